// The fetcher against the web-service stand-in over HTTPS with a test CA, directly and through
// tinyproxy, with a scripted proxy resolver.

#include "Actors/ActorStoppedException.h"
#include "Actors/ActorSystem.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Common/Utils/WebServiceAccess.h"
#include "FileSystem/Common/Utils/WebServiceFetcher.h"
#include "FileSystem/Common/Utils/WebServiceHeaders.h"
#include "Session/Http/SessionHttpPeers.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Peers/TinyproxyPeer.h"
#include "Support/WebService/StandInWebService.h"

#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a scripted resolver was asked, readable after the fetcher took the resolver over.
struct ResolverCalls
{
    std::atomic<int> resolutions{0};
    std::atomic<int> handedOut{0};
};

// A resolver over a fixed list handed out in a cycle, as ProxyResolverBase requires. Stops a
// fetcher that would go round the list for ever.
class ScriptedResolver : public ProxyResolverBase
{
public:
    ScriptedResolver(std::vector<TcpProxyConfig> proxies, std::shared_ptr<ResolverCalls> calls)
        : proxies(std::move(proxies))
        , calls(std::move(calls))
    {}

    void Resolve(const std::string&) override { ++calls->resolutions; }
    void ResolveAsync(const std::string&, const std::shared_ptr<ProxyObserverBase>&) override
    {
        ++calls->resolutions;
    }
    void ResolveAsync(const TcpEndpoint&, const std::shared_ptr<ProxyObserverBase>&) override
    {
        ++calls->resolutions;
    }
    bool HasMoreProxies(const std::string&) override { return !proxies.empty(); }
    TcpProxyConfig GetNextProxy(const std::string&) override
    {
        if (++calls->handedOut > 50)
        {
            throw std::logic_error("the fetcher goes round the proxy list for ever");
        }
        return proxies[next++ % proxies.size()];
    }
    std::string GetName() const override { return "scripted"; }
    bool HasOverride() const override { return true; }

private:
    std::vector<TcpProxyConfig> proxies;
    std::size_t next = 0;
    std::shared_ptr<ResolverCalls> calls;
};

TcpProxyConfig ProxyAt(std::uint16_t port)
{
    return TcpProxyConfig("http://127.0.0.1:" + std::to_string(port), "");
}

class WebServiceFetcherTest : public ::testing::Test
{
protected:
    WebServiceFetcherTest()
        : service(tls.server, {}, StandInWebService::ProcessFixture())
    {}

    ActorRef MakeFetcher(const std::string& url, std::vector<TcpProxyConfig> proxies = {},
                         const std::string& name = "WebServiceFetcherActor")
    {
        return rig.system.CreateActorOf(
            rig.system.GetDefaultDispatcher(), name, [&, proxies = std::move(proxies)] {
                return std::make_unique<WebServiceFetcher>(
                    url, std::make_unique<ScriptedResolver>(proxies, calls), tls.context);
            });
    }

    Poco::JSON::Object::Ptr Fetch(const ActorRef& fetcher, const FetchParams& params)
    {
        auto future = ActorsTest::SendCall(0, fetcher, &WebServiceFetcherBase::Fetch, params);
        return rig.Pump(future);
    }

    template <typename R>
    R Await(std::future<R>& future)
    {
        return rig.Pump(future);
    }

    std::string ApiUrl() const { return service.BaseUrl(); }

    // The requests the stand-in received under /api/v2 so far.
    Poco::JSON::Array::Ptr RequestLog() { return service.Log(); }

    // The next `count` requests of the route get this answer.
    void Script(const std::string& method, const std::string& path, int status,
                const std::string& body, int count = 1)
    {
        std::string answers;
        for (int i = 0; i < count; ++i)
        {
            answers += (i != 0 ? "," : "") + std::string(R"({"status":)") + std::to_string(status) +
                       R"(,"body":)" + body + "}";
        }
        service.Script(method, path, "[" + answers + "]");
    }

    // The error lines of the fetcher's requests.
    static std::vector<std::string> FailureLines(const LogCapture& capture)
    {
        std::vector<std::string> lines;
        for (const LogCapture::Record& record : capture.GetRecords())
        {
            if (record.level == LogLevel::Error &&
                record.text.starts_with("Http request with traceId '"))
            {
                lines.push_back(record.text);
            }
        }
        return lines;
    }

    TestTls tls;
    StandInWebService service;
    AwaitingRig rig;
    std::shared_ptr<ResolverCalls> calls = std::make_shared<ResolverCalls>();
};

