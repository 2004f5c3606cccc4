#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Rest/HeldBackClients.h"
#include "Rest/RestTestClient.h"
#include "Rest/RestfulService.h"

#include <Poco/Exception.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace {

// Answers GET with its name and the remaining path, or raises what the "raise" parameter names.
class NamedHandler : public HttpHandler
{
public:
    explicit NamedHandler(std::string name)
        : name(std::move(name))
    {}

    std::promise<void> entered;
    std::shared_future<void> release;
    // Run by the "gone" request before it raises what a stopped handler raises.
    std::function<void()> removeRoute;

protected:
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream*, std::ostream* reply) override
    {
        if (release.valid())
        {
            entered.set_value();
            release.wait();
        }
        const std::string raise = parameters.empty() ? "" : parameters.front().second;
        if (raise == "notfound")
            THROW_EXCEPTION(ResourceNotFoundException("no such thing"));
        if (raise == "teapot")
            THROW_EXCEPTION(HttpErrorException(418, "short and stout"));
        if (raise == "invalid")
            THROW_EXCEPTION(InvalidArgumentException("bad value"));
        if (raise == "notimplemented")
            THROW_EXCEPTION(NotImplementedException());
        if (raise == "poco")
            throw Poco::InvalidArgumentException("poco detail");
        if (raise == "std")
            throw std::out_of_range("plain std");
        if (raise == "token")
        {
            *reply << (headers.has("Authorization") ? "token seen" : "no token");
            return;
        }
        if (raise == "nothing")
            return;
        if (raise == "gone")
        {
            if (removeRoute)
                removeRoute();
            THROW_EXCEPTION(InvalidStateException("Calling a stopped handler"));
        }
        *reply << name << ":" << path;
    }

private:
    std::string name;
};

class RestfulServiceTest : public ::testing::Test
{
protected:
    RestfulServiceTest()
        : service("127.0.0.1", 0, "RestfulServiceTest")
    {}

    void StartWith(const std::vector<std::string>& routes)
    {
        for (const auto& route : routes)
        {
            service.RegisterHandler(route, std::make_shared<NamedHandler>(route));
        }
        service.Start();
        port = PortOf(service);
    }

    static uint16_t PortOf(const RestfulService& service)
    {
        const std::string endpoint = service.GetEndpoints().front();
        return static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    }

    RestReply Get(const std::string& uri) { return SendRest(service, port, "GET", uri); }

    RestfulService service;
    uint16_t port = 0;
};

} // namespace

TEST_F(RestfulServiceTest, RoutesByLongestSlashAlignedPrefix)
{
    StartWith({"app", "v1", "v1/fs1"});
    struct Case
    {
        std::string path;
        std::string route; // "" for no handler
        std::string remaining;
    };
    const Case cases[] = {
        {"/app", "app", ""},
        {"/app/", "app", ""},
        {"app", "app", ""},
        {"/app/x/y", "app", "x/y"},
        {"/appx", "", ""},
        {"/APP", "", ""},
        {"/", "", ""},
        {"", "", ""},
        {"/v1/fs1/a/b", "v1/fs1", "a/b"},
        {"/v1/fs2", "v1", "fs2"},
        {"/v1/fs1", "v1/fs1", ""},
        {"/v10", "", ""},
        {"//app", "", ""},
    };
    const auto handlers = service.GetHandlers();
    for (const auto& c : cases)
    {
        std::string path = c.path;
        const auto handler = service.FindHandler(path);
        if (c.route.empty())
        {
            EXPECT_EQ(handler, nullptr) << c.path;
            continue;
        }
        EXPECT_EQ(handler, handlers.at(c.route)) << c.path;
        EXPECT_EQ(path, c.remaining) << c.path;
    }

    const auto found = Get("/v1/fs1/a%20b?x=1");
    EXPECT_EQ(found.status, 200);
    EXPECT_EQ(found.body, "v1/fs1:a b");
    EXPECT_EQ(found.contentType, "application/json");
    for (const std::string uri : {"/appx", "/APP", "/"})
    {
        const auto missing = Get(uri);
        EXPECT_EQ(missing.status, 404) << uri;
        EXPECT_EQ(missing.body, "") << uri;
        EXPECT_EQ(missing.contentType, "application/json");
    }
}

