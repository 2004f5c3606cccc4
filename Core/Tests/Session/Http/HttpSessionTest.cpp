/*
 * Runs HTTP sessions against real local peers and checks what goes out, what comes back and how
 * failures are reported. The fixture's rig makes the sessions, runs requests through an actor and
 * a thread pool, and returns an outcome that holds either a parsed JSON value or the exception,
 * which Rethrow raises in the test. The rig also keeps the counters that sessions update, so a
 * test that repeats a scenario has to reset them. Several tests depend on the order in which work
 * is posted to the pool or released from it, and their promises and clocks exist to fix that
 * order.
 */
#include "Actors/ActorStoppedException.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/Proxy/TcpProxyConfig.h"
#include "Common/ThrownMessage.h"
#include "Session/Http/SessionHttpPeers.h"
#include "Support/ObjectStore/Peers/FaultServer.h"
#include "Support/Peers/TinyproxyPeer.h"
#include "Support/Peers/WebServiceStandInPeer.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Object.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {
using Headers = std::vector<std::pair<std::string, std::string>>;

// The extract throws if the value does not hold a JSON object, so an unexpected kind of answer
// fails the test instead of reading as an empty member.
std::string Member(const Poco::Dynamic::Var& value, const std::string& name)
{
    return value.extract<Poco::JSON::Object::Ptr>()->getValue<std::string>(name);
}

// The header lines the echo peer received, in order.
Headers EchoedHeaders(const Poco::Dynamic::Var& value)
{
    Headers headers;
    const auto lines = value.extract<Poco::JSON::Object::Ptr>()->getArray("headers");
    for (std::size_t i = 0; i < lines->size(); ++i)
    {
        const auto line = lines->getArray(static_cast<unsigned>(i));
        headers.emplace_back(line->getElement<std::string>(0), line->getElement<std::string>(1));
    }
    return headers;
}

// Returns the first line whose name matches in exact spelling, upper and lower case included;
// nullopt tells an absent header from an empty one.
std::optional<std::string> EchoedHeader(const Poco::Dynamic::Var& value, const std::string& name)
{
    for (const auto& [key, text] : EchoedHeaders(value))
    {
        if (key == name)
        {
            return text;
        }
    }
    return std::nullopt;
}

class HttpSessionTest : public ::testing::Test
{
protected:
    // A new fixture is made for each test, so the counters start from zero.
    HttpSessionRig rig;
};
} // namespace

// The status table over plain HTTP and over HTTPS with the caller's context: 2xx answers are
// values (202 and 204 empty ones, whatever their body), everything else an HttpException that
// names the exchange.
TEST_F(HttpSessionTest, StatusBoundsOverHttpAndHttps)
{
    TestTls tls;
    struct Row
    {
        int code;
        // Becomes the last part of the request path and tells the peer whether to send a body with
        // the status.
        const char* body;
        enum
        {
            Object,
            Empty,
            Failure
        } outcome;
    };
    // The rows sit on both sides of each bound: 199 fails and 200 passes, 299 passes and 300
    // fails. 202 comes with a body that has to be ignored.
    const std::vector<Row> rows{
        {199, "empty", Row::Failure}, {200, "body", Row::Object},  {202, "body", Row::Empty},
        {204, "empty", Row::Empty},   {299, "body", Row::Object},  {300, "empty", Row::Failure},
        {304, "empty", Row::Failure}, {404, "body", Row::Failure},
    };
    for (const bool secure : {false, true})
    {
        // Without TLS settings the peer speaks plain HTTP, and its Url() changes with that.
        WebServiceStandInPeer service(secure ? std::optional(tls.server) : std::nullopt);
        auto session = rig.MakeSession(service.Url() + "/api/v2", secure ? tls.context : nullptr);
        for (const Row& row : rows)
        {
            SCOPED_TRACE(service.Url() + " " + std::to_string(row.code));
            const std::string path = "status/" + std::to_string(row.code) + "/" + row.body;
            const auto outcome = rig.Get(*session, path);
            if (row.outcome == Row::Failure)
            {
                try
                {
                    // The outcome only stores the exception; it is thrown again here so that its
                    // fields can be read by type.
                    outcome.Rethrow();
                }
                catch (const HttpException& error)
                {
                    EXPECT_EQ(error.GetCode(), row.code);
                    EXPECT_EQ(error.GetMethod(), "GET");
                    EXPECT_EQ(error.GetUrl(), service.Url().substr(service.Url().find("//") + 2) +
                                                  "/api/v2/" + path);
                    EXPECT_EQ(error.GetBody(),
                              std::string(row.body) == "body"
                                  ? "{\"error\":\"Chosen\",\"message\":\"as asked\"}"
                                  : "");
                }
                continue;
            }
            ASSERT_FALSE(outcome.error) << ExceptionToString(outcome.error);
            if (row.outcome == Row::Empty)
            {
                EXPECT_TRUE(outcome.value.isEmpty());
            }
            else
            {
                EXPECT_EQ(Member(outcome.value, "error"), "Chosen");
            }
        }
    }
}

