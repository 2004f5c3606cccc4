#include "Common/LogCapture.h"
#include "Common/Profile/EventTracerManager.h"
#include "DevSupport/DebugPointManager.h"
#include "Rest/HeldBackClients.h"
#include "Rest/RestTestClient.h"
#include "Zelto/DaemonTestWorld.h"

#include <Poco/JSON/Parser.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace DaemonTestsLocal {

uint16_t PortOf(RestfulServiceBase& service)
{
    const std::string endpoint = service.GetEndpoints().at(0);
    return static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
}

RestReply Send(TestDaemon& daemon, const std::string& method, const std::string& uri)
{
    RestfulServiceBase& service = *daemon.GetRestService();
    return SendRest(service, PortOf(service), method, uri);
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream stream(path);
    std::stringstream content;
    content << stream.rdbuf();
    return content.str();
}

mode_t ModeOf(const std::filesystem::path& path)
{
    struct stat info = {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

std::vector<std::filesystem::path> EventFiles(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        if (entry.path().filename().string().starts_with("events-") &&
            entry.path().extension() == ".log")
        {
            files.push_back(entry.path());
        }
    }
    return files;
}

// The names of the "v1" answer, which must be an object with that one member.
std::vector<std::string> Filespaces(const RestReply& reply)
{
    EXPECT_EQ(reply.status, 200);
    const auto document = Poco::JSON::Parser().parse(reply.body).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(document->size(), 1u);
    std::vector<std::string> names;
    for (const auto& name : *document->getArray("filespaces"))
    {
        names.push_back(name.extract<std::string>());
    }
    return names;
}

// The threads of this process, as the kernel lists them: by thread id and start time (ids come
// back soon on a busy machine), each with its name.
std::map<std::pair<std::string, std::string>, std::string> Threads()
{
    std::map<std::pair<std::string, std::string>, std::string> threads;
    std::error_code error;
    for (std::filesystem::directory_iterator task("/proc/self/task", error), end;
         !error && task != end; task.increment(error))
    {
        // "<tid> (<name>) <state> ...": the start time is the 20th field after the name.
        const std::string stat = ReadFile(task->path() / "stat");
        const auto nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos)
        {
            continue; // ended while listed
        }
        std::istringstream fields(stat.substr(nameEnd + 2));
        std::string field;
        for (int index = 0; index < 20 && fields >> field; ++index)
        {}
        const auto nameStart = stat.find('(');
        threads[{task->path().filename().string(), field}] =
            stat.substr(nameStart + 1, nameEnd - nameStart - 1);
    }
    return threads;
}

