#include "Common/Proxy/ProxyResolver.h"

#include "Common/LogCapture.h"
#include "Common/Proxy/ProxyObserverBase.h"
#include "Support/Peers/ScratchFolder.h"

#include <Poco/Net/DNS.h>
#include <Poco/Net/HostEntry.h>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ProxyResolverTestLocal {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto Deadline = 30s;

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fake helper: a shell script named "ProxyResolver" in a scratch folder, which the resolvers
// of the fixture find through a configured location in that folder.
class ProxyResolverTest : public ::testing::Test
{
protected:
    void WriteHelper(const std::string& body)
    {
        const std::filesystem::path path = folder.Path() / "ProxyResolver";
        {
            std::ofstream out(path);
            out << "#!/bin/sh\n" << body << "\n";
        }
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    // A helper that prints `output` as it stands.
    void WriteCannedHelper(const std::string& output)
    {
        const std::filesystem::path canned = folder.Path() / "canned.txt";
        std::ofstream(canned) << output;
        WriteHelper("cat '" + canned.string() + "'");
    }

    std::string Location() const { return (folder.Path() / "host").string(); }

    std::unique_ptr<ProxyResolver> MakeResolver(const std::string& overrideText = "",
                                                std::chrono::milliseconds limit = 30000ms)
    {
        return std::make_unique<ProxyResolver>("test", overrideText, Location(), limit);
    }

    static std::vector<std::string> HandOutAll(ProxyResolver& resolver, const std::string& url)
    {
        std::vector<std::string> texts;
        while (resolver.HasMoreProxies(url) && texts.size() < 20)
        {
            texts.push_back(resolver.GetNextProxy(url).ToString());
        }
        return texts;
    }

    std::filesystem::path Marker(const std::string& name) const { return folder.Path() / name; }

    ScratchFolder folder;
};

// Records the endpoints it is told and on which thread.
class RecordingObserver : public ProxyObserverBase
{
public:
    void OnProxyResolved(const tcp::endpoint& endpoint) override
    {
        const std::lock_guard lock(mutex);
        told.push_back(endpoint);
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
    }
    void Start(Callback) override {}
    void Stop() override {}

    bool WaitForCalls(std::size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, Deadline, [&] { return told.size() >= count; });
    }

    std::vector<tcp::endpoint> Told()
    {
        const std::lock_guard lock(mutex);
        return told;
    }

    std::vector<std::thread::id> threads;

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<tcp::endpoint> told;
};