TEST_F(RestfulServiceTest, ResolvesTheRequestPathBeforeRouting)
{
    StartWith({"echo", "echo/a", "other"});
    const std::string invalid = "The request target is not a valid URI.";
    const std::string encoded = "The request path holds an encoded '/' or NUL.";
    struct Case
    {
        std::string target;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"/echo/%zz", 400, invalid},
        {"/echo/x?v=%zz", 400, invalid},
        // Dot segments, encoded or not, are resolved: no handler sees "..".
        {"/echo/%2e%2e/other/x", 200, "other:x"},
        {"/echo/a/../../other", 200, "other:"},
        {"/echo/../../../other", 200, "other:"},
        {"/echo/a/%2E/b/..", 200, "echo/a:"},
        {"/echo/x/..", 200, "echo:"},
        {"/%2e%2e", 404, ""},
        {"/echo/.../x", 200, "echo:.../x"},
        // An encoded slash is part of a name, never a separator.
        {"/echo/a%2fb", 400, encoded},
        {"/echo/..%2F..%2Fother", 400, encoded},
        {"/echo/name%00.txt", 400, encoded},
        {"/./echo//x", 200, "echo:x"},
        {"/echo/a%20b/", 200, "echo:a b"},
        {"http://127.0.0.1/echo/%2e%2e/other?x=1", 200, "other:"},
    };
    for (const auto& c : cases)
    {
        const auto reply = Get(c.target);
        EXPECT_EQ(reply.status, c.status) << c.target;
        EXPECT_EQ(reply.body, c.body) << c.target;
        EXPECT_EQ(reply.contentType, "application/json") << c.target;
    }
}

TEST_F(RestfulServiceTest, MapsErrorsToStatusCodes)
{
    StartWith({"app"});
    struct Case
    {
        std::string method;
        std::string uri;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"GET", "/app/p", 200, "app:p"},
        {"GET", "/app?raise=nothing", 200, ""},
        {"POST", "/app", 405, "This operation is not implemented."},
        {"PATCH", "/app", 405, "This operation is not implemented."},
        {"get", "/app", 405, "This operation is not implemented."},
        {"GET", "/app?raise=notimplemented", 405, "This operation is not implemented."},
        {"GET", "/app?raise=notfound", 404, "no such thing"},
        {"GET", "/app?raise=teapot", 418, "short and stout"},
        {"GET", "/app?raise=invalid", 400, "bad value"},
        {"GET", "/app?raise=poco", 400, "Invalid argument (poco detail)"},
        {"GET", "/app?raise=std", 400, "plain std"},
        // The verbs never see the token.
        {"GET", "/app?raise=token", 200, "no token"},
    };
    for (const auto& c : cases)
    {
        const auto reply = SendRest(service, port, c.method, c.uri);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.uri;
        EXPECT_EQ(reply.body, c.body) << c.method << " " << c.uri;
        EXPECT_EQ(reply.contentType, "application/json");
    }
}

