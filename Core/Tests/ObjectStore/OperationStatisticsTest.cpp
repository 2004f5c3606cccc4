/*
 * Checks that request times measured between sending and completion end up in the statistics and
 * in the latency alerts. An owner actor sends requests through a throttler to a holding actor,
 * which keeps them until the test answers; the throttler reports to an observer, which reads a
 * hand-moved clock. Elapsed time is therefore exact: it changes only when a test moves the clock.
 * The observer writes to the shared stats record and to a recording logger, and the tests compare
 * both.
 */
#include "Actors/Throttler.h"
#include "Common/Log/ThresholdLogger.h"
#include "Common/Time/TimeProvider.h"
#include "ObjectStore/ObjectStoreScheduler/OperationObserver.h"
#include "ObjectStore/ObjectStoreScheduler/OperationStats.h"
#include "Support/Actors/HoldingActor.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace OperationStatisticsTestLocal {

// Time stands still until a test changes the public field, so no real delay leaks into a
// measurement.
class ManualClock : public TimeProvider
{
public:
    std::chrono::steady_clock::time_point Now() override { return now; }
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
};

// Keeps the latencies handed to the alerts instead of judging them.
class RecordingLatencyLogger : public ThresholdLogger
{
public:
    RecordingLatencyLogger()
        : ThresholdLogger(60, 0.99)
    {}
    // Reports no change of the alert state whatever the value, and keeps the values in call order
    // for comparison.
    int Record(std::int64_t value) override
    {
        values.push_back(value);
        return Unchanged;
    }
    std::vector<std::int64_t> values;
};

// An owner actor with a throttler whose requests go to a holding actor, answered when the test
// says so, and an observer on the test's clock.
class OperationStatisticsTest : public ::testing::Test
{
protected:
    OperationStatisticsTest()
    {
        owner = system.CreateActorOf(system.GetDefaultDispatcher(), "Owner",
                                     [] { return std::make_unique<ScriptedActor>(); });
        holder = system.CreateActorOf(system.GetDefaultDispatcher(), "Holder",
                                      [] { return std::make_unique<ActorsTest::HoldingActor>(); });
        // Lets both actors finish starting before any script or request is sent to them.
        system.RunUntilIdle();
        observer = std::make_shared<OperationObserver>(latencyLogger, &stats, clock);
        // The throttler is bound to the owner actor through its pointer, so it is created and used
        // from code that runs inside that actor.
        OnOwner([this](ResumableActor& self) {
            throttler = std::make_shared<Throttler>(
                &self, 64, std::numeric_limits<std::uint64_t>::max(), 0, 4);
            throttler->SetObserver(observer);
        });
    }
    // Releases the throttler while the owner actor it points to still exists; the actor system is
    // destroyed later, with the other members.
    ~OperationStatisticsTest() override { throttler.reset(); }

    // Runs the code as a message to the owner and drains the system, so on return the code and
    // whatever messages it caused have been handled.
    void OnOwner(std::function<void(ResumableActor&)> code)
    {
        owner->Tell(std::make_unique<ScriptMessage>(std::move(code)), nullptr);
        system.RunUntilIdle();
    }
    void Send()
    {
        OnOwner([this](ResumableActor&) {
            // The request stays pending at the holder after this returns. The callback runs only
            // once the test has answered, which is why the completion count is checked after an
            // answer.
            throttler->Async(
                {}, [this](FutureMessage*) { ++completions; }, holder, &ActorsTest::Held::Wait);
        });
    }
    // Answers the held request of that index (in arrival order) with the clock moved on first.
    void Answer(std::size_t index, std::chrono::microseconds after)
    {
        // The clock must move before the result is set, or the completion would be measured at the
        // old time.
        clock->now += after;
        ActorsTest::RunInActor<ActorsTest::HoldingActor>(
            system, holder, [index](ActorsTest::HoldingActor& actor) {
                // Answered requests are not removed from the list, so an index stays valid until a
                // test clears it.
                actor.held[index]->SetResult(std::make_unique<ResultMessage<int>>(0));
            });
        system.RunUntilIdle();
    }
    // Turns band indices into the expected counters. An index given twice counts twice, and an
    // empty list gives all zeros.
    std::vector<std::uint64_t> Bands(std::vector<std::size_t> counted) const
    {
        std::vector<std::uint64_t> counts(OperationStats::LatencyLimits().size(), 0);
        for (const std::size_t band : counted)
        {
            ++counts[band];
        }
        return counts;
    }

    // Declared first and so destroyed last, after the observer, the throttler and the actor
    // references.
    TestActorSystem system;
    ActorRef owner;
    ActorRef holder;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<RecordingLatencyLogger> latencyLogger =
        std::make_shared<RecordingLatencyLogger>();
    // The observer holds a plain pointer to this record, so the record is declared before it and
    // outlives the fixture's own reference.
    OperationStats stats;
    std::shared_ptr<OperationObserver> observer;
    std::shared_ptr<Throttler> throttler;
    int completions = 0;
};

} // namespace OperationStatisticsTestLocal

