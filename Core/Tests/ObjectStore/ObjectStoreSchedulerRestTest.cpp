// The route "objectstore" on the real REST service over loopback. In front of a recording
// scheduler: every key of "info" and "perf" reads its own field, and the "config" walk sends
// exactly the calls its parameters ask for, in order. In front of the real scheduler: "down" and
// "up" switch the store, the retry time and the limits change or fail with the scheduler's own
// errors, and requests that are refused change nothing.

#include "ObjectStore/ObjectStoreScheduler/ObjectStoreSchedulerRest.h"

#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreSchedulerBase.h"
#include "ObjectStore/SchedulerTestRig.h"
#include "Rest/RestTestClient.h"
#include "Rest/RestfulService.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace ObjectStoreSchedulerRestTestLocal {
namespace {

// Compared with the whole reply body wherever a query value fails to convert. Refusals by the
// scheduler itself carry other texts, so this string tells the two kinds of 400 apart.
const char* const BadCast =
    "bad lexical cast: source type value could not be interpreted as target";

// Needs a started service: the fixtures ask for port 0, so the real port is known only once the
// socket is bound. Cutting after the last colon skips the one behind a scheme, so an endpoint
// ending in ":54321" gives 54321.
uint16_t PortOf(const RestfulService& service)
{
    const std::string endpoint = service.GetEndpoints().front();
    return static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
}

// An absent value becomes "-", which keeps "not given" distinct from a given 0. Stream formatting
// drops trailing zeros, so a factor of 2.0 reads "2" and 0.25 reads "0.25", as the expected calls
// spell them.
template <typename T>
std::string Text(const std::optional<T>& value)
{
    if (!value)
    {
        return "-";
    }
    std::ostringstream text;
    text << *value;
    return text.str();
}

// Puts the kind and all three optional values in one string, so comparing lists of strings checks
// target, values and order together. A GET change of the maximum to 2 alone gives "get max=2 add=-
// dec=-".
std::string Describe(const char* kind, const ObjectStoreSchedulerConfig& config)
{
    return std::string(kind) + " max=" + Text(config.maxRequests) +
           " add=" + Text(config.increaseAddend) + " dec=" + Text(config.decreaseFactor);
}

// What the recording scheduler was asked, shared with the test thread.
struct Calls
{
    // Runs on the scheduler's dispatcher threads while the test thread may be in Take, hence the
    // lock.
    void Add(std::string call)
    {
        std::lock_guard lock(mutex);
        list.push_back(std::move(call));
    }
    // Hands over the list and leaves it empty under one lock, so each check sees only the calls
    // made since the previous one.
    std::vector<std::string> Take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(list, {});
    }

    std::mutex mutex;
    std::vector<std::string> list;
};

// Distinct values for every field the route shows, so a key that reads the wrong field shows.
ObjectStorePerformance DistinctPerformance()
{
    ObjectStorePerformance performance;
    std::uint64_t next = 1;
    // The order of kinds and of the fields below fixes the numbers the "perf" test expects: six
    // per kind, 1 to 24. The failed PUT count, for example, is fourth in the second group, 6 + 4 =
    // 10.
    for (OperationStats* stats : {&performance.getStats, &performance.putStats,
                                  &performance.deleteStats, &performance.listStats})
    {
        for (std::uint64_t* field :
             {&stats->activeRequests, &stats->scheduledRequests, &stats->succeededRequests,
              &stats->failedRequests, &stats->canceledRequests, &stats->totalTime})
        {
            *field = next++;
        }
    }
    // Continues the count, so these three become 25, 26 and 27.
    performance.totalGetBytes = next++;
    performance.totalPutBytes = next++;
    performance.totalListEntries = next++;
    // Band i of kind k (GET 0 .. LIST 3) counts 100 * (k + 1) + i.
    std::uint64_t kind = 1;
    // The bases lie 100 apart, more than the 15 bands the test expects, so no two bands share a
    // count and none equals a counter from 1 to 27. Band 3 of PUT holds 203.
    for (OperationStats* stats : {&performance.getStats, &performance.putStats,
                                  &performance.deleteStats, &performance.listStats})
    {
        for (std::size_t band = 0; band < stats->latencies.GetBandCount(); ++band)
        {
            stats->latencies.AddToBand(band, 100 * kind + band);
        }
        ++kind;
    }
    return performance;
}