TEST_F(RestfulServiceTest, LifecycleAndBinding)
{
    service.Listen();
    port = PortOf(service);
    EXPECT_NE(port, 0);
    EXPECT_EQ(service.GetUrls(),
              std::vector<std::string>{"http://127.0.0.1:" + std::to_string(port)});
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { service.Listen(); }),
              "Listen has already been called.");

    RestfulService second("127.0.0.1", port, "RestfulServiceTest");
    const std::string bindError = ThrownMessage<BindToPortException>([&] { second.Start(); });
    EXPECT_THAT(bindError, ::testing::StartsWith("bind or listen failed! Details: "));
    EXPECT_THAT(bindError, ::testing::EndsWith(", endpoint: 127.0.0.1:" + std::to_string(port)));
    EXPECT_FALSE(second.IsRunning());

    service.RegisterHandler("app", std::make_shared<NamedHandler>("app"));
    service.Start();
    service.Start();
    EXPECT_TRUE(service.IsRunning());
    EXPECT_EQ(Get("/app").status, 200);
    service.Stop();
    service.Stop();
    EXPECT_FALSE(service.IsRunning());

    // Routes stay but are no longer found; changes of the table are refused.
    std::string path = "/app";
    EXPECT_EQ(service.FindHandler(path), nullptr);
    EXPECT_EQ(service.GetHandlers().count("app"), 1u);
    EXPECT_EQ(ThrownMessage<InvalidStateException>(
                  [&] { service.RegisterHandler("x", std::make_shared<HttpHandler>()); }),
              "HTTP handlers cannot be registered after the service is stopped.");
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { service.UnregisterHandler("app"); }),
              "HTTP handlers cannot be unregistered after the service is stopped.");
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { service.Start(); }),
              "Cannot Start a stopped service.");
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { service.Listen(); }),
              "Listen can only be called on an Initialized service.");

    // Stop after Listen alone frees the port.
    second.Listen();
    second.Stop();
    RestfulService third("127.0.0.1", port, "RestfulServiceTest");
    EXPECT_NO_THROW(third.Listen());
}

TEST_F(RestfulServiceTest, HelpListsSortedRoutesAndKeepsARegisteredOne)
{
    StartWith({"v1", "app", "App"});
    const auto help = Get("/help");
    EXPECT_EQ(help.status, 200);
    EXPECT_EQ(help.body, "[\n    \"App\",\n    \"app\",\n    \"help\",\n    \"v1\"\n]");
    EXPECT_EQ(SendRest(service, port, "POST", "/help").status, 405);

    RestfulService other("127.0.0.1", 0, "RestfulServiceTest");
    auto ownHelp = std::make_shared<NamedHandler>("own");
    other.RegisterHandler("help", ownHelp);
    other.Start();
    EXPECT_EQ(SendRest(other, PortOf(other), "GET", "/help").body, "own:");
    other.Stop();
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] {
                  std::ostringstream reply;
                  ownHelp->Get("", HttpHeaders(), HttpParameters(), nullptr, &reply);
              }),
              "Calling a stopped handler");
}

TEST_F(RestfulServiceTest, UnregisteringLetsTheRequestInFlightFinish)
{
    auto slow = std::make_shared<NamedHandler>("slow");
    std::promise<void> release;
    slow->release = release.get_future().share();
    service.RegisterHandler("slow", slow);
    StartWith({});
    auto request = std::async(std::launch::async, [&] { return Get("/slow/a"); });
    slow->entered.get_future().wait();
    auto unregistering = std::async(std::launch::async, [&] { service.UnregisterHandler("slow"); });
    EXPECT_EQ(unregistering.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    unregistering.get();
    const auto reply = request.get();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "slow:a");
    EXPECT_EQ(Get("/slow/a").status, 404);
}