std::size_t ThreadCount()
{
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                      std::filesystem::directory_iterator()));
}

} // namespace

// Every request carries the product headers, its own trace id, and the token and certificate
// of its parameters; the reply's three forms reach the caller.
TEST_F(WebServiceFetcherTest, RequestsCarryTheirHeadersAndRepliesTheirForms)
{
    const ActorRef fetcher = MakeFetcher(ApiUrl());
    FetchParams withToken("GET", "status/200/body", SecureString("t0k"));
    withToken.certificate = "cert";
    EXPECT_EQ(Fetch(fetcher, withToken)->getValue<std::string>("message"), "as asked");
    EXPECT_EQ(Fetch(fetcher, FetchParams("GET", "status/200/body"))->getValue<std::string>("error"),
              "Chosen");
    auto noContent = ActorsTest::SendCall(0, fetcher, &WebServiceFetcherBase::FetchNoContent,
                                          FetchParams("PUT", "status/204/empty"));
    EXPECT_NO_THROW(Await(noContent));
    // No proxy on the way: direct, and the resolver was asked once for the URL.
    EXPECT_EQ(calls->resolutions, 1);

    const auto log = RequestLog();
    ASSERT_EQ(log->size(), 3u);
    std::vector<std::string> traceIds;
    for (unsigned i = 0; i < log->size(); ++i)
    {
        const auto headers = log->getObject(i)->getObject("headers");
        EXPECT_EQ(headers->getValue<std::string>("Content-Type"), "application/json");
        EXPECT_EQ(headers->getValue<std::string>("Zeltorane-Platform"), "OSX");
        EXPECT_EQ(headers->getValue<std::string>("Zeltorane-Application"), "ZeltoDaemon");
        traceIds.push_back(headers->getValue<std::string>("X-Trace-Id"));
        EXPECT_EQ(traceIds.back().size(), 36u);
        EXPECT_EQ(headers->has("Authorization"), i == 0);
        EXPECT_EQ(headers->has("X-Certificate"), i == 0);
    }
    EXPECT_EQ(log->getObject(0)->getObject("headers")->getValue<std::string>("Authorization"),
              "Bearer t0k");
    EXPECT_EQ(log->getObject(0)->getObject("headers")->getValue<std::string>("X-Certificate"),
              "Y2VydA==");
    EXPECT_EQ(log->getObject(2)->getValue<std::string>("method"), "PUT");
    EXPECT_NE(traceIds[0], traceIds[1]);
    EXPECT_NE(traceIds[1], traceIds[2]);
}

// Each failed request is logged once with the trace id it sent; 400, 401 and 404 become the
// system's exceptions, a reply of the wrong form fails where it is taken apart.
TEST_F(WebServiceFetcherTest, FailedRequestsAreLoggedOnceAndMapped)
{
    const ActorRef fetcher = MakeFetcher(ApiUrl());
    Script("POST", "user-login/first", 400, R"({"errors":[{"message":"a"},{"message":"b"}]})");
    Script("GET", "service-accounts/me", 401, R"({"message":"no"})");
    Script("GET", "workspaces/w", 404, R"({"message":"gone"})");
    FetchParams withMessage("GET", "workspaces/w");
    withMessage.errorMessage = "Workspace not found.";
    LogCapture capture("", LogLevel::Error);

    const auto failure = [&](const FetchParams& params) -> std::exception_ptr {
        auto future = ActorsTest::SendCall(0, fetcher, &WebServiceFetcherBase::Fetch, params);
        try
        {
            Await(future);
        }
        catch (...)
        {
            return std::current_exception();
        }
        ADD_FAILURE() << params.method << " " << params.path << " succeeded";
        return nullptr;
    };
    const auto expect = [&]<typename E>(std::exception_ptr error, const std::string& message) {
        EXPECT_EQ(ThrownMessage<E>([&] { std::rethrow_exception(error); }), message);
    };
    expect.operator()<HttpErrorException>(failure(FetchParams("POST", "user-login/first")),
                                          "a\nb\n");
    expect.operator()<UnauthorizedException>(failure(FetchParams("GET", "service-accounts/me")),
                                             R"({"message": "no"})");
    expect.operator()<ResourceNotFoundException>(failure(withMessage), "Workspace not found.");
    EXPECT_NE(ThrownMessage<HttpException>([&] {
                  std::rethrow_exception(failure(FetchParams("GET", "status/500/body")));
              }).find("Code: 500"),
              std::string::npos);
    // Replies of the wrong form: none for Fetch, an empty body that does not parse.
    EXPECT_NE(failure(FetchParams("GET", "status/204/empty")), nullptr);
    EXPECT_THROW(std::rethrow_exception(failure(FetchParams("GET", "status/200/empty"))),
                 Poco::JSON::JSONException);

    const std::vector<std::string> lines = FailureLines(capture);
    const auto log = RequestLog();
    ASSERT_EQ(lines.size(), 6u);
    ASSERT_EQ(log->size(), 6u);
    for (unsigned i = 0; i < log->size(); ++i)
    {
        const auto entry = log->getObject(i);
        const std::string expected =
            "Http request with traceId '" +
            entry->getObject("headers")->getValue<std::string>("X-Trace-Id") + "' to " +
            entry->getValue<std::string>("method") + " " + entry->getValue<std::string>("path") +
            " failed: ";
        EXPECT_TRUE(lines[i].starts_with(expected)) << lines[i] << "\n" << expected;
    }
    // The report's further lines are records of their own (one per line, as every log text).
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "        Code: 500 Internal Server Error"));
}

