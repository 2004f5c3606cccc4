/*
 * Tests how the telemetry actor batches events, posts them, retries and stops, with the network
 * replaced by a script. An event given to Send goes to the actor, which asks the headers actor for
 * a token and calls the fetcher; ScriptedFetcher records the request in the shared FetcherScript
 * and ends it with the next scripted outcome. The tests then compare the recorded requests, the
 * captured log and the number of pending delayed messages. Parameters have to be set before Start,
 * and Start has to come before the first Send. Delays pass when a test calls AdvanceTime, so no
 * test sleeps.
 */
#include "Telemetry/TelemetryActor.h"

#include "Actors/LifecycleMessages.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "FileSystem/Common/Utils/WebServiceFetcherBase.h"
#include "FileSystem/Common/Utils/WebServiceHeaders.h"
#include "Platform/Unix/MachineInfo.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <regex>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace TelemetryActorTestLocal {
namespace {

// What the scripted fetcher does with one request.
enum class Outcome
{
    Ok,
    Fail,  // an ordinary failure
    NoUrl, // the fetcher has no web-service address
};

// One request as the fetcher got it, noted before its outcome is applied, so failed attempts are
// in the list too.
struct Posted
{
    std::string method;
    std::string path;
    std::string body;
    std::string token;
};

// The fetcher's script and what it received; shared with the test.
struct FetcherScript
{
    // Taken from the front, one for each request; once it is empty, requests succeed.
    std::deque<Outcome> outcomes;
    std::vector<Posted> posted;
};

// Implements the one fetch method that these tests expect the actor to use; the others throw. The
// script is shared, so the test can read it while the actor system owns the fetcher.
class ScriptedFetcher : public CallableActor<WebServiceFetcherBase>
{
public:
    explicit ScriptedFetcher(std::shared_ptr<FetcherScript> script)
        : script(std::move(script))
    {}

    void SetUrl(const std::string&) override {}
    std::string GetUrl() const override { return "https://127.0.0.1"; }
    Poco::JSON::Object::Ptr Fetch(const FetchParams&) const override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    Poco::JSON::Array::Ptr FetchArray(const FetchParams&) const override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    void FetchNoContent(const FetchParams& params) const override
    {
        // A missing token gets a text of its own, so that it cannot pass for an empty one; a
        // missing body becomes an empty text.
        script->posted.push_back({params.method, params.path, params.body.value_or(""),
                                  params.token ? std::string(*params.token) : "<none>"});
        const Outcome outcome = script->outcomes.empty() ? Outcome::Ok : script->outcomes.front();
        // The outcome was copied above, so the entry can go before a throw leaves the method;
        // otherwise the next request would meet the same failure again.
        if (!script->outcomes.empty())
        {
            script->outcomes.pop_front();
        }
        if (outcome == Outcome::Fail)
        {
            THROW_EXCEPTION(IoException("connection refused"));
        }
        if (outcome == Outcome::NoUrl)
        {
            THROW_EXCEPTION(WebServiceNotAvailableException("No web-service address."));
        }
    }

private:
    std::shared_ptr<FetcherScript> script;
};

class FixedHeaders : public CallableActor<WebServiceHeaders>
{
public:
    SecureString GetAuthorizationToken() override { return SecureString("bearer-1"); }
    std::optional<std::string> GetCertificate() const override { return std::nullopt; }
};

// The headers actor as the telemetry actor sees it, with the lifecycle state the test chooses.
class StateGate : public ActorRefBase
{
public:
    explicit StateGate(ActorRef inner)
        : inner(std::move(inner))
    {}
    // Messages pass whatever the state says; just the reported state is the test's choice, so the
    // actor behind it keeps running and can hand out the token as soon as it is asked.
    void Tell(std::unique_ptr<Message> message, ActorHostBase* sender) override
    {
        inner->Tell(std::move(message), sender);
    }
    std::string GetName() const override { return inner->GetName(); }
    ActorState GetState() const override { return state.load(); }