// A 204 that comes with a body (which the library leaves unread) is still an empty value.
TEST_F(HttpSessionTest, NoContentWithABodyIsAnEmptyValue)
{
    FaultServer server([](const FaultRequest&) {
        FaultReply reply = FaultReply::Status(204, "{\"ignored\":true}");
        // The library does not read a 204's body, so on a connection kept open those bytes would
        // stand where the next answer is expected.
        reply.close = true;
        return reply;
    });
    auto session = rig.MakeSession(server.Url());
    const auto outcome = rig.Get(*session, "x");
    ASSERT_FALSE(outcome.error) << ExceptionToString(outcome.error);
    EXPECT_TRUE(outcome.value.isEmpty());
}

// The relative path is joined to the base path with exactly one "/" and no normalisation; the
// base URI's query stays and a fragment is never sent.
TEST_F(HttpSessionTest, PathJoining)
{
    FaultServer server([](const FaultRequest&) { return FaultReply::Status(200, "{}"); });
    // A path given with its own slash gets a second one, so "/api" and "/items/7" make
    // "/api//items/7". A base query moves behind the joined path, and an absent path adds no slash
    // at all. A space is escaped as %20.
    const struct
    {
        const char* base;
        std::optional<std::string> path;
        const char* target;
    } rows[] = {
        {"/api", "items/7", "/api/items/7"},
        {"/api", "/items/7", "/api//items/7"},
        {"", "x", "/x"},
        {"/api?k=v", "items", "/api/items?k=v"},
        {"/api", std::nullopt, "/api"},
        {"/api#part", "a", "/api/a"},
        {"/api", "a b", "/api/a%20b"},
    };
    for (const auto& row : rows)
    {
        auto session = rig.MakeSession(server.Url() + row.base);
        HttpSession::Params params;
        params.path = row.path;
        const auto outcome = rig.Request(*session, "GET", params);
        ASSERT_FALSE(outcome.error) << ExceptionToString(outcome.error);
        // The server is shared by all rows, so the last request it recorded is the one this row
        // sent.
        EXPECT_EQ(server.Requests().back().target, row.target) << row.base;
    }
}