// Stands in for the scheduler behind the route: it notes each call and returns at once with fixed
// data. It changes no state of its own, so one test case cannot influence the answers of the next.
class RecordingScheduler : public CallableActor<ObjectStoreSchedulerBase>
{
public:
    explicit RecordingScheduler(std::shared_ptr<Calls> calls)
        : calls(std::move(calls))
    {}

    void Ping() override { calls->Add("Ping"); }
    void CheckConnectionState() override { calls->Add("CheckConnectionState"); }
    void ClockTick() override { calls->Add("ClockTick"); }
    // Can record although it is const, because the list is reached through a pointer to a
    // non-const object.
    ObjectStorePerformance GetPerformance() const override
    {
        calls->Add("GetPerformance");
        return DistinctPerformance();
    }
    ObjectStoreInfo GetInfo() override
    {
        calls->Add("GetInfo");
        // All numbers differ, so a swapped field shows in the reply. The "info" test expects 17
        // and 23 as the rate limits and 2 and 3 as the latency thresholds; 64 and 32 must appear
        // under no key.
        return ObjectStoreInfo{true, 17, 23, 64, 32, 2, 3};
    }
    void SetGetLimiterConfig(ObjectStoreSchedulerConfig config) override
    {
        calls->Add(Describe("get", config));
    }
    void SetPutLimiterConfig(ObjectStoreSchedulerConfig config) override
    {
        calls->Add(Describe("put", config));
    }
    void SetMaxRetryTime(std::uint64_t milliseconds) override
    {
        calls->Add("retry " + std::to_string(milliseconds));
    }
    void Connect() override { calls->Add("Connect"); }
    void Disconnect() override { calls->Add("Disconnect"); }
    void TryReconfigureProxySettings() override { calls->Add("TryReconfigureProxySettings"); }
    void ScheduleProxyReconfiguration() override { calls->Add("ScheduleProxyReconfiguration"); }
    void ResetConnections() override { calls->Add("ResetConnections"); }

private:
    // Shared with the fixture, which reads the list from the test thread while the actor system
    // owns this object.
    std::shared_ptr<Calls> calls;
};

class SchedulerRestTest : public ::testing::Test
{
protected:
    SchedulerRestTest()
        : system(std::make_unique<ClientDispatcher>(2))
    {
        // The factory reads the member calls through this. That member has its initializer in the
        // class, so it is set before the constructor body runs.
        scheduler = system.CreateActorOf(system.GetDefaultDispatcher(), "ObjectScheduler", [this] {
            return std::make_unique<RecordingScheduler>(calls);
        });
        handler = std::make_shared<ObjectStoreSchedulerRest>(scheduler);
        // Registered before Start, so the route exists from the first request on.
        service.RegisterHandler("objectstore", handler);
        service.Start();
        port = PortOf(service);
    }

    ~SchedulerRestTest() override
    {
        // The service goes first, so no request is still being handed to the scheduler when its
        // actor stops.
        service.Stop();
        system.StopActor(scheduler, 30);
    }

    RestReply Send(const std::string& method, const std::string& uri)
    {
        return SendRest(service, port, method, uri);
    }

    ActorSystem system;
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    ActorRef scheduler;
    std::shared_ptr<ObjectStoreSchedulerRest> handler;
    // Port 0 lets the system pick a free port, so test runs side by side do not collide.
    RestfulService service{"127.0.0.1", 0, "SchedulerRestTest"};
    uint16_t port = 0;
};

} // namespace
} // namespace ObjectStoreSchedulerRestTestLocal