// The names of the threads that run now and did not among `before`, once none is left or after
// a generous deadline: a joined thread may still be listed for a moment after its join.
std::vector<std::string>
NewThreads(const std::map<std::pair<std::string, std::string>, std::string>& before)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;)
    {
        std::vector<std::string> added;
        for (const auto& [id, name] : Threads())
        {
            if (before.count(id) == 0)
            {
                added.push_back(name + " (" + id.first + ")");
            }
        }
        if (added.empty() || std::chrono::steady_clock::now() > deadline)
        {
            return added;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool Refuses(uint16_t port)
{
    try
    {
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", port));
        return false;
    }
    catch (const Poco::Net::ConnectionRefusedException&)
    {
        return true;
    }
}

void ExpectStoppedCleanly(TestDaemon& daemon)
{
    const LinkStatus status = daemon.GetLinkStatus();
    EXPECT_EQ(status.state, LinkState::Unlinked);
    EXPECT_EQ(status.code, LinkErrorCode::None);
    EXPECT_EQ(status.message, "");
    EXPECT_EQ(daemon.GetRestService(), nullptr);
    EXPECT_EQ(daemon.GetConfigProcessor(), nullptr);
}

} // namespace DaemonTestsLocal

using namespace DaemonTestsLocal;

TEST(DaemonStartStopTest, ServesItsRoutesKeepsItsTokenPrivateAndStopsInOrder)
{
    DaemonTestWorld world("zt-daemon-start");
    TestDaemon& daemon = world.Make();
    const std::filesystem::path tokenFile = world.ConfigDir() / Daemon::RestTokenFileName;

    for (int round = 0; round < 2; ++round)
    {
        daemon.Start();
        EXPECT_EQ(world.fileLogCalls, round + 1);
        ASSERT_NE(daemon.GetRestService(), nullptr);
        ASSERT_NE(daemon.GetConfigProcessor(), nullptr);
        std::vector<std::string> routes;
        for (const auto& [route, handler] : daemon.GetRestService()->GetHandlers())
        {
            routes.push_back(route);
        }
        EXPECT_EQ(routes, (std::vector<std::string>{"app", "help", "v1"}));
        EXPECT_EQ(Send(daemon, "GET", "/help").status, 200);
        EXPECT_TRUE(Filespaces(Send(daemon, "GET", "/v1")).empty());

        // Only the daemon's user may read the token that opens its API.
        ASSERT_TRUE(std::filesystem::exists(tokenFile));
        EXPECT_EQ(ModeOf(tokenFile), 0600u);
        EXPECT_EQ(ReadFile(tokenFile), std::string(daemon.GetRestService()->GetAccessToken()));

        LogCapture capture("Daemon");
        daemon.Stop();
        EXPECT_TRUE(capture.Contains(LogLevel::Info, "Stopping daemon..."));
        EXPECT_TRUE(capture.Contains(LogLevel::Info, "Daemon stopped."));
        ExpectStoppedCleanly(daemon);
        EXPECT_FALSE(std::filesystem::exists(tokenFile));
        EXPECT_TRUE(std::filesystem::exists(world.ConfigDir() / "zelto-test.json"));

        // A second stop finds nothing left and succeeds.
        daemon.Stop();
        ExpectStoppedCleanly(daemon);
    }
}

TEST(DaemonStartStopTest, ASecondStartStopsTheFirstSoOneStopLeavesNothingBehind)
{
    for (const bool ephemeral : {false, true})
    {
        DaemonTestWorld world("zt-daemon-restart");
        world.keys->setBool("ephemeral", ephemeral);
        TestDaemon& daemon = world.Make();
        // The first start and stop also make the threads that live as long as the process.
        daemon.Start();
        daemon.Stop();
        const auto threadsBefore = Threads();

        daemon.Start();
        const uint16_t firstPort = PortOf(*daemon.GetRestService());
        if (ephemeral)
        {
            daemon.ActivateMemFilespace("alpha");
        }
        daemon.Start();
        const uint16_t secondPort = PortOf(*daemon.GetRestService());
        EXPECT_TRUE(Refuses(firstPort)) << ephemeral;
        // A filespace linked to the first start went with it.
        EXPECT_EQ(daemon.GetClient(), nullptr) << ephemeral;
        EXPECT_TRUE(Filespaces(Send(daemon, "GET", "/v1")).empty());
        if (!ephemeral)
        {
            EXPECT_EQ(ReadFile(world.ConfigDir() / Daemon::RestTokenFileName),
                      std::string(daemon.GetRestService()->GetAccessToken()));
        }
        daemon.Stop();

        ExpectStoppedCleanly(daemon);
        EXPECT_TRUE(Refuses(secondPort)) << ephemeral;
        // Threads of the process that end meanwhile (of the first stop, of a pool) do not
        // count; any thread the two starts made does.
        EXPECT_EQ(NewThreads(threadsBefore), std::vector<std::string>()) << ephemeral;
    }
}

TEST(DaemonStartStopTest, EphemeralDaemonWritesNothing)
{
    DaemonTestWorld world("zt-daemon-ephemeral");
    world.keys->setBool("ephemeral", true);
    world.keys->remove("configPath");
    TestDaemon& daemon = world.Make();

    daemon.Start();
    EXPECT_EQ(daemon.GetConfigProcessor(), nullptr);
    EXPECT_FALSE(world.configuration->has("configPath"));
    EXPECT_EQ(Send(daemon, "GET", "/v1").status, 200);
    daemon.Stop();

    ExpectStoppedCleanly(daemon);
    EXPECT_TRUE(std::filesystem::is_empty(world.folder / "home"));
    EXPECT_FALSE(std::filesystem::exists(world.ConfigDir()));
}

TEST(DaemonStartStopTest, FailedListenLeavesNoServiceAndStopStillWorks)
{
    DaemonTestWorld world("zt-daemon-listen");
    Poco::Net::ServerSocket taken(Poco::Net::SocketAddress("127.0.0.1", 0));
    world.keys->setString("restEndpoint", "127.0.0.1:" + std::to_string(taken.address().port()));
    TestDaemon& daemon = world.Make();

    // A second try meets the same cause, not what the first try left behind.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        LogCapture capture("Daemon");
        EXPECT_THROW(daemon.Start(), ExceptionWrapper<BindToPortException>);
        EXPECT_TRUE(capture.Contains(LogLevel::Error, "Failed to prepare the RESTful service: "));
        EXPECT_EQ(daemon.GetRestService(), nullptr);
    }
    daemon.Stop();
    ExpectStoppedCleanly(daemon);
}