bool WaitUntil(const std::function<bool()>& condition)
{
    const auto until = std::chrono::steady_clock::now() + Deadline;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > until)
        {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

std::vector<std::string> LocalhostConfigs(const std::string& port)
{
    std::vector<std::string> texts;
    const Poco::Net::HostEntry entry = Poco::Net::DNS::resolve("localhost");
    for (const Poco::Net::IPAddress& address : entry.addresses())
    {
        const std::string host = address.family() == Poco::Net::AddressFamily::IPv6
                                     ? "[" + address.toString() + "]"
                                     : address.toString();
        texts.push_back("http://" + host + ":" + port);
    }
    return texts;
}

TEST_F(ProxyResolverTest, ParsesTheHelpersAnswerIntoTheUrlsList)
{
    struct Case
    {
        const char* output;
        std::vector<std::string> configs; // empty: no list, so direct
        const char* logged;
    };
    const std::vector<Case> cases{
        {"PROXY 10.0.0.1:3128; PROXY 10.0.0.2:8080; DIRECT",
         {"http://10.0.0.1:3128", "http://10.0.0.2:8080", "DIRECT"},
         "Proxy config resolved"},
        {"PROXY 10.0.0.1", {"http://10.0.0.1"}, "Proxy host is already an IP: 10.0.0.1"},
        {"PROXY localhost:3128", LocalhostConfigs("3128"), "Resolving name: localhost"},
        {";;PROXY 10.0.0.1:3128;;\n", {"http://10.0.0.1:3128"}, nullptr},
        {"proxy 10.0.0.1:3128", {}, "No proxy configs resolved from PAC output"},
        {"SOCKS 10.0.0.1:1080", {}, "No proxy configs resolved from PAC output"},
        {"PROXY DIRECT", {"DIRECT"}, nullptr},
        {"PROXY 10.0.0.1:31\n28", {"http://10.0.0.1:3128"}, nullptr},
        {"PROXY https://10.0.0.1:3128", {}, "Unsupported tcp proxy scheme: https"},
        {"PROXY nosuch.invalid:3128; PROXY 10.0.0.9:1", {"http://10.0.0.9:1"},
         "Failed to resolve FQDN 'nosuch.invalid': "},
        {"PROXY [::1]:3128", {"http://[::1]:3128"}, nullptr},
        {"   \n ", {}, "No proxy configs resolved from PAC output"},
        {"PROXY user:pw@10.0.0.1:3128", {"http://user:*@10.0.0.1:3128"}, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.output);
        WriteCannedHelper(c.output);
        const LogCapture capture("ProxyResolver");
        auto resolver = MakeResolver();
        resolver->Resolve("example.com");
        if (c.configs.empty())
        {
            EXPECT_FALSE(resolver->HasMoreProxies("example.com"));
            EXPECT_EQ(resolver->GetNextProxy("example.com").ToString(), "DIRECT");
        }
        else
        {
            EXPECT_EQ(HandOutAll(*resolver, "example.com"), c.configs);
        }
        if (c.logged != nullptr)
        {
            EXPECT_TRUE(capture.Contains(LogLevel::Debug, c.logged) ||
                        capture.Contains(LogLevel::Warning, c.logged) ||
                        capture.Contains(LogLevel::Info, c.logged))
                << c.logged;
        }
        for (const LogCapture::Record& record : capture.GetRecords())
        {
            EXPECT_EQ(record.text.find(":pw@"), std::string::npos) << record.text;
        }
    }
}

TEST_F(ProxyResolverTest, ANameKeepsItselfOnEveryAddress)
{
    WriteCannedHelper("PROXY localhost:3128");
    auto resolver = MakeResolver();
    resolver->Resolve("example.com");
    const std::size_t addresses = Poco::Net::DNS::resolve("localhost").addresses().size();
    ASSERT_GE(addresses, 1u);
    for (std::size_t i = 0; i < addresses; ++i)
    {
        const TcpProxyConfig config = resolver->GetNextProxy("example.com");
        EXPECT_EQ(config.hostName, "localhost");
        EXPECT_TRUE(config.Endpoint().address().is_loopback()) << config.ToString();
        EXPECT_EQ(config.Endpoint().port(), 3128);
    }
}

TEST_F(ProxyResolverTest, HandsTheListOutInTurnAndKeepsItAcrossFailedRuns)
{
    WriteCannedHelper("PROXY 10.0.0.1:1; PROXY 10.0.0.2:2");
    auto resolver = MakeResolver();
    resolver->Resolve("example.com");
    EXPECT_TRUE(resolver->HasMoreProxies("example.com"));
    EXPECT_EQ(resolver->GetNextProxy("example.com").ToString(), "http://10.0.0.1:1");

    const LogCapture capture("ProxyResolver");
    for (const char* failing : {"echo 'PROXY 10.0.0.7:7'; exit 3", "echo 'SOCKS 10.0.0.7:7'"})
    {
        WriteHelper(failing);
        resolver->Resolve("example.com");
    }
    EXPECT_TRUE(capture.Contains(
        LogLevel::Warning, "test | https://example.com | Proxy resolver finished with error(s): 3 -> "));
    // The position survives too.
    EXPECT_TRUE(resolver->HasMoreProxies("example.com"));
    EXPECT_EQ(resolver->GetNextProxy("example.com").ToString(), "http://10.0.0.2:2");
    EXPECT_FALSE(resolver->HasMoreProxies("example.com"));
    EXPECT_EQ(resolver->GetNextProxy("example.com").ToString(), "http://10.0.0.1:1");

    WriteCannedHelper("PROXY 10.0.0.3:3");
    resolver->Resolve("example.com");
    EXPECT_EQ(HandOutAll(*resolver, "example.com"), std::vector<std::string>{"http://10.0.0.3:3"});
    // Another URL has no list of its own.
    EXPECT_FALSE(resolver->HasMoreProxies("other.example.com"));
    EXPECT_EQ(resolver->GetNextProxy("other.example.com").ToString(), "DIRECT");
}

TEST_F(ProxyResolverTest, HelperFailuresAreLoggedAndLeaveTheUrlDirect)
{
    struct Case
    {
        const char* name;
        std::optional<std::string> helper; // none: no helper at all
        std::vector<std::string> configs;
        const char* warning;
    };
    const std::vector<Case> cases{
        {"text on standard error with exit 0: reported, the answer used",
         "echo oops >&2; echo 'PROXY 10.0.0.1:1'",
         {"http://10.0.0.1:1"},
         "Proxy resolver finished with error(s): 0 -> oops"},
        {"exit 3", "echo 'PROXY 10.0.0.1:1'; exit 3", {},
         "Proxy resolver finished with error(s): 3 -> "},
        {"missing", std::nullopt, {}, "Failed to detect ProxyResolver location."},
        {"never ending: stopped at the time limit, counted as exit 1", "exec sleep 600", {},
         "Proxy resolver finished with error(s): 1 -> "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder.Path() / "ProxyResolver");
        if (c.helper)
        {
            WriteHelper(*c.helper);
        }
        const LogCapture capture("ProxyResolver");
        auto resolver = MakeResolver("", 500ms);
        resolver->Resolve("example.com");
        EXPECT_EQ(HandOutAll(*resolver, "example.com"), c.configs);
        EXPECT_TRUE(capture.Contains(LogLevel::Warning, c.warning));

        auto observer = std::make_shared<RecordingObserver>();
        resolver->ResolveAsync("example.com", observer);
        if (!c.helper)
        {
            EXPECT_TRUE(observer->Told().empty());
            continue;
        }
        ASSERT_TRUE(observer->WaitForCalls(1));
        // The asynchronous run reports the same when its answer is taken in.
        ASSERT_TRUE(WaitUntil([&] {
            resolver->HasMoreProxies("example.com");
            const std::vector<LogCapture::Record> records = capture.GetRecords();
            return std::count_if(records.begin(), records.end(), [&](const auto& record) {
                       return record.text.find(c.warning) != std::string::npos;
                   }) >= 2;
        }));
        EXPECT_EQ(HandOutAll(*resolver, "example.com"), c.configs);
    }
}

TEST_F(ProxyResolverTest, RefusesAHelperPathRelativeToTheWorkingDirectory)
{
    WriteHelper("touch '" + Marker("ran").string() + "'; echo 'PROXY 10.0.0.1:1'");
    const std::filesystem::path relative =
        std::filesystem::relative(folder.Path() / "host", std::filesystem::current_path());
    ASSERT_TRUE(relative.is_relative());
    const LogCapture capture("ProxyResolver");
    ProxyResolver resolver("test", "", relative.string());
    resolver.Resolve("example.com");
    EXPECT_EQ(resolver.GetNextProxy("example.com").ToString(), "DIRECT");
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Failed to detect ProxyResolver location."));
    EXPECT_FALSE(std::filesystem::exists(Marker("ran")));
}

TEST_F(ProxyResolverTest, OneRunPerUrlTellsOnlyTheFirstObserverAndIsParsedOnPoll)
{
    const std::filesystem::path go = Marker("go");
    WriteHelper("echo \"$1\" >> '" + Marker("runs").string() + "'\n" + "while [ ! -e '" +
                go.string() + "' ]; do sleep 0.01; done\necho 'PROXY 10.0.0.1:1'");
    const LogCapture capture("ProxyResolver");
    auto resolver = MakeResolver();
    auto first = std::make_shared<RecordingObserver>();
    auto second = std::make_shared<RecordingObserver>();
    resolver->ResolveAsync("example.com", first);
    resolver->ResolveAsync("example.com", second);
    EXPECT_FALSE(resolver->HasMoreProxies("example.com"));
    std::ofstream(go).close();

    ASSERT_TRUE(first->WaitForCalls(1));
    EXPECT_NE(first->threads[0], std::this_thread::get_id());
    EXPECT_EQ(first->Told()[0], tcp::endpoint());
    // Nothing is parsed on the worker: the answer waits for the owner's next question.
    EXPECT_FALSE(capture.Contains(LogLevel::Info, "Proxy config resolved"));
    ASSERT_TRUE(WaitUntil([&] { return resolver->HasMoreProxies("example.com"); }));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "test | https://example.com | Proxy config resolved"));
    EXPECT_EQ(resolver->GetNextProxy("example.com").ToString(), "http://10.0.0.1:1");
    EXPECT_EQ(ReadFile(Marker("runs")), "https://example.com\n");
    EXPECT_TRUE(second->Told().empty());
}