TEST_F(WebServiceFetcherTest, WithoutUrlNothingIsSent)
{
    const ActorRef fetcher = MakeFetcher("");
    LogCapture capture("", LogLevel::Error);
    EXPECT_EQ(ThrownMessage<WebServiceNotAvailableException>(
                  [&] { Fetch(fetcher, FetchParams("GET", "status/200/body")); }),
              "Unable to fetch from web service as uri is unavailable");
    EXPECT_EQ(FailureLines(capture).size(), 1u);
    EXPECT_EQ(RequestLog()->size(), 0u);
    EXPECT_EQ(calls->resolutions, 0);
}

// The same URL changes nothing; another resolves the proxies again; a plain-HTTP URL to another
// machine is refused and leaves the URL as it was.
TEST_F(WebServiceFetcherTest, SetUrl)
{
    const ActorRef fetcher = MakeFetcher("");
    const auto setUrl = [&](const std::string& url) {
        auto future = ActorsTest::SendCall(0, fetcher, &WebServiceFetcherBase::SetUrl, url);
        Await(future);
    };
    const auto getUrl = [&] {
        auto future = ActorsTest::SendCall(0, fetcher, &WebServiceFetcherBase::GetUrl);
        return Await(future);
    };
    EXPECT_EQ(getUrl(), "");
    setUrl(ApiUrl() + "//");
    EXPECT_EQ(getUrl(), ApiUrl());
    EXPECT_EQ(calls->resolutions, 1);
    setUrl(ApiUrl());
    EXPECT_EQ(calls->resolutions, 1);
    const std::string otherUrl = "https://localhost:" + std::to_string(service.Port()) + "/api/v3";
    setUrl(otherUrl);
    EXPECT_EQ(calls->resolutions, 2);
    EXPECT_THROW(setUrl("http://web.example/api/v2"), InvalidArgumentException);
    EXPECT_EQ(getUrl(), otherUrl);
    EXPECT_EQ(calls->resolutions, 2);
    EXPECT_THROW(MakeFetcher("http://web.example/api/v2", {}, "Refused"), InvalidArgumentException);
}

// A connection failure moves the request to the next proxy of the resolver, each at most once;
// later requests start with the proxy that worked.
TEST_F(WebServiceFetcherTest, ProxyFailOver)
{
    TinyproxyPeer dead;
    dead.Stop();
    TinyproxyPeer alive;
    const ActorRef fetcher = MakeFetcher(ApiUrl(), {ProxyAt(dead.Port()), ProxyAt(alive.Port())});
    LogCapture capture("", LogLevel::Error);
    EXPECT_EQ(Fetch(fetcher, FetchParams("GET", "status/200/body"))->getValue<std::string>("error"),
              "Chosen");
    // Construction resolved once and took the dead proxy; the failure resolved again and moved on.
    EXPECT_EQ(calls->resolutions, 2);
    EXPECT_EQ(calls->handedOut, 2);
    EXPECT_NE(alive.Log().find("CONNECT localhost:" + std::to_string(service.Port())),
              std::string::npos)
        << alive.Log();
    Fetch(fetcher, FetchParams("GET", "status/200/body"));
    EXPECT_EQ(calls->handedOut, 2);
    EXPECT_TRUE(FailureLines(capture).empty());

    // Both proxies dead: each is tried once, then the last failure propagates, logged once.
    alive.Stop();
    EXPECT_THROW(Fetch(fetcher, FetchParams("GET", "status/200/body")), Poco::Exception);
    EXPECT_EQ(calls->resolutions, 3);
    EXPECT_EQ(calls->handedOut, 4);
    EXPECT_EQ(FailureLines(capture).size(), 1u);
}