// Header pairs go out in order, a repeated name as several lines; a form goes into the query
// for GET and, without a body, into the body otherwise; a body is sent once.
TEST_F(HttpSessionTest, HeadersFormsAndBodies)
{
    SessionHttpPeer echo({"echo"});
    auto session = rig.MakeSession(echo.Url() + "/base");

    HttpSession::Params repeated;
    repeated.path = "h";
    // The repeated name has another header between its two lines, so neither merging the pair nor
    // keeping just the last value would go unnoticed.
    repeated.headers = Headers{{"X-Twice", "1"}, {"X-Once", "a"}, {"X-Twice", "2"}};
    const auto headers = rig.Request(*session, "GET", repeated);
    ASSERT_FALSE(headers.error) << ExceptionToString(headers.error);
    // Only the repeated name is collected, since the library adds header lines of its own.
    Headers twice;
    for (const auto& line : EchoedHeaders(headers.value))
    {
        if (line.first == "X-Twice")
        {
            twice.push_back(line);
        }
    }
    EXPECT_EQ(twice, (Headers{{"X-Twice", "1"}, {"X-Twice", "2"}}));

    // Builds new parameters for each request: the form is held by a unique_ptr, so a Params object
    // cannot simply be copied.
    const auto formParams = [] {
        HttpSession::Params params;
        params.path = "f";
        params.form = std::make_unique<Poco::Net::HTMLForm>();
        params.form->set("a", "1");
        params.form->set("b", "two");
        return params;
    };
    HttpSession::Params get = formParams();
    const auto query = rig.Request(*session, "GET", get);
    ASSERT_FALSE(query.error) << ExceptionToString(query.error);
    EXPECT_EQ(Member(query.value, "target"), "/base/f?a=1&b=two");
    EXPECT_EQ(Member(query.value, "body"), "");

    HttpSession::Params post = formParams();
    const auto posted = rig.Request(*session, "POST", post);
    ASSERT_FALSE(posted.error) << ExceptionToString(posted.error);
    EXPECT_EQ(Member(posted.value, "target"), "/base/f");
    EXPECT_EQ(Member(posted.value, "body"), "a=1&b=two");
    // The length of "a=1&b=two", the encoded form.
    EXPECT_EQ(EchoedHeader(posted.value, "Content-Length"), "9");
    EXPECT_EQ(EchoedHeader(posted.value, "Content-Type"), "application/x-www-form-urlencoded");

    HttpSession::Params withBody = formParams();
    // With both a body and a form present, the body is what gets sent; the length checked below is
    // the 7 bytes of this JSON text.
    withBody.body = "{\"k\":1}";
    const auto own = rig.Request(*session, "PUT", withBody);
    ASSERT_FALSE(own.error) << ExceptionToString(own.error);
    EXPECT_EQ(Member(own.value, "body"), "{\"k\":1}");
    EXPECT_EQ(EchoedHeader(own.value, "Content-Length"), "7");

    HttpSession::Params once;
    once.path = "b";
    once.body = "payload";
    const auto first = rig.Request(*session, "POST", once);
    ASSERT_FALSE(first.error) << ExceptionToString(first.error);
    EXPECT_EQ(Member(first.value, "body"), "payload");
    // Sending takes the text out of the caller's parameters. The optional still holds a value, now
    // an empty string, so the second POST with the same parameters goes out with an empty body.
    ASSERT_TRUE(once.body.has_value());
    EXPECT_EQ(*once.body, "");
    const auto second = rig.Request(*session, "POST", once);
    ASSERT_FALSE(second.error) << ExceptionToString(second.error);
    EXPECT_EQ(Member(second.value, "body"), "");
}

// The record of a failed exchange keeps every answer header but "Authorization" (exactly that
// spelling); the message shows none of the credentials.
TEST_F(HttpSessionTest, ExceptionLeavesOutTheAuthorizationHeader)
{
    FaultServer server([](const FaultRequest&) {
        // The two spellings are separate header lines with different values, so the checks below
        // can tell which of them was left out and from where.
        return FaultReply::Status(401, "denied",
                                  "Authorization: Bearer secret-a\r\n"
                                  "authorization: Bearer secret-b\r\n"
                                  "X-Request-Id: r1\r\n");
    });
    auto session = rig.MakeSession(server.Url() + "/api");
    const auto outcome = rig.Get(*session, "x?q=1");
    try
    {
        outcome.Rethrow();
    }
    catch (const HttpException& error)
    {
        // The "?" belongs to the relative path and is escaped as %3F, so it does not start a
        // query.
        EXPECT_EQ(error.GetUrl(), "127.0.0.1:" + std::to_string(server.Port()) + "/api/x%3Fq=1");
        EXPECT_EQ(error.GetCode(), 401);
        EXPECT_EQ(error.GetBody(), "denied");
        bool lowerCaseKept = false;
        for (const auto& [name, value] : error.GetHeaders())
        {
            EXPECT_NE(name, "Authorization");
            // Kept true once found, whatever headers follow. The differently spelled header stays
            // in the record, although the message below must not show its value.
            lowerCaseKept =
                lowerCaseKept || (name == "authorization" && value == "Bearer secret-b");
        }
        EXPECT_TRUE(lowerCaseKept);
        const std::string message = error.what();
        EXPECT_NE(message.find("X-Request-Id:r1;"), std::string::npos) << message;
        EXPECT_EQ(message.find("secret-a"), std::string::npos) << message;
        EXPECT_EQ(message.find("secret-b"), std::string::npos) << message;
    }
}