    std::atomic<ActorState> state{ActorState::Running};

private:
    ActorRef inner;
};

// The tests use the count of the keys; their order is checked on the raw text, because parsing
// does not have to keep it.
std::vector<std::string> KeysOf(const Poco::JSON::Object& object)
{
    std::vector<std::string> keys;
    for (const auto& entry : object)
    {
        keys.push_back(entry.first);
    }
    return keys;
}

// The event names of a posted body, in order.
std::vector<std::string> EventNames(const Posted& posted)
{
    Poco::JSON::Parser parser;
    const auto body = parser.parse(posted.body).extract<Poco::JSON::Object::Ptr>();
    std::vector<std::string> names;
    const Poco::JSON::Array::Ptr events = body->getArray("events");
    for (std::size_t i = 0; i < events->size(); ++i)
    {
        names.push_back(
            events->getObject(static_cast<unsigned int>(i))->getValue<std::string>("eventName"));
    }
    return names;
}

// The positions of the keys in the text, which must come in this order.
void ExpectKeysInOrder(const std::string& text, const std::vector<std::string>& keys)
{
    // Each search starts at the previous hit. In {"a":1,"b":2} the order a, b is found at 1 and 7,
    // while b, a fails, as no "a" follows position 7. The ASSERT leaves this helper, not the
    // calling test.
    std::size_t last = 0;
    for (const std::string& key : keys)
    {
        const std::size_t at = text.find("\"" + key + "\":", last);
        ASSERT_NE(at, std::string::npos) << key << " missing or out of order in " << text;
        last = at;
    }
}

// Sixteen consecutive bytes, so a swapped or shifted byte shows in the text: 0x10 gives
// 10111213-1415-1617-1819-1a1b1c1d1e1f.
boost::uuids::uuid Uuid(std::uint8_t first)
{
    boost::uuids::uuid id{};
    for (std::size_t i = 0; i < id.size(); ++i)
    {
        id.data[i] = static_cast<std::uint8_t>(first + i);
    }
    return id;
}

// Makes the helper actors and fills the parameters but leaves the telemetry actor to Start, so
// that a test can change the parameters first.
class TelemetryActorTest : public ::testing::Test
{
protected:
    TelemetryActorTest()
    {
        const ActorRef headersActor =
            system.CreateActorOf(system.GetDefaultDispatcher(), "ClientWebServiceHeaders",
                                 [] { return std::make_unique<FixedHeaders>(); });
        headers = std::make_shared<StateGate>(headersActor);
        fetcher =
            system.CreateActorOf(system.GetDefaultDispatcher(), "WebServiceFetcherActor",
                                 [this] { return std::make_unique<ScriptedFetcher>(script); });
        params.headers = headers;
        params.fetcher = fetcher;
        params.component = "Daemon";
        params.nodeId = 7;
        params.filespaceId = Uuid(0xa0);
        params.componentVersion = "3.7.8299";
        system.RunUntilIdle();
    }

    // Changes to params after this do not reach the actor, which the first test relies on when it
    // resets userId.
    void Start()
    {
        telemetry = system.CreateActorOf(system.GetDefaultDispatcher(), "TelemetryActor", [this] {
            return std::make_unique<TelemetryActor>(params);
        });
        system.RunUntilIdle();
    }

    // Sends the event as the components do (without waiting) and runs the actors.
    void Send(const std::string& name, Poco::JSON::Object::Ptr customData = nullptr,
              std::optional<std::string> source = std::nullopt)
    {
        ActorsTest::SendCall(0, telemetry, &TelemetryActorBase::SendEvent, name, customData,
                             source);
        system.RunUntilIdle();
    }

    TestActorSystem system;
    std::shared_ptr<FetcherScript> script = std::make_shared<FetcherScript>();
    std::shared_ptr<StateGate> headers;
    ActorRef fetcher;
    TelemetryActorParams params;
    ActorRef telemetry;
};

// The body's keys in byte order, each record's in the order of the table, optional keys left
// out when not given; the token of the headers actor goes with the POST.
TEST_F(TelemetryActorTest, RecordsAndBodyKeepTheirKeyOrders)
{
    params.userId = Uuid(0x10);
    params.serviceAccountId = Uuid(0x20);
    params.workspaceId = "ws-1";
    Start();
    Poco::JSON::Object::Ptr custom = new Poco::JSON::Object;
    custom->set("size", 42);
    Send("CacheSizeChanged", custom, std::string("rest"));
    ASSERT_EQ(script->posted.size(), 1u);
    const Posted& full = script->posted[0];
    EXPECT_EQ(full.method, "POST");
    EXPECT_EQ(full.path, "telemetry/events");
    EXPECT_EQ(full.token, "bearer-1");
    EXPECT_EQ(full.body.find('\n'), std::string::npos);
    // rfind from position 0 can match just at the start, so this is a prefix check.
    EXPECT_EQ(full.body.rfind("{\"clientUploadTime\":\"", 0), 0u);
    ExpectKeysInOrder(full.body, {"clientUploadTime", "events", "eventName", "userId",
                                  "serviceAccountId", "filespaceId", "workspaceId", "platform",
                                  "platformVersion", "component", "componentVersion",
                                  "clientEventTime", "nodeId", "daemonEventSource", "customData"});

    Poco::JSON::Parser parser;
    const auto body = parser.parse(full.body).extract<Poco::JSON::Object::Ptr>();
    const auto event = body->getArray("events")->getObject(0);
    EXPECT_EQ(event->getValue<std::string>("userId"), "10111213-1415-1617-1819-1a1b1c1d1e1f");
    EXPECT_EQ(event->getValue<std::string>("filespaceId"), "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
    EXPECT_EQ(event->getValue<std::string>("platform"), "Linux");
    EXPECT_EQ(event->getValue<std::string>("platformVersion"), GetMacOsVersion());
    EXPECT_EQ(event->getValue<std::string>("nodeId"), "7");
    EXPECT_EQ(event->getObject("customData")->getValue<int>("size"), 42);
    // Three digits of milliseconds, then Z or an offset such as +02:00; regex_match has to cover
    // the whole text.
    const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d))");
    EXPECT_TRUE(std::regex_match(event->getValue<std::string>("clientEventTime"), stamp));
    EXPECT_TRUE(std::regex_match(body->getValue<std::string>("clientUploadTime"), stamp));