TEST_F(RestfulServiceTest, RefusesForeignHostsOriginsAndMissingTokens)
{
    StartWith({"app"});
    const std::string p = std::to_string(port);
    LogCapture capture("RestfulServiceTest");
    struct Case
    {
        std::string host;
        std::vector<std::pair<std::string, std::string>> headers;
        bool withToken;
        int status;
    };
    const std::string wrongToken(service.GetAccessToken().size(), 'a');
    const Case cases[] = {
        {"", {}, true, 200},
        {"localhost:" + p, {}, true, 200},
        {"LOCALHOST:" + p, {}, true, 200},
        {"[::1]:" + p, {}, true, 200},
        {"evil.example:" + p, {}, true, 403},
        {"127.0.0.1", {}, true, 403},
        {"127.0.0.1:1" + p, {}, true, 403},
        {"", {{"Host", "evil.example:" + p}}, true, 403},
        {"", {{"Origin", "http://127.0.0.1:" + p}}, true, 200},
        {"", {{"Origin", "http://evil.example"}}, true, 403},
        {"", {{"Origin", "null"}}, true, 403},
        {"", {{"Origin", "https://127.0.0.1:" + p}}, true, 403},
        {"evil.example:" + p, {}, false, 403},
        {"", {}, false, 401},
        {"", {{"Authorization", "Bearer " + wrongToken}}, false, 401},
        {"", {{"Authorization", "Bearer " + wrongToken.substr(1)}}, false, 401},
        {"", {{"Authorization", "Basic " + std::string(service.GetAccessToken())}}, false, 401},
        {"", {{"Authorization", "bearer " + std::string(service.GetAccessToken())}}, false, 200},
        {"", {{"Authorization", "Bearer " + wrongToken}}, true, 401},
    };
    for (const auto& c : cases)
    {
        const auto reply = SendRest(service, port, "GET", "/app", c.host, c.headers, c.withToken);
        EXPECT_EQ(reply.status, c.status) << c.host << " " << ::testing::PrintToString(c.headers);
        if (c.status != 200)
        {
            EXPECT_EQ(reply.body, "");
        }
    }
    for (const auto& record : capture.GetRecords())
    {
        EXPECT_EQ(record.text.find(service.GetAccessToken()), std::string::npos) << record.text;
    }
    // A fresh service has a fresh token.
    EXPECT_NE(RestfulService("127.0.0.1", 0, "x").GetAccessToken(), service.GetAccessToken());
    EXPECT_EQ(service.GetAccessToken().size(), 64u);
}

TEST(RestfulServiceEndpointTest, AcceptsTheConfiguredEndpointsOwnHost)
{
    LogCapture capture("RestfulServiceTest");
    RestfulService service("127.0.0.2", 0, "RestfulServiceTest");
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "127.0.0.2 is not a loopback address"));
    service.Start();
    const std::string endpoint = service.GetEndpoints().front();
    const auto port = static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    Poco::Net::HTTPClientSession session("127.0.0.2", port);
    Poco::Net::HTTPRequest request("GET", "/help", Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost("127.0.0.2:" + std::to_string(port));
    request.set("Authorization", "Bearer " + std::string(service.GetAccessToken()));
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    session.receiveResponse(response);
    EXPECT_EQ(response.getStatus(), 200);
}

TEST_F(RestfulServiceTest, ARouteRemovedWhileItsRequestIsUnderWayAnswersNotFound)
{
    auto leaving = std::make_shared<NamedHandler>("leaving");
    leaving->removeRoute = [&] { service.UnregisterHandler("leaving"); };
    service.RegisterHandler("leaving", leaving);
    auto staying = std::make_shared<NamedHandler>("staying");
    service.RegisterHandler("staying", staying);
    StartWith({});

    const auto removed = Get("/leaving?raise=gone");
    EXPECT_EQ(removed.status, 404);
    EXPECT_EQ(removed.body, "");
    EXPECT_EQ(Get("/leaving").status, 404);

    // The same error from a handler whose route stays is the request's fault.
    const auto kept = Get("/staying?raise=gone");
    EXPECT_EQ(kept.status, 400);
    EXPECT_EQ(kept.body, "Calling a stopped handler");
}

TEST_F(RestfulServiceTest, ClientsThatHoldBackTheirRequestHeadDelayNoOtherRequest)
{
    StartWith({"app"});
    HeldBackClients heldBack(port, 6, std::chrono::milliseconds(200));
    // The held-back connections reach the server first.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const auto begin = std::chrono::steady_clock::now();
    const auto reply = Get("/app/x");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "app:x");

    // Within a few seconds the server gives up on them and tells them why.
    std::vector<std::string> answers;
    EXPECT_TRUE(heldBack.AllClosedWithin(std::chrono::seconds(6), answers));
    for (size_t i = 0; i + 1 < answers.size(); ++i)
    {
        EXPECT_TRUE(answers[i].starts_with("HTTP/1.1 408 ")) << answers[i];
    }
    EXPECT_EQ(Get("/app").status, 200);
}