// A first attempt waits only while a URL has no list and a run of it is under way; a run that
// ends without an answer, a later run beside a list, an override and a missing helper keep
// nobody waiting.
TEST_F(ProxyResolverTest, AwaitsTheFirstAnswerOnlyWhileAUrlWithoutAListIsResolved)
{
    const std::filesystem::path go = Marker("go");
    WriteHelper("while [ ! -e '" + go.string() + "' ]; do sleep 0.01; done\n" + "if [ -e '" +
                Marker("fail").string() + "' ]; then exit 3; fi\n" + "echo 'PROXY 10.0.0.1:1'");
    const LogCapture capture("ProxyResolver");
    auto resolver = MakeResolver();
    auto observer = std::make_shared<RecordingObserver>();
    EXPECT_FALSE(resolver->AwaitsFirstAnswer("example.com")) << "never resolved";

    std::ofstream(Marker("fail")).close();
    resolver->ResolveAsync("example.com", observer);
    EXPECT_TRUE(resolver->AwaitsFirstAnswer("example.com"));
    EXPECT_TRUE(resolver->AwaitsFirstAnswer("https://example.com")) << "the same key";
    EXPECT_FALSE(resolver->AwaitsFirstAnswer("other.example.com"));
    std::ofstream(go).close();
    ASSERT_TRUE(observer->WaitForCalls(1));
    ASSERT_TRUE(WaitUntil([&] { return !resolver->AwaitsFirstAnswer("example.com"); }));
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Proxy resolver finished with error(s): 3"));
    EXPECT_EQ(resolver->GetNextProxy("example.com").ToString(), "DIRECT");

    std::filesystem::remove(go);
    std::filesystem::remove(Marker("fail"));
    resolver->ResolveAsync("example.com", observer);
    EXPECT_TRUE(resolver->AwaitsFirstAnswer("example.com")) << "still no list";
    std::ofstream(go).close();
    ASSERT_TRUE(observer->WaitForCalls(2));
    // The question itself takes the answer in.
    ASSERT_TRUE(WaitUntil([&] { return !resolver->AwaitsFirstAnswer("example.com"); }));
    EXPECT_TRUE(
        capture.Contains(LogLevel::Info, "test | https://example.com | Proxy config resolved"));
    EXPECT_EQ(resolver->GetNextProxy("example.com").ToString(), "http://10.0.0.1:1");

    std::filesystem::remove(go);
    resolver->ResolveAsync("example.com", observer);
    EXPECT_FALSE(resolver->AwaitsFirstAnswer("example.com")) << "a list is there to use";
    std::ofstream(go).close();

    auto direct = MakeResolver("DIRECT");
    direct->ResolveAsync("example.com", nullptr);
    EXPECT_FALSE(direct->AwaitsFirstAnswer("example.com"));
    std::filesystem::remove(folder.Path() / "ProxyResolver");
    auto helperless = MakeResolver();
    helperless->ResolveAsync("example.com", nullptr);
    EXPECT_FALSE(helperless->AwaitsFirstAnswer("example.com"));
}