using namespace ObjectStoreSchedulerRestTestLocal;

TEST_F(SchedulerRestTest, InfoAnswersFiveKeysWithTheLevelsAsNumbers)
{
    const RestReply reply = Send("GET", "/objectstore/info");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The whole text is compared, which fixes key order, indentation and unquoted numbers as well
    // as the values.
    EXPECT_EQ(reply.body, "{\n"
                          "    \"accessible\": true,\n"
                          "    \"getLatencyThreshold\": 2,\n"
                          "    \"getRateLimit\": 17,\n"
                          "    \"putLatencyThreshold\": 3,\n"
                          "    \"putRateLimit\": 23\n"
                          "}");
    // One GetInfo serves all five keys, so they describe the same moment.
    EXPECT_EQ(calls->Take(), std::vector<std::string>{"GetInfo"});
}

TEST_F(SchedulerRestTest, PerfAnswersTwentyFiveCountersAndFourFifteenBandArrays)
{
    // The query names a counter with the value 0, yet the reply must still show 3 for it: "perf"
    // takes no notice of parameters.
    const RestReply reply = Send("GET", "/objectstore/perf?getObjectRequests=0");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Fields per kind: active, scheduled, requests, failed, canceled, total time; GET 1-6,
    // PUT 7-12, DELETE 13-18, LIST 19-24; then the GET bytes, PUT bytes and LIST entries.
    const std::vector<std::pair<std::string, std::uint64_t>> counters = {
        {"activeDeleteObjectRequests", 13},
        {"activeGetObjectRequests", 1},
        {"activeListObjectsRequests", 19},
        {"activePutObjectRequests", 7},
        {"canceledGetObjectRequests", 5},
        {"canceledPutObjectRequests", 11},
        {"deleteObjectRequests", 15},
        {"failedDeleteObjectRequests", 16},
        {"failedGetObjectRequests", 4},
        {"failedListObjectsRequests", 22},
        {"failedPutObjectRequests", 10},
        {"getObjectRequests", 3},
        {"listObjectsRequests", 21},
        {"putObjectRequests", 9},
        {"scheduledDeleteObjectRequests", 14},
        {"scheduledGetObjectRequests", 2},
        {"scheduledListObjectsRequests", 20},
        {"scheduledPutObjectRequests", 8},
        {"totalDeleteObjectTime", 18},
        {"totalGetBytes", 25},
        {"totalGetObjectTime", 6},
        {"totalListEntries", 27},
        {"totalListObjectsTime", 24},
        {"totalPutBytes", 26},
        {"totalPutObjectTime", 12},
    };
    // The second number is the count expected in band 0; band i must hold that base plus i.
    const std::vector<std::pair<std::string, std::uint64_t>> arrays = {{"deleteLatencies", 300},
                                                                       {"getLatencies", 100},
                                                                       {"listLatencies", 400},
                                                                       {"putLatencies", 200}};

    Poco::JSON::Object::Ptr document =
        Poco::JSON::Parser().parse(reply.body).extract<Poco::JSON::Object::Ptr>();
    // 25 counters and 4 arrays make 29 keys. The exact size catches an extra key, which the
    // lookups below would miss.
    EXPECT_EQ(document->size(), counters.size() + arrays.size());
    for (const auto& [key, value] : counters)
    {
        ASSERT_TRUE(document->has(key)) << key;
        // Checked separately because getValue converts, and would also accept a number sent as a
        // string.
        EXPECT_TRUE(document->get(key).isInteger()) << key;
        EXPECT_EQ(document->getValue<std::uint64_t>(key), value) << key;
    }
    for (const auto& [key, base] : arrays)
    {
        Poco::JSON::Array::Ptr counts = document->getArray(key);
        ASSERT_TRUE(counts) << key;
        ASSERT_EQ(counts->size(), 15u) << key;
        for (unsigned band = 0; band < counts->size(); ++band)
        {
            EXPECT_EQ(counts->getElement<std::uint64_t>(band), base + band) << key << band;
        }
    }
    // Keys in ascending byte order in the text itself, four spaces in.
    std::size_t last = 0;
    // The parsed object returns its names sorted, not in the order of the reply. Looking each one
    // up in the raw text and requiring rising positions is what proves the order there. The first
    // key's line break sits at position 1, just after the brace, so starting from 0 works.
    for (const std::string& key : document->getNames())
    {
        const std::size_t at = reply.body.find("\n    \"" + key + "\": ");
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }
}