// A resolver without proxies: one resolution, no second attempt.
TEST_F(WebServiceFetcherTest, NoProxyToFailOverTo)
{
    const ActorRef fetcher = MakeFetcher("https://localhost:1/api/v2");
    LogCapture capture("", LogLevel::Error);
    EXPECT_THROW(Fetch(fetcher, FetchParams("GET", "status/200/body")), Poco::Exception);
    // The first resolution came with the URL, at construction.
    EXPECT_EQ(calls->resolutions, 2);
    EXPECT_EQ(calls->handedOut, 0);
    EXPECT_EQ(FailureLines(capture).size(), 1u);
}

// Two requests meet the dead proxy together: the first walks the list, the second waits for it
// and goes through the proxy it chose.
TEST_F(WebServiceFetcherTest, TwoRequestsFailingTogetherShareOneSwitch)
{
    TinyproxyPeer dead;
    dead.Stop();
    TinyproxyPeer alive;
    const ActorRef fetcher = MakeFetcher(ApiUrl(), {ProxyAt(dead.Port()), ProxyAt(alive.Port())});
    // Both are in the fetcher's mailbox before either runs.
    auto first = ActorsTest::SendCall(0, fetcher, &WebServiceFetcherBase::Fetch,
                                      FetchParams("GET", "status/200/body"));
    auto second = ActorsTest::SendCall(0, fetcher, &WebServiceFetcherBase::Fetch,
                                       FetchParams("GET", "status/201/body"));
    EXPECT_EQ(Await(first)->getValue<std::string>("error"), "Chosen");
    EXPECT_EQ(Await(second)->getValue<std::string>("error"), "Chosen");
    EXPECT_EQ(calls->resolutions, 2);
    EXPECT_EQ(calls->handedOut, 2);
    EXPECT_EQ(RequestLog()->size(), 2u);
}