TEST(DaemonStartStopTest, StartWithoutFileLogHookFails)
{
    DaemonTestWorld world("zt-daemon-nohook");
    world.keys->setBool("ephemeral", true);
    TestDaemon daemon(world.configuration.get(), nullptr, nullptr, nullptr, CreateRestfulService,
                      nullptr, nullptr);
    EXPECT_THROW(daemon.Start(), std::bad_function_call);
    EXPECT_EQ(daemon.GetRestService(), nullptr);
}

TEST(DaemonStartStopTest, StopWaitsWhileSlowDownConditionIsSet)
{
    DaemonTestWorld world("zt-daemon-slow");
    world.keys->setBool("ephemeral", true);
    world.keys->setBool("debug", true);
    TestDaemon& daemon = world.Make();
    daemon.Start();
    ASSERT_TRUE(DebugPointManager::IsEnabled());
    auto& manager = DebugPointManager::Instance();

    // Three occurrences: three waits of 100 ms.
    manager.SetCondition("SlowDownDaemonStop", 3);
    auto begin = std::chrono::steady_clock::now();
    daemon.Stop();
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300));
    EXPECT_FALSE(manager.IsConditionSet("SlowDownDaemonStop"));

    // Without a count: until the condition is reset.
    daemon.Start();
    manager.SetCondition("SlowDownDaemonStop");
    begin = std::chrono::steady_clock::now();
    std::thread resetter([&manager] {
        std::this_thread::sleep_for(std::chrono::milliseconds(350));
        manager.ResetCondition("SlowDownDaemonStop");
    });
    daemon.Stop();
    resetter.join();
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(350));
    ExpectStoppedCleanly(daemon);
}