// An observer that holds the run telling it (up to HeldFor) until its owner, on a thread of its
// own, has asked whether the first answer is still awaited: the question then falls between the
// run's notice and its answer, which the run publishes after the notice.
class NoticeHoldingObserver : public ProxyObserverBase
{
public:
    static constexpr auto HeldFor = 300ms;

    void OnProxyResolved(const tcp::endpoint&) override
    {
        std::unique_lock lock(mutex);
        told = true;
        changed.notify_all();
        changed.wait_for(lock, HeldFor, [&] { return awaited.has_value(); });
    }
    void Start(Callback) override {}
    void Stop() override {}

    // The owner's side: waits for the notice, then asks.
    void AskOnTheNotice(ProxyResolver& resolver, const std::string& url)
    {
        {
            std::unique_lock lock(mutex);
            if (!changed.wait_for(lock, Deadline, [&] { return told; }))
            {
                return;
            }
        }
        const bool answer = resolver.AwaitsFirstAnswer(url);
        const std::lock_guard lock(mutex);
        awaited = answer;
        changed.notify_all();
    }

    std::optional<bool> Awaited()
    {
        const std::lock_guard lock(mutex);
        return awaited;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool told = false;
    std::optional<bool> awaited;
};

// An owner that holds its first attempt back until the first answer is in asks again when told
// the run has finished; it must then see the answer, or it would drop the notice and never make
// that attempt.
TEST_F(ProxyResolverTest, AQuestionOnTheNoticeOfARunSeesItsAnswer)
{
    WriteCannedHelper("PROXY 10.0.0.1:1");
    auto resolver = MakeResolver();
    auto observer = std::make_shared<NoticeHoldingObserver>();
    resolver->ResolveAsync("example.com", observer);
    std::thread owner([&] { observer->AskOnTheNotice(*resolver, "example.com"); });
    owner.join();

    ASSERT_TRUE(observer->Awaited().has_value()) << "the observer was never told";
    EXPECT_FALSE(*observer->Awaited()) << "told of the run, and its answer still awaited";
    EXPECT_EQ(resolver->GetNextProxy("example.com").ToString(), "http://10.0.0.1:1");
}

TEST_F(ProxyResolverTest, AnEndpointAndItsTextShareOneKey)
{
    WriteHelper("echo \"$1\" >> '" + Marker("runs").string() + "'; echo 'PROXY 10.0.0.1:1'");
    auto resolver = MakeResolver();
    auto observer = std::make_shared<RecordingObserver>();
    const tcp::endpoint endpoint(make_address("10.1.2.3"), 443);
    resolver->ResolveAsync(endpoint, observer);
    ASSERT_TRUE(observer->WaitForCalls(1));
    EXPECT_EQ(observer->Told()[0], endpoint);
    ASSERT_TRUE(WaitUntil([&] { return resolver->HasMoreProxies("10.1.2.3:443"); }));
    EXPECT_TRUE(resolver->HasMoreProxies("https://10.1.2.3:443"));

    resolver->Resolve("ftp://files.example.com");
    resolver->ResolveAsync(tcp::endpoint(make_address("::1"), 8443), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return resolver->HasMoreProxies("[::1]:8443"); }));
    EXPECT_EQ(ReadFile(Marker("runs")),
              "https://10.1.2.3:443\nftp://files.example.com\nhttps://[::1]:8443\n");
}