    params.userId.reset();
    Send("FilespaceConnected");
    ASSERT_EQ(script->posted.size(), 2u);
    const auto bare = parser.parse(script->posted[1].body)
                          .extract<Poco::JSON::Object::Ptr>()
                          ->getArray("events")
                          ->getObject(0);
    // A full record has 13 keys, from eventName to customData; without the source and the custom
    // data 11 are left. userId still counts among them, as the actor keeps the value it was
    // started with.
    EXPECT_EQ(KeysOf(*bare).size(), 13u - 2u) << "no source, no custom data";
    EXPECT_FALSE(bare->has("daemonEventSource"));
    EXPECT_FALSE(bare->has("customData"));
}

TEST_F(TelemetryActorTest, WithoutUserOrServiceAccountNeitherKeyIsWritten)
{
    Start();
    Send("FilespaceConnected");
    ASSERT_EQ(script->posted.size(), 1u);
    EXPECT_EQ(script->posted[0].body.find("userId"), std::string::npos);
    EXPECT_EQ(script->posted[0].body.find("serviceAccountId"), std::string::npos);
    EXPECT_EQ(script->posted[0].body.find("workspaceId"), std::string::npos);
    EXPECT_NE(script->posted[0].body.find("\"filespaceId\""), std::string::npos);
}

// While the headers actor is neither starting nor running nothing is posted; the next flush
// takes the waiting events along, older first.
TEST_F(TelemetryActorTest, EventsWaitWhileTheHeadersActorIsNotRunning)
{
    Start();
    // One event for each of the three states, so three wait; the post at the end must hold 3 + 1 =
    // 4 names.
    for (const ActorState state : {ActorState::Initial, ActorState::Stopping, ActorState::Stopped})
    {
        headers->state = state;
        Send("Early");
    }
    EXPECT_TRUE(script->posted.empty());
    headers->state = ActorState::Starting;
    Send("Late");
    ASSERT_EQ(script->posted.size(), 1u);
    EXPECT_EQ(EventNames(script->posted[0]),
              (std::vector<std::string>{"Early", "Early", "Early", "Late"}));
}

// Six attempts with growing delays between them, then the batch waits behind the newer events;
// the next flush posts both.
TEST_F(TelemetryActorTest, FailedBatchIsRetriedWithBackOffThenRequeued)
{
    Start();
    // One failure for each of the six attempts. A seventh attempt would succeed and show as a
    // seventh post.
    script->outcomes.assign(6, Outcome::Fail);
    LogCapture capture;
    Send("First");
    for (int i = 0; i < 5; ++i)
    {
        // As long as the upper bound of the longest delay (2 * 8000 ms), so each step is enough
        // for one retry: 1 attempt at once and 5 more here make 6.
        system.AdvanceTime(16000);
    }
    ASSERT_EQ(script->posted.size(), 6u);
    std::vector<std::int64_t> delays;
    const std::regex retry(R"(Retrying after (\d+)ms\.)");
    std::size_t warnings = 0;
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        std::smatch match;
        if (record.level == LogLevel::Info && std::regex_match(record.text, match, retry))
        {
            delays.push_back(std::stoll(match[1]));
        }
        warnings += record.level == LogLevel::Warning &&
                    record.text.find("Failed to flush telemetry: ") == 0;
    }
    // Six failures give six warnings but five delays, because the last failure schedules no retry.
    EXPECT_EQ(warnings, 6u);
    ASSERT_EQ(delays.size(), 5u);
    for (std::size_t i = 0; i < delays.size(); ++i)
    {
        SCOPED_TRACE(i);
        // Doubles with each retry: 500, 1000, 2000, 4000, 8000. The delay itself lies from this
        // value up to just below its double, so the first is 500 to 999 ms and the last 8000 to
        // 15999 ms.
        const std::int64_t least = 500LL << i;
        EXPECT_GE(delays[i], least);
        EXPECT_LT(delays[i], 2 * least);
    }
    for (const Posted& attempt : script->posted)
    {
        EXPECT_EQ(EventNames(attempt), std::vector<std::string>{"First"});
    }

    Send("Second");
    ASSERT_EQ(script->posted.size(), 7u);
    EXPECT_EQ(EventNames(script->posted[6]), (std::vector<std::string>{"First", "Second"}))
        << "requeued behind what was pending, which was nothing";
    EXPECT_EQ(system.PendingDelayedCount(), 0u);
}