// A "status" request that found the filespace linked waits for the daemon mutex while it holds
// its route; the stop must not wait for that route with the mutex held. Run in a child bounded by
// an alarm, so that a hang fails the test instead of stalling the run.
TEST(DaemonStartStopTest, StopDoesNotHangOnAStatusRequestWaitingForTheMutex)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(30);
            // The world ends before the exit, which runs no destructor of the statement's own:
            // its folders go with it.
            const auto run = [] {
                DaemonTestWorld world("zt-daemon-stop-status");
                world.keys->setBool("ephemeral", true);
                world.keys->setBool("debug", true);
                TestDaemon& daemon = world.Make();
                daemon.Start();
                auto& manager = DebugPointManager::Instance();
                const auto control = manager.GetControl();
                const auto app = daemon.GetRestService()->GetHandlers().at("app");
                LogCapture capture("Daemon");

                // The stop holds the mutex until the condition is reset; a link that ended
                // meanwhile left the state Linked.
                manager.SetCondition("SlowDownDaemonStop");
                std::thread stopper([&daemon] { daemon.Stop(); });
                while (!capture.Contains(LogLevel::Info, "Stopping daemon..."))
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                daemon.SetLinkStatus({LinkState::Linked, LinkErrorCode::None, ""});

                // The request is held between its state read and the mutex while the stop goes on.
                control->Arm("Daemon.GetStatus.BeforeDetails", "Wait3", 1, 1);
                std::ostringstream reply;
                std::thread request([&] { app->Get("status", {}, {}, nullptr, &reply); });
                const DebugPoint* point = nullptr;
                while (point == nullptr || point->GetHits() == 0)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    point = manager.FindPoint("Daemon.GetStatus.BeforeDetails");
                }
                manager.ResetCondition("SlowDownDaemonStop");

                stopper.join();
                request.join();
                control->Disarm("Daemon.GetStatus.BeforeDetails");
                return !reply.str().empty() && daemon.GetRestService() == nullptr ? 0 : 2;
            };
            std::exit(run());
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(DaemonStartStopTest, StopDumpsEventTracesIntoTheConfigurationOrAPrivateFolder)
{
    struct TracingOn
    {
        TracingOn() { EventTracerManager::Enable(); }
        ~TracingOn() { EventTracerManager::Disable(); }
    } tracing;

    {
        DaemonTestWorld world("zt-daemon-trace");
        TestDaemon& daemon = world.Make();
        daemon.Start();
        daemon.Stop();
        ExpectStoppedCleanly(daemon);
        EXPECT_EQ(EventFiles(world.ConfigDir()).size(), 1u);
    }
    // Ephemeral: no configuration directory to write to, yet the stop reaches its end.
    DaemonTestWorld world("zt-daemon-trace-ephemeral");
    world.keys->setBool("ephemeral", true);
    world.keys->remove("configPath");
    TestDaemon& daemon = world.Make();
    daemon.Start();
    LogCapture capture("Daemon");
    daemon.Stop();
    ExpectStoppedCleanly(daemon);
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Daemon stopped."));
    std::filesystem::path dump;
    for (const auto& record : capture.GetRecords())
    {
        if (record.text.starts_with("Dumping event traces to "))
        {
            const std::string path =
                record.text.substr(std::string("Dumping event traces to ").size());
            dump = path.substr(0, path.size() - 3);
        }
    }
    ASSERT_FALSE(dump.empty());
    EXPECT_TRUE(std::filesystem::exists(dump));
    EXPECT_EQ(ModeOf(dump.parent_path()), 0700u);
    EXPECT_NE(dump.parent_path(), std::filesystem::temp_directory_path());
    std::filesystem::remove_all(dump.parent_path());
    // The world's end stops the daemon again, which would dump into a folder of its own.
    EventTracerManager::Disable();
}

TEST(DaemonStartStopTest, ClientsThatHoldBackTheirRequestHeadDelayNoV1Request)
{
    DaemonTestWorld world("zt-daemon-heldback");
    world.keys->setBool("ephemeral", true);
    TestDaemon& daemon = world.Make();
    daemon.Start();
    HeldBackClients heldBack(PortOf(*daemon.GetRestService()), 6, std::chrono::milliseconds(200));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(Filespaces(Send(daemon, "GET", "/v1")).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    // They do not hold the stop either.
    daemon.Stop();
    ExpectStoppedCleanly(daemon);
}

TEST(DaemonStartStopTest, V1AnswersOnlyItsOwnPathAndOnlyGet)
{
    DaemonTestWorld world("zt-daemon-v1");
    world.keys->setBool("ephemeral", true);
    TestDaemon& daemon = world.Make();
    daemon.Start();

    const RestReply subPath = Send(daemon, "GET", "/v1/other");
    EXPECT_EQ(subPath.status, 404);
    EXPECT_EQ(subPath.body, "");
    const RestReply post = Send(daemon, "POST", "/v1");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.body, "This operation is not implemented.");

    daemon.ActivateMemFilespace("alpha");
    const RestReply linked = Send(daemon, "GET", "/v1");
    EXPECT_EQ(Filespaces(linked), std::vector<std::string>{"alpha"});
    // Indented by four spaces.
    EXPECT_NE(linked.body.find("\n    \"filespaces\""), std::string::npos);
    // Any state but Linked hides the name, though it is still configured.
    for (const LinkState state : {LinkState::Linking, LinkState::Unlinking, LinkState::Unlinked})
    {
        daemon.SetLinkStatus({state, LinkErrorCode::None, "working"});
        EXPECT_TRUE(Filespaces(Send(daemon, "GET", "/v1")).empty());
    }
    daemon.Stop();
    ExpectStoppedCleanly(daemon);
    EXPECT_EQ(daemon.GetClient(), nullptr);
}