TEST_F(ProxyResolverTest, DestructorWaitsForARunningHelper)
{
    const std::filesystem::path done = Marker("done");
    WriteHelper("sleep 0.3; touch '" + done.string() + "'; echo DIRECT");
    {
        auto resolver = MakeResolver();
        resolver->ResolveAsync("example.com", nullptr);
    }
    EXPECT_TRUE(std::filesystem::exists(done));
}

TEST_F(ProxyResolverTest, AnOverrideAnswersEveryUrlWithoutTheHelper)
{
    struct Case
    {
        const char* text;
        bool isOverride;
        const char* answer; // for any URL
        LogLevel level;
        const char* logged;
    };
    const std::vector<Case> cases{
        {"DIRECT", true, "DIRECT", LogLevel::Debug, "test | * | Parsed override: DIRECT"},
        {"10.0.0.5:3128", true, "http://10.0.0.5:3128", LogLevel::Info,
         "test | * | Parsed override: http://10.0.0.5:3128"},
        {"http://bob:secret@10.0.0.5:3128", true, "http://bob:*@10.0.0.5:3128", LogLevel::Info,
         "Parsed override: http://bob:*@10.0.0.5:3128"},
        {"http://bob:secret@proxy.example:3128", false, "http://10.0.0.1:1", LogLevel::Warning,
         "test | * | Could not parse override http://***@proxy.example:3128Invalid proxy host"},
        {"https://10.0.0.5:3128", false, "http://10.0.0.1:1", LogLevel::Warning,
         "Could not parse override https://10.0.0.5:3128Unsupported tcp proxy scheme: https"},
        {"http://", false, "http://10.0.0.1:1", LogLevel::Warning, "test | * | Empty proxy host"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        std::filesystem::remove(Marker("ran"));
        WriteHelper("touch '" + Marker("ran").string() + "'; echo 'PROXY 10.0.0.1:1'");
        const LogCapture capture("ProxyResolver");
        auto resolver = MakeResolver(c.text);
        EXPECT_EQ(resolver->HasOverride(), c.isOverride);
        EXPECT_TRUE(capture.Contains(c.level, c.logged));
        for (const LogCapture::Record& record : capture.GetRecords())
        {
            EXPECT_EQ(record.text.find("secret"), std::string::npos) << record.text;
        }
        if (!c.isOverride)
        {
            resolver->Resolve("example.com");
            EXPECT_EQ(resolver->GetNextProxy("example.com").ToString(), c.answer);
            EXPECT_TRUE(std::filesystem::exists(Marker("ran")));
            continue;
        }
        auto observer = std::make_shared<RecordingObserver>();
        const tcp::endpoint endpoint(make_address("10.1.2.3"), 443);
        resolver->ResolveAsync(endpoint, observer);
        // Told before the call returned, on the caller's thread.
        ASSERT_EQ(observer->Told(), std::vector<tcp::endpoint>{endpoint});
        EXPECT_EQ(observer->threads[0], std::this_thread::get_id());
        EXPECT_EQ(resolver->GetNextProxy("10.1.2.3:443").ToString(), c.answer);
        resolver->Resolve("example.com");
        EXPECT_EQ(HandOutAll(*resolver, "example.com"), std::vector<std::string>{c.answer});
        EXPECT_EQ(resolver->GetNextProxy("never.resolved.example").ToString(), "DIRECT");
        EXPECT_FALSE(std::filesystem::exists(Marker("ran")));
    }
}

// The helper beside this test binary, started with exactly the environment of each case.
TEST(ProxyResolverProgramTest, AnswersFromTheProxyEnvironment)
{
    const std::filesystem::path helper =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "ProxyResolver";
    ASSERT_TRUE(std::filesystem::exists(helper)) << helper;
    struct Case
    {
        std::vector<std::string> environment;
        const char* url;
        const char* answer;
    };
    const std::vector<Case> cases{
        {{}, "https://example.com", "DIRECT"},
        {{"https_proxy=10.0.0.1:3128"}, "https://example.com", "PROXY 10.0.0.1:3128"},
        {{"HTTPS_PROXY=10.0.0.2:3128"}, "https://example.com:8443/x", "PROXY 10.0.0.2:3128"},
        {{"https_proxy=10.0.0.1:1", "HTTPS_PROXY=10.0.0.2:2"}, "https://example.com",
         "PROXY 10.0.0.1:1"},
        {{"http_proxy=http://10.0.0.3:80"}, "http://example.com", "PROXY http://10.0.0.3:80"},
        {{"HTTP_PROXY=10.0.0.4:80"}, "http://example.com", "PROXY 10.0.0.4:80"},
        {{"http_proxy=10.0.0.3:80"}, "https://example.com", "DIRECT"},
        {{"https_proxy=10.0.0.1:1"}, "http://example.com", "DIRECT"},
        {{"all_proxy=10.0.0.5:5"}, "ftp://example.com", "PROXY 10.0.0.5:5"},
        {{"ALL_PROXY=10.0.0.6:6"}, "https://example.com", "PROXY 10.0.0.6:6"},
        {{"https_proxy=", "all_proxy=10.0.0.5:5"}, "https://example.com", "PROXY 10.0.0.5:5"},
        {{"https_proxy=10.0.0.1:1", "no_proxy=*"}, "https://example.com", "DIRECT"},
        {{"https_proxy=10.0.0.1:1", "no_proxy=example.com"}, "https://EXAMPLE.com:443", "DIRECT"},
        {{"https_proxy=10.0.0.1:1", "no_proxy=example.com"}, "https://a.b.example.com", "DIRECT"},
        {{"https_proxy=10.0.0.1:1", "NO_PROXY=.example.com"}, "https://a.example.com", "DIRECT"},
        {{"https_proxy=10.0.0.1:1", "no_proxy=example.com"}, "https://badexample.com",
         "PROXY 10.0.0.1:1"},
        {{"https_proxy=10.0.0.1:1", "no_proxy=other.org, 127.0.0.1 ,::1"}, "https://127.0.0.1:9",
         "DIRECT"},
        {{"https_proxy=10.0.0.1:1", "no_proxy=::1"}, "https://[::1]:9", "DIRECT"},
        {{"https_proxy=10.0.0.1:1", "no_proxy=127.0.0.1"}, "https://127.0.0.2", "PROXY 10.0.0.1:1"},
        {{"https_proxy=10.0.0.1:1", "no_proxy="}, "https://127.0.0.1", "PROXY 10.0.0.1:1"},
    };
    ScratchFolder scratch;
    const std::filesystem::path output = scratch.Path() / "out.txt";
    for (const Case& c : cases)
    {
        std::vector<std::string> argv{"/usr/bin/env", "-i"};
        argv.insert(argv.end(), c.environment.begin(), c.environment.end());
        argv.push_back(helper.string());
        argv.push_back(c.url);
        SCOPED_TRACE(::testing::PrintToString(argv));
        EXPECT_EQ(RunProgram(argv, output), 0);
        EXPECT_EQ(ReadFile(output), std::string(c.answer) + "\n");
    }
}

// Without a configured location the resolver runs the helper beside the binary that holds it.
TEST(ProxyResolverProgramTest, TheResolverFindsTheHelperBesideItsBinary)
{
    const char* saved = std::getenv("https_proxy");
    const std::optional<std::string> previous =
        saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("https_proxy", "10.9.8.7:3128", 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    auto resolver = MakeProxyResolver("beside", "");
    resolver->Resolve("example.com:443");
    const std::string answer = resolver->GetNextProxy("example.com:443").ToString();
    if (previous)
    {
        ::setenv("https_proxy", previous->c_str(), 1);
    }
    else
    {
        ::unsetenv("https_proxy");
    }
    EXPECT_EQ(answer, "http://10.9.8.7:3128");
    EXPECT_FALSE(resolver->HasOverride());
    EXPECT_EQ(resolver->GetName(), "beside");
}

} // namespace ProxyResolverTestLocal