// Pins down two timings. A retry time is sent as soon as the walk reaches it, while limiter values
// are gathered and sent after the walk, GET before PUT. A value that fails to convert therefore
// stops the limiter changes but not the retry times already sent.
TEST_F(SchedulerRestTest, ConfigSendsWhatItsParametersAskForInRequestOrder)
{
    struct Case
    {
        const char* query;
        std::vector<std::string> calls;
        int status;
    };
    // Names are case-sensitive and unknown ones are skipped. An addend or a factor alone sends
    // nothing; it takes both, or a maximum. For a repeated limiter name the last value counts: 3
    // then 8 sends 8. Integers convert as 32-bit unsigned, so -1 wraps to 4294967295 and
    // 4294967296 fails, for the retry time too, although the scheduler takes 64 bits. %2B decodes
    // to a plus sign, which is accepted; %20 gives a leading space, which is not.
    const Case cases[] = {
        {"", {}, 200},
        {"?other=1&MaxRetryTime=5&GetMaxRequests=3", {}, 200},
        {"?maxRetryTime=100&maxRetryTime=250", {"retry 100", "retry 250"}, 200},
        {"?getCongestionIncreaseAddend=1.5", {}, 200},
        {"?putCongestionDecreaseFactor=2", {}, 200},
        {"?getCongestionIncreaseAddend=1.5&getCongestionDecreaseFactor=2",
         {"get max=- add=1.5 dec=2"},
         200},
        {"?putMaxRequests=7&putCongestionDecreaseFactor=0.25", {"put max=7 add=- dec=0.25"}, 200},
        {"?putMaxRequests=1&getMaxRequests=2",
         {"get max=2 add=- dec=-", "put max=1 add=- dec=-"},
         200},
        {"?getMaxRequests=3&maxRetryTime=9&getMaxRequests=8",
         {"retry 9", "get max=8 add=- dec=-"},
         200},
        {"?getMaxRequests=-1", {"get max=4294967295 add=- dec=-"}, 200},
        {"?getMaxRequests=%2B12", {"get max=12 add=- dec=-"}, 200},
        {"?maxRetryTime=-1", {"retry 4294967295"}, 200},
        {"?maxRetryTime=4294967295", {"retry 4294967295"}, 200},
        {"?maxRetryTime=50&getMaxRequests=4294967296", {"retry 50"}, 400},
        {"?maxRetryTime=50&putCongestionDecreaseFactor=abc&maxRetryTime=60", {"retry 50"}, 400},
        {"?getMaxRequests=5&getCongestionIncreaseAddend=1e", {}, 400},
        {"?putMaxRequests=", {}, 400},
        {"?putMaxRequests=%207", {}, 400},
        {"?maxRetryTime=1.5", {}, 400},
    };
    for (const Case& item : cases)
    {
        const RestReply reply = Send("PUT", std::string("/objectstore/config") + item.query);
        EXPECT_EQ(reply.status, item.status) << item.query << ": " << reply.body;
        EXPECT_EQ(reply.body, item.status == 200 ? "" : BadCast) << item.query;
        // Checked for failed requests too, since a 400 may follow calls that were already made.
        // Reading the list right after the reply relies on the route answering only once the
        // scheduler has handled the call.
        EXPECT_EQ(calls->Take(), item.calls) << item.query;
    }
}