// Failures of every kind are counted and rethrown, and the session stays usable: a body that is
// not JSON, then a good answer.
TEST_F(HttpSessionTest, CountersAndTheParserFailure)
{
    // Atomic because the server's handler reads it on another thread while the test changes it.
    std::atomic<bool> broken{true};
    FaultServer server([&](const FaultRequest&) {
        return FaultReply::Status(200, broken ? "not json" : "[1,2]");
    });
    auto session = rig.MakeSession(server.Url());
    LogCapture capture("HttpSession", LogLevel::Debug);
    const auto bad = rig.Get(*session, "a");
    // The status was 200, so this failure is the parser's own exception and not an HttpException.
    EXPECT_THROW(bad.Rethrow(), Poco::JSON::JSONException);
    EXPECT_TRUE(
        capture.Contains(LogLevel::Debug, "Http GET request to " + server.Url() + " failed: "));
    broken = false;
    const auto good = rig.Get(*session, "a");
    ASSERT_FALSE(good.error) << ExceptionToString(good.error);
    EXPECT_EQ(good.value.extract<Poco::JSON::Array::Ptr>()->size(), 2u);

    EXPECT_EQ(rig.stats.pending, 0);
    // A failed request counts as finished too: two finished, one of them failed, none pending.
    EXPECT_EQ(rig.stats.finished, 2);
    EXPECT_EQ(rig.stats.failed, 1);
    EXPECT_GT(rig.stats.requestTimeUs, 0);
    // The wait in the queue may be shorter than a microsecond and so be counted as 0, while an
    // exchange over a socket takes measurable time.
    EXPECT_GE(rig.stats.queueTimeUs, 0);
}

// A request that waited more than 45 seconds behind a blocked pool thread fails unsent; one
// that waited exactly 45 seconds runs. The clock reads the posting time, releases the blocked
// thread, and from then on reads the posting time plus the wait.
TEST_F(HttpSessionTest, QueueLimitOfFortyFiveSeconds)
{
    FaultServer server([](const FaultRequest&) { return FaultReply::Status(200, "{}"); });
    // The limit itself, then one microsecond above it.
    for (const std::int64_t waitUs : {45'000'000LL, 45'000'001LL})
    {
        SCOPED_TRACE(waitUs);
        const auto start = std::chrono::steady_clock::now();
        std::atomic<std::int64_t> nowUs{0};
        std::promise<void> queued;
        std::atomic<int> reads{0};
        auto clock = [&] {
            const auto now = start + std::chrono::microseconds(nowUs.load());
            // The value of now was calculated before this change, so the first read still returns
            // the posting time and every later one returns it plus waitUs. Releasing the pool only
            // here ensures that the request was timed before it could start.
            if (reads++ == 0)
            {
                nowUs = waitUs;
                queued.set_value();
            }
            return now;
        };
        // Has to be posted before the request, so that the request queues behind it. It waits
        // until the clock's first read fulfils the promise.
        boost::asio::post(rig.pool.GetIoContext(),
                          [released = queued.get_future().share()] { released.wait(); });
        // Both rounds use the same rig, and the checks below expect the counts of one request.
        rig.stats = {};
        const std::size_t before = server.Requests().size();
        auto session = rig.MakeSession(server.Url(), nullptr, clock);
        LogCapture capture("HttpSession", LogLevel::Warning);
        const auto outcome = rig.Get(*session, "q");
        EXPECT_EQ(rig.stats.queueTimeUs, waitUs);
        EXPECT_EQ(rig.stats.finished, 1);
        if (waitUs == 45'000'000)
        {
            EXPECT_FALSE(outcome.error) << ExceptionToString(outcome.error);
            EXPECT_EQ(server.Requests().size(), before + 1);
            // A wait of exactly 45 seconds is within the limit and not worth a warning.
            EXPECT_TRUE(capture.GetRecords().empty());
            continue;
        }
        EXPECT_EQ(ThrownMessage<TimeoutException>([&] { outcome.Rethrow(); }),
                  "Request could not be processed in a timely manner");
        EXPECT_EQ(
            capture.Count(LogLevel::Warning, "Failing http request after 45 seconds in queue"), 1u);
        // The request was given up before anything was sent, which is also why its request time
        // stays 0.
        EXPECT_EQ(server.Requests().size(), before);
        EXPECT_EQ(rig.stats.failed, 1);
        EXPECT_EQ(rig.stats.requestTimeUs, 0);
    }
}