// A helper that is gone is an ordinary failure while this actor runs; while it stops the batch is
// dropped without a word, as its helpers are stopping too.
TEST_F(TelemetryActorTest, StoppedFetcherIsRetriedWhileRunningAndDroppedAtStop)
{
    Start();
    system.StopActor(fetcher, 30);
    {
        // The block ends this capture before the next one starts, so the check on the stop does
        // not see these warnings.
        LogCapture capture;
        Send("Orphan");
        for (int i = 0; i < 5; ++i)
        {
            system.AdvanceTime(16000);
        }
        std::size_t warnings = 0;
        for (const LogCapture::Record& record : capture.GetRecords())
        {
            warnings += record.level == LogLevel::Warning &&
                        record.text.rfind("Failed to flush telemetry: ", 0) == 0;
        }
        EXPECT_EQ(warnings, 6u);
    }
    LogCapture capture;
    system.StopActor(telemetry, 30);
    EXPECT_EQ(telemetry->GetState(), ActorState::Stopped);
    EXPECT_FALSE(capture.Contains(LogLevel::Warning, "Failed to flush telemetry"));
    EXPECT_EQ(system.PendingDelayedCount(), 0u);
}

// Without a web-service address the batch is dropped after one warning and never retried.
TEST_F(TelemetryActorTest, MissingAddressDropsTheBatch)
{
    Start();
    script->outcomes.push_back(Outcome::NoUrl);
    LogCapture capture;
    Send("Lost");
    std::size_t warnings = 0;
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        warnings += record.level == LogLevel::Warning &&
                    record.text.rfind("Failed to flush telemetry: ", 0) == 0;
    }
    EXPECT_EQ(warnings, 1u);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "No web-service address."));
    EXPECT_EQ(system.PendingDelayedCount(), 0u);
    // A batch put back into the queue would travel with this event; the post holds Kept alone, so
    // Lost is gone. The size is 2 because the failed request was recorded as well.
    Send("Kept");
    ASSERT_EQ(script->posted.size(), 2u);
    EXPECT_EQ(EventNames(script->posted[1]), std::vector<std::string>{"Kept"});
}

// The stop posts what is pending once before it completes.
TEST_F(TelemetryActorTest, StopFlushesThePendingEventsOnce)
{
    Start();
    headers->state = ActorState::Initial;
    Send("A");
    Send("B");
    // The change of state triggers no flush by itself: both events are still waiting when the stop
    // comes.
    headers->state = ActorState::Running;
    system.StopActor(telemetry, 30);
    ASSERT_EQ(script->posted.size(), 1u);
    EXPECT_EQ(EventNames(script->posted[0]), (std::vector<std::string>{"A", "B"}));
}

// A stop while a flush sleeps between attempts waits for that flush to end.
TEST_F(TelemetryActorTest, StopWaitsForASleepingFlush)
{
    Start();
    script->outcomes.push_back(Outcome::Fail);
    Send("Retried");
    ASSERT_EQ(script->posted.size(), 1u);
    // Sent directly and not through StopActor, so that the test can look at the actor while the
    // stop is still waiting.
    telemetry->Tell(std::make_unique<StopMessage>(), nullptr);
    system.RunUntilIdle();
    EXPECT_NE(telemetry->GetState(), ActorState::Stopped);
    // The first delay is below 1000 ms, so this step ends the sleep; the second attempt succeeds,
    // as the script held one failure.
    system.AdvanceTime(1000);
    EXPECT_EQ(telemetry->GetState(), ActorState::Stopped);
    ASSERT_EQ(script->posted.size(), 2u);
    EXPECT_EQ(EventNames(script->posted[1]), std::vector<std::string>{"Retried"});
}

} // namespace
} // namespace TelemetryActorTestLocal