TEST_F(SchedulerRestTest, UpAndDownCallTheSchedulerOnceAndEverythingElseIsNotImplemented)
{
    EXPECT_EQ(Send("PUT", "/objectstore/down").status, 200);
    EXPECT_EQ(Send("PUT", "/objectstore/up").body, "");
    // One entry for each request, in request order, with no query for the state in between.
    EXPECT_EQ(calls->Take(), (std::vector<std::string>{"Disconnect", "Connect"}));

    struct Case
    {
        const char* method;
        const char* uri;
    };
    // Covers a known name with the wrong method, a name in the wrong case and unknown names. The
    // POST to "config" has a valid parameter and must still be refused by its method.
    const Case cases[] = {
        {"GET", "/objectstore/up"},    {"GET", "/objectstore/config"},
        {"GET", "/objectstore/Info"},  {"GET", "/objectstore/stats"},
        {"PUT", "/objectstore/info"},  {"PUT", "/objectstore/Down"},
        {"PUT", "/objectstore/reset"}, {"POST", "/objectstore/config?maxRetryTime=5"},
        {"POST", "/objectstore/down"}, {"DELETE", "/objectstore/up"},
    };
    for (const Case& item : cases)
    {
        const RestReply reply = Send(item.method, item.uri);
        EXPECT_EQ(reply.status, 405) << item.method << " " << item.uri;
        EXPECT_EQ(reply.body, "This operation is not implemented.")
            << item.method << " " << item.uri;
    }
    // Taken once after the loop, so it covers all the refused requests together.
    EXPECT_EQ(calls->Take(), std::vector<std::string>{});

    // Stops only the handler. The service keeps answering, so the request still gets a reply, now
    // with the handler's own text, and the scheduler hears nothing.
    handler->Stop();
    const RestReply stopped = Send("PUT", "/objectstore/down");
    EXPECT_EQ(stopped.status, 400);
    EXPECT_EQ(stopped.body, "Calling a stopped handler");
    EXPECT_EQ(calls->Take(), std::vector<std::string>{});
}

// The real scheduler over the stand-in store, on the test thread; each request waits on a thread
// of its own while the test thread runs the actors.
class RealSchedulerRestTest : public ::testing::Test
{
protected:
    // Called by each test instead of a constructor, so a test can choose the scheduler's options
    // first. The rig must start before the handler is made, because the handler takes its
    // scheduler reference.
    void Start(SchedulerTest::SchedulerOptions options = {})
    {
        rig.Start(std::move(options));
        handler = std::make_shared<ObjectStoreSchedulerRest>(rig.scheduler);
        service.RegisterHandler("objectstore", handler);
        service.Start();
        port = PortOf(service);
    }

    // The defaults make an ordinary authorized request. The refusal test turns the token off, adds
    // its own header or names another host.
    RestReply Send(const std::string& method, const std::string& uri, bool withToken = true,
                   const std::vector<std::pair<std::string, std::string>>& headers = {},
                   const std::string& host = "")
    {
        // The async policy is required. A deferred task would run on the test thread when its
        // result is asked for, and that thread would then wait for a reply that needs the actors
        // it should be running.
        std::future<RestReply> answer =
            std::async(std::launch::async, [this, method, uri, withToken, headers, host] {
                return SendRest(service, port, method, uri, host, headers, withToken);
            });
        return rig.Pump(answer);
    }

    // Asks the scheduler directly, so a check does not depend on the route under test.
    bool Accessible() { return rig.Call(&ObjectStoreSchedulerBase::GetInfo).accessible; }
    std::uint64_t RetryTime()
    {
        // Reads the strategy inside a task given to the rig, since no message of the scheduler
        // interface reports this value.
        return rig.Run([](SchedulerTest::SchedulerUnderTest& scheduler) {
            return scheduler.retryStrategy.GetMaxRetryTime();
        });
    }