TEST_F(WebServiceFetcherTest, StopJoinsTheIoThread)
{
    const std::size_t before = ThreadCount();
    const ActorRef fetcher = MakeFetcher(ApiUrl());
    EXPECT_EQ(ThreadCount(), before + 1);
    Fetch(fetcher, FetchParams("GET", "status/200/body"));

    // A request on the I/O thread when the stop comes: the stop waits for its exchange, and the
    // caller gets a failure, never a hang.
    service.Script("GET", "status/200/body", R"([{"delay":1}])");
    auto inFlight = ActorsTest::SendCall(0, fetcher, &WebServiceFetcherBase::Fetch,
                                         FetchParams("GET", "status/200/body"));
    while (RequestLog()->size() < 2)
    {
        rig.system.RunUntilIdle();
    }
    rig.system.StopActor(fetcher, 10);
    // A joined thread can stay listed for a moment while the kernel releases it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ThreadCount() != before && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(ThreadCount(), before);
    ASSERT_EQ(inFlight.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_THROW(inFlight.get(), ActorStoppedException);
}

namespace {

// The token and certificate of every request, as the client's headers actor answers them.
class FixedHeaders : public CallableActor<WebServiceHeaders>
{
public:
    SecureString GetAuthorizationToken() override { return SecureString("bearer-1"); }
    std::optional<std::string> GetCertificate() const override { return std::string("cert"); }
};

} // namespace

// PostJson sends the object compactly with the headers actor's token and certificate.
TEST_F(WebServiceFetcherTest, PostJsonCarriesTheHeadersActorsValues)
{
    const ActorRef fetcher = MakeFetcher(ApiUrl());
    const ActorRef headers =
        rig.system.CreateActorOf(rig.system.GetDefaultDispatcher(), "ClientWebServiceHeaders",
                                 [] { return std::make_unique<FixedHeaders>(); });
    Poco::JSON::Object event;
    event.set("name", "FilespaceConnected");
    event.set("count", 2);
    rig.Run([&] { WebServiceAccess(headers, fetcher).PostJson("telemetry/events", event); });

    const auto log = RequestLog();
    ASSERT_EQ(log->size(), 1u);
    const auto entry = log->getObject(0);
    EXPECT_EQ(entry->getValue<std::string>("method"), "POST");
    EXPECT_EQ(entry->getValue<std::string>("path"), "telemetry/events");
    EXPECT_EQ(entry->getValue<std::string>("body"), R"({"count":2,"name":"FilespaceConnected"})");
    EXPECT_EQ(entry->getObject("headers")->getValue<std::string>("Authorization"),
              "Bearer bearer-1");
    EXPECT_EQ(entry->getObject("headers")->getValue<std::string>("X-Certificate"), "Y2VydA==");
}

// From the process configuration: the configured CA file is trusted by this fetcher alone, and
// the key "proxy" sends its requests through that proxy.
TEST_F(WebServiceFetcherTest, ConfigurationGivesTheProxyAndTheTrustedCa)
{
    TinyproxyPeer proxy;
    Poco::AutoPtr<Poco::Util::MapConfiguration> withCa{new Poco::Util::MapConfiguration};
    withCa->setString("tls.caFile", tls.ca.CertificateFile().string());
    withCa->setString("proxy", "http://127.0.0.1:" + std::to_string(proxy.Port()));
    Poco::AutoPtr<Poco::Util::MapConfiguration> systemOnly{new Poco::Util::MapConfiguration};
    const auto make = [&](const std::string& name,
                          const Poco::Util::AbstractConfiguration& config) {
        return rig.system.CreateActorOf(rig.system.GetDefaultDispatcher(), name, [&] {
            return std::make_unique<WebServiceFetcher>(ApiUrl(), config);
        });
    };
    const ActorRef trusting = make("Trusting", *withCa);
    const ActorRef plain = make("SystemOnly", *systemOnly);

    EXPECT_EQ(
        Fetch(trusting, FetchParams("GET", "status/200/body"))->getValue<std::string>("error"),
        "Chosen");
    EXPECT_NE(proxy.Log().find("CONNECT localhost:" + std::to_string(service.Port())),
              std::string::npos)
        << proxy.Log();
    EXPECT_THROW(Fetch(plain, FetchParams("GET", "status/200/body")), Poco::Net::SSLException);
    EXPECT_EQ(RequestLog()->size(), 1u);
}

namespace {

// Sets the proxy variables of the environment for one test and restores them after it.
class ProxyEnvironment
{
public:
    ProxyEnvironment(const std::string& proxy, const std::string& noProxy)
    {
        for (const char* name : Names)
        {
            if (const char* value = std::getenv(name))
            {
                saved.emplace_back(name, value);
            }
            ::unsetenv(name);
        }
        ::setenv("https_proxy", proxy.c_str(), 1);
        if (!noProxy.empty())
        {
            ::setenv("no_proxy", noProxy.c_str(), 1);
        }
    }

    ~ProxyEnvironment()
    {
        for (const char* name : Names)
        {
            ::unsetenv(name);
        }
        for (const auto& [name, value] : saved)
        {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }

private:
    static constexpr const char* Names[] = {"https_proxy", "HTTPS_PROXY", "http_proxy",
                                            "HTTP_PROXY",  "all_proxy",   "ALL_PROXY",
                                            "no_proxy",    "NO_PROXY"};
    std::vector<std::pair<std::string, std::string>> saved;
};

} // namespace

// Without the key "proxy", the proxy the environment prescribes carries the requests, as it does
// the hub's connections; "no_proxy" sends them direct.
TEST_F(WebServiceFetcherTest, ProxyOfTheEnvironmentIsFollowed)
{
    for (const std::string noProxy : {"", "localhost"})
    {
        SCOPED_TRACE("no_proxy=" + noProxy);
        TinyproxyPeer proxy;
        const ProxyEnvironment environment("http://127.0.0.1:" + std::to_string(proxy.Port()),
                                           noProxy);
        Poco::AutoPtr<Poco::Util::MapConfiguration> config{new Poco::Util::MapConfiguration};
        config->setString("tls.caFile", tls.ca.CertificateFile().string());
        const ActorRef fetcher =
            rig.system.CreateActorOf(rig.system.GetDefaultDispatcher(), "Env" + noProxy, [&] {
                return std::make_unique<WebServiceFetcher>(ApiUrl(), *config);
            });
        EXPECT_EQ(
            Fetch(fetcher, FetchParams("GET", "status/200/body"))->getValue<std::string>("error"),
            "Chosen");
        const bool proxied = proxy.Log().find("CONNECT localhost:" +
                                              std::to_string(service.Port())) != std::string::npos;
        EXPECT_EQ(proxied, noProxy.empty()) << proxy.Log();
    }
}