// Without the caller's context an HTTPS session uses the process's default one, which trusts
// the system's anchors alone and has no handler that could accept the test CA's certificate.
TEST_F(HttpSessionTest, DefaultContextRefusesAnUnknownCertificate)
{
    TestTls tls;
    WebServiceStandInPeer service(tls.server);
    // No context is passed here, unlike in the other HTTPS tests, which hand over the one that
    // accepts the test certificate.
    auto session = rig.MakeSession(service.Url() + "/api/v2");
    EXPECT_THROW(rig.Get(*session, "status/200/body").Rethrow(), Poco::Net::SSLException);
    EXPECT_EQ(rig.stats.failed, 1);
}

// Through tinyproxy, over HTTP and HTTPS (the library's CONNECT tunnel), with and without Basic
// credentials; wrong credentials fail as the proxy's refusal (tinyproxy answers 401); clearing
// the proxy goes direct.
TEST_F(HttpSessionTest, ThroughTinyproxy)
{
    TestTls tls;
    for (const bool secure : {false, true})
    {
        WebServiceStandInPeer service(secure ? std::optional(tls.server) : std::nullopt);
        for (const bool credentials : {false, true})
        {
            SCOPED_TRACE(service.Url() + (credentials ? " with credentials" : ""));
            // An empty user name and password make a proxy that asks for no credentials.
            TinyproxyPeer proxy(credentials ? "user" : "", credentials ? "secret" : "");
            const std::string address = "127.0.0.1:" + std::to_string(proxy.Port());
            auto session =
                rig.MakeSession(service.Url() + "/api/v2", secure ? tls.context : nullptr);
            session->SetProxy(
                TcpProxyConfig(credentials ? "http://user:secret@" + address : address, ""));
            const auto outcome = rig.Get(*session, "echo-path/via");
            ASSERT_FALSE(outcome.error) << ExceptionToString(outcome.error);
            EXPECT_EQ(Member(outcome.value, "target"), "/api/v2/echo-path/via");
            // The proxy's log shows that the request really took this route: HTTPS opens a tunnel
            // with CONNECT, while plain HTTP sends the GET to the proxy itself.
            EXPECT_NE(proxy.Log().find(secure ? "CONNECT" : "GET"), std::string::npos)
                << proxy.Log();

            if (credentials)
            {
                // A session of its own, so the working session keeps its proxy setting and its
                // open connection for the direct request further down.
                auto refused =
                    rig.MakeSession(service.Url() + "/api/v2", secure ? tls.context : nullptr);
                refused->SetProxy(TcpProxyConfig("http://user:wrong@" + address, ""));
                const auto failure = rig.Get(*refused, "echo-path/via");
                // Over HTTPS the refusal hits the CONNECT, before there is any exchange with the
                // service, and surfaces as the library's exception. Over plain HTTP the proxy
                // answers the GET itself, so its 401 looks like any other failed status.
                if (secure)
                {
                    try
                    {
                        failure.Rethrow();
                    }
                    catch (const Poco::Net::HTTPException& error)
                    {
                        EXPECT_EQ(error.message(), "Cannot establish proxy connection: "
                                                   "Unauthorized");
                    }
                }
                else
                {
                    try
                    {
                        failure.Rethrow();
                    }
                    catch (const HttpException& error)
                    {
                        EXPECT_EQ(error.GetCode(), 401);
                    }
                }
            }

            // The connection kept alive through the proxy is not the route any more.
            session->SetProxy(TcpProxyConfig());
            const auto direct = rig.Get(*session, "echo-path/direct");
            ASSERT_FALSE(direct.error) << ExceptionToString(direct.error);
            EXPECT_EQ(Member(direct.value, "target"), "/api/v2/echo-path/direct");
            // The last part of the path differs from that of the first request, so its absence
            // from the log means that no direct request line reached the proxy.
            EXPECT_EQ(proxy.Log().find("direct"), std::string::npos) << proxy.Log();
        }
    }
}