    // Made before the service's thread starts and dropped after it ends.
    LogCapture capture;
    // Declared before the handler and the service, and so destroyed after both: the scheduler
    // outlives whatever can still send to it.
    SchedulerTest::SchedulerRig rig;
    std::shared_ptr<ObjectStoreSchedulerRest> handler;
    RestfulService service{"127.0.0.1", 0, "SchedulerRestTest"};
    uint16_t port = 0;
};

TEST_F(RealSchedulerRestTest, DownHoldsTheStoreForLostUntilUp)
{
    Start();
    ASSERT_TRUE(Accessible());
    // Repeating the request shows that "down" on a store already down still answers 200, while the
    // single warning counted below shows that the second one did nothing.
    for (int round = 0; round < 2; ++round)
    {
        const RestReply down = Send("PUT", "/objectstore/down");
        EXPECT_EQ(down.status, 200) << down.body;
        EXPECT_EQ(down.body, "");
    }
    EXPECT_EQ(capture.Count(LogLevel::Warning, "Disconnecting from the object store."), 1u);
    const RestReply info = Send("GET", "/objectstore/info");
    ASSERT_EQ(info.status, 200) << info.body;
    Poco::JSON::Object::Ptr document =
        Poco::JSON::Parser().parse(info.body).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(document->getNames(),
              (std::vector<std::string>{"accessible", "getLatencyThreshold", "getRateLimit",
                                        "putLatencyThreshold", "putRateLimit"}));
    EXPECT_FALSE(document->getValue<bool>("accessible"));

    for (int round = 0; round < 2; ++round)
    {
        EXPECT_EQ(Send("PUT", "/objectstore/up").status, 200);
    }
    EXPECT_EQ(capture.Count(LogLevel::Warning, "Connecting to the object store..."), 1u);
    // "up" answers before the store is reachable again, so the actors must be run until the state
    // changes. A direct check here could fail.
    rig.PumpUntil([this] { return Accessible(); });

    const RestReply perf = Send("GET", "/objectstore/perf");
    ASSERT_EQ(perf.status, 200) << perf.body;
    document = Poco::JSON::Parser().parse(perf.body).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(document->size(), 29u);
    for (const char* key : {"getLatencies", "putLatencies", "deleteLatencies", "listLatencies"})
    {
        // getArray gives a null pointer for a missing key, so this must hold before the size is
        // read.
        ASSERT_TRUE(document->getArray(key)) << key;
        EXPECT_EQ(document->getArray(key)->size(), 15u) << key;
    }
}

TEST_F(RealSchedulerRestTest, ConfigAppliesRetryTimesAtOnceAndKeepsThemWhenALaterValueFails)
{
    Start();
    // Read from the running scheduler before any change, so the check after the failed request
    // does not depend on a default.
    const std::uint32_t getMaximum = rig.Call(&ObjectStoreSchedulerBase::GetInfo).getMaxRequests;
    EXPECT_EQ(Send("PUT", "/objectstore/config?maxRetryTime=100&maxRetryTime=250").status, 200);
    EXPECT_EQ(RetryTime(), 250u);
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "New maximum retry time set to 100ms."));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "New maximum retry time set to 250ms."));

    // The walk applies 700 at once and sets the maximum of 4 aside, then fails on "half". The
    // retry time is therefore 700 afterwards while the GET maximum is still the old one.
    const RestReply failed = Send("PUT", "/objectstore/config?maxRetryTime=700&getMaxRequests=4&"
                                         "putCongestionDecreaseFactor=half");
    EXPECT_EQ(failed.status, 400);
    EXPECT_EQ(failed.body, BadCast);
    EXPECT_EQ(RetryTime(), 700u);
    EXPECT_EQ(rig.Call(&ObjectStoreSchedulerBase::GetInfo).getMaxRequests, getMaximum);

    EXPECT_EQ(Send("PUT", "/objectstore/config?getMaxRequests=4&putMaxRequests=3").status, 200);
    const ObjectStoreInfo changed = rig.Call(&ObjectStoreSchedulerBase::GetInfo);
    EXPECT_EQ(changed.getMaxRequests, 4u);
    EXPECT_EQ(changed.putMaxRequests, 3u);
    // Lowering the maximum must also pull the current window down to it. The window may be smaller
    // than 4, so only the upper bound is checked.
    EXPECT_LE(changed.getWindow, 4u);
}