using namespace OperationStatisticsTestLocal;
using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(OperationStatisticsRecordTest, StartsAtZeroWithTheLatencyBands)
{
    const OperationStats stats;
    EXPECT_EQ(0u, stats.activeRequests + stats.scheduledRequests + stats.succeededRequests +
                      stats.failedRequests + stats.canceledRequests + stats.totalTime);
    // Each number is the lower bound of a band in milliseconds; the last band has no upper end.
    EXPECT_EQ((std::vector<std::uint64_t>{0, 5, 10, 25, 50, 100, 250, 500, 1000, 2500, 5000, 10000,
                                          25000, 50000, 100000}),
              stats.latencies.GetLimits());
    EXPECT_EQ(std::vector<std::uint64_t>(15, 0), stats.latencies.GetCounts());
}

TEST_F(OperationStatisticsTest, RequestTimesFallIntoTheBandOfTheLargestLimitNotAbove)
{
    struct Case
    {
        microseconds elapsed;
        std::size_t band;
    };
    // 7400 us is 7 ms, which lies between the limits 5 and 10 and falls into band 1. 99 ms stays
    // in band 4, which starts at 50, while exactly 100 ms opens band 5.
    const std::vector<Case> cases = {
        {microseconds(0), 0},       {microseconds(999), 0}, {microseconds(7400), 1},
        {milliseconds(99), 4},      {milliseconds(100), 5}, {milliseconds(99999), 13},
        {milliseconds(150000), 14},
    };
    std::uint64_t total = 0;
    std::vector<std::size_t> counted;
    std::vector<std::int64_t> logged;
    for (const Case& c : cases)
    {
        Send();
        Answer(0, c.elapsed);
        // Empties the holder, so the next round's request is again at index 0.
        ActorsTest::RunInActor<ActorsTest::HoldingActor>(
            system, holder, [](ActorsTest::HoldingActor& actor) { actor.held.clear(); });
        total += static_cast<std::uint64_t>(c.elapsed.count());
        counted.push_back(c.band);
        // The alerts receive whole milliseconds, rounded down, whereas the total keeps
        // microseconds: 7400 us is logged as 7 but adds 7400.
        logged.push_back(c.elapsed.count() / 1000);
        EXPECT_EQ(Bands(counted), stats.latencies.GetCounts()) << c.elapsed.count();
        EXPECT_EQ(total, stats.totalTime) << c.elapsed.count();
    }
    EXPECT_EQ(logged, latencyLogger->values);
    EXPECT_EQ(static_cast<int>(cases.size()), completions);
    EXPECT_EQ(0u, observer->GetCallsInFlight());
}

TEST_F(OperationStatisticsTest, RequestsCompletedInReverseOrderAreMeasuredFromTheirOwnStart)
{
    Send();
    // The requests start at 0 and 10 ms. The answers come at 30 and 50 ms, so a start time shared
    // between them or matched in sending order would give other numbers.
    clock->now += milliseconds(10);
    Send();
    EXPECT_EQ(2u, observer->GetCallsInFlight());
    Answer(1, milliseconds(20)); // the second: 20 ms
    EXPECT_EQ(20000u, stats.totalTime);
    Answer(0, milliseconds(20)); // the first: 50 ms
    EXPECT_EQ(70000u, stats.totalTime);
    // 20 ms belongs to the band from 10, index 2; 50 ms equals a limit and so belongs to the band
    // it opens, index 4.
    EXPECT_EQ(Bands({2, 4}), stats.latencies.GetCounts());
    EXPECT_EQ((std::vector<std::int64_t>{20, 50}), latencyLogger->values);
    EXPECT_EQ(0u, observer->GetCallsInFlight());
}

TEST_F(OperationStatisticsTest, ACompletionThatWasNeverSeenSendingChangesNothing)
{
    // The observer is away while the request is sent and back before the answer, so it sees a
    // completion for which it has no start time. The caller's callback must still run.
    OnOwner([this](ResumableActor&) { throttler->SetObserver(nullptr); });
    Send();
    OnOwner([this](ResumableActor&) { throttler->SetObserver(observer); });
    Answer(0, milliseconds(30));
    EXPECT_EQ(1, completions);
    EXPECT_EQ(0u, stats.totalTime);
    EXPECT_EQ(Bands({}), stats.latencies.GetCounts());
    EXPECT_TRUE(latencyLogger->values.empty());

    // A message that is not a query is not measured either.
    observer->OnMessageSent(ScriptMessage([](ResumableActor&) {}));
    EXPECT_EQ(0u, observer->GetCallsInFlight());
}

TEST_F(OperationStatisticsTest, AFailedRequestIsMeasuredLikeASuccessfulOne)
{
    Send();
    // The clock is moved by hand here because Answer can deliver only a result, not an exception.
    clock->now += milliseconds(12);
    ActorsTest::RunInActor<ActorsTest::HoldingActor>(
        system, holder, [](ActorsTest::HoldingActor& actor) {
            actor.held[0]->SetException(std::make_exception_ptr(std::runtime_error("broken")));
        });
    system.RunUntilIdle();
    EXPECT_EQ(1, completions);
    EXPECT_EQ(12000u, stats.totalTime);
    // 12 ms lies between the limits 10 and 25, so the failure is counted in band 2 just as a
    // success would be.
    EXPECT_EQ(Bands({2}), stats.latencies.GetCounts());
}