// An actor stopped in the middle of a request leaves the exchange to finish on the pool with
// what the request owns: the session and the caller's parameters may be gone by then.
TEST_F(HttpSessionTest, ActorStoppedMidRequestLeavesThePoolNothingDangling)
{
    // Holds the server's answer back until the test has stopped the actor and destroyed the
    // session.
    std::promise<void> answer;
    // A shared_future can be waited on more than once, so the handler may run for any number of
    // requests.
    std::shared_future<void> released = answer.get_future().share();
    std::atomic<int> received{0};
    FaultServer server([&](const FaultRequest&) {
        ++received;
        released.wait();
        return FaultReply::Status(200, "{}");
    });
    auto session = rig.MakeSession(server.Url());
    std::exception_ptr error;
    std::future<void> done =
        ActorsTest::SendCall(0, rig.rig.actor, &AwaitRunner::RunBody, std::function<void()>([&] {
                                 HttpSession::Params params;
                                 params.path = "slow";
                                 params.body = "payload";
                                 try
                                 {
                                     // The parameters live on this lambda's stack and are passed
                                     // by pointer; they are gone as soon as the stop unwinds the
                                     // call.
                                     session->HttpRequest("POST", &params);
                                 }
                                 catch (...)
                                 {
                                     error = std::current_exception();
                                 }
                             }));
    // Uses real time, because the request passes through a real thread pool and socket that the
    // test system's clock does not control. The loop keeps running the actor system until the
    // server has the request.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received == 0 && std::chrono::steady_clock::now() < deadline)
    {
        rig.rig.system.RunUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(received, 1);
    // Must come after the server has the request and before it answers. The waiting HttpRequest
    // call then ends with an ActorStoppedException, which the body above stores in error.
    rig.rig.system.StopActor(rig.rig.actor, 5);
    EXPECT_THROW(std::rethrow_exception(error), ActorStoppedException);
    // The counters are settled by the stop, although the exchange itself is still waiting on the
    // pool.
    EXPECT_EQ(rig.stats.pending, 0);
    EXPECT_EQ(rig.stats.failed, 1);
    // Destroyed while the exchange still runs, so whatever the pool does from here on can use only
    // what the request itself owns.
    session.reset();

    // Lets the server answer, and the exchange finishes with neither caller nor session left.
    answer.set_value();
    std::promise<void> drained;
    // Queued behind the exchange on the pool, so its completion shows that the pool got through
    // it. The wait is limited to 10 seconds so that a stuck pool fails the test instead of hanging
    // it.
    boost::asio::post(rig.pool.GetIoContext(), [&] { drained.set_value(); });
    EXPECT_EQ(drained.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}