TEST_F(RealSchedulerRestTest, TheSchedulersRefusalsAnswerBadRequestAndAFailedGetChangeStopsThePut)
{
    SchedulerTest::SchedulerOptions options;
    // Without AIMD the scheduler has no use for an addend and a factor, which brings out its own
    // error for the pair below.
    options.aimdEnabled = false;
    Start(std::move(options));
    const ObjectStoreInfo before = rig.Call(&ObjectStoreSchedulerBase::GetInfo);

    const RestReply strategy = Send(
        "PUT", "/objectstore/config?putCongestionIncreaseAddend=1&putCongestionDecreaseFactor=2");
    EXPECT_EQ(strategy.status, 400);
    EXPECT_EQ(strategy.body, "Congestion control strategy is not AIMD");

    // Values that convert but that the scheduler cannot use: refused before anything changes.
    const RestReply notANumber =
        Send("PUT", "/objectstore/config?getMaxRequests=4&getCongestionIncreaseAddend=nan&"
                    "getCongestionDecreaseFactor=2");
    EXPECT_EQ(notANumber.status, 400);
    EXPECT_EQ(notANumber.body, "Congestion window increase addend must be above 0.");

    // PUT comes first in the query, but the GET change is sent first and its 0 is refused. The
    // valid PUT maximum of 5 must then never reach the scheduler.
    const RestReply minimum = Send("PUT", "/objectstore/config?putMaxRequests=5&getMaxRequests=0");
    EXPECT_EQ(minimum.status, 400);
    EXPECT_EQ(minimum.body, "Max requests cannot be smaller than min requests.");
    // Read once after all three refusals: it shows that neither the GET maximum of 4 from the
    // second request nor the PUT maximum of 5 from the third took effect.
    const ObjectStoreInfo after = rig.Call(&ObjectStoreSchedulerBase::GetInfo);
    EXPECT_EQ(after.getMaxRequests, before.getMaxRequests);
    EXPECT_EQ(after.putMaxRequests, before.putMaxRequests) << "the PUT change is not sent";
}

TEST_F(RealSchedulerRestTest, RefusedRequestsLeaveTheStoreUpAndNoLineHoldsTheToken)
{
    Start();
    const std::uint64_t retryTime = RetryTime();
    // Kept as a string of its own, because it is compared with the log after the service has
    // stopped.
    const std::string token = std::string(service.GetAccessToken());
    EXPECT_EQ(Send("PUT", "/objectstore/down", false).status, 401);
    // The usual token is left out, so the one cut by its first character is the only one sent. A
    // nearly right token must get the same 401 as none.
    EXPECT_EQ(Send("PUT", "/objectstore/config?maxRetryTime=1", false,
                   {{"Authorization", "Bearer " + token.substr(1)}})
                  .status,
              401);
    // The token is valid here, so the 403 comes from the host alone. The name begins with the
    // loopback address, so comparing only the start of the host would let it pass.
    EXPECT_EQ(Send("PUT", "/objectstore/down", true, {}, "127.0.0.1.evil.example").status, 403);
    handler->Stop();
    EXPECT_EQ(Send("PUT", "/objectstore/down").body, "Calling a stopped handler");

    EXPECT_TRUE(Accessible());
    EXPECT_EQ(RetryTime(), retryTime);
    // Stopped before the log is read, so lines written while handling requests or shutting down
    // are among those searched.
    service.Stop();
    EXPECT_FALSE(capture.Contains(LogLevel::Warning, "Disconnecting from the object store."));
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        EXPECT_EQ(record.text.find(token), std::string::npos) << record.text;
    }
}
