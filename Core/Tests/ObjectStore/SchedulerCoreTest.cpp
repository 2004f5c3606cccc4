/*
 * Checks the scheduler's setup and control calls: start values, window and connection handlers,
 * performance figures, stopping, and calls passed on to the store or router below it. Settings go
 * into the rig before Start, because the windows and rates checked here are fixed during the
 * start. Afterwards a test sends messages with rig.Call, or uses rig.Run to get at the scheduler
 * object and read or set its fields. Time is virtual, so a delayed request stays in flight until
 * the test calls AdvanceTime.
 */
#include "Actors/ActorStoppedException.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/SchedulerTestRig.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace SchedulerCoreTestLocal {

using SchedulerTest::ConnectionRecorder;
using SchedulerTest::SchedulerRig;
using SchedulerTest::SchedulerUnderTest;
using SchedulerTest::WindowRecorder;

// A request to the stand-in store through a throttler, as the pipeline sends one.
FutureRef<ObjectInfo> HeadThrough(SchedulerRig& rig, bool put)
{
    // The throttler is used directly, so the scheduler's own operation code, with its retries and
    // statistics, is not involved.
    const ActorRef store = rig.store->GetActor();
    return rig.Run([store, put](SchedulerUnderTest& scheduler) {
        // HeadObject is sent for both kinds; only the throttler chosen here makes a request count
        // as a GET or a PUT.
        Throttler& throttler = put ? *scheduler.putThrottler : *scheduler.getThrottler;
        // No test in this file stores the key "missing", so a request that reaches the store ends
        // in ObjectNotFoundException.
        return throttler.Async(Throttler::ExecParams{}, nullptr, store, &ObjectStore::HeadObject,
                               std::string(StandInObjectStore::DefaultBucket),
                               std::string("missing"));
    });
}

TEST(SchedulerCoreTest, StartsWithHalfWindowsAccessibleAndQuietAlerts)
{
    SchedulerRig rig;
    // Only the upload limit is set: 10 connections give a starting PUT window of 5, while the GET
    // side shows the default of 64 and 32.
    rig.SetSetting("MaxUploadConns", "10");
    rig.Start();
    ASSERT_EQ(rig.scheduler->GetState(), ActorState::Running);

    const ObjectStoreInfo info = rig.Call(&ObjectStoreSchedulerBase::GetInfo);
    EXPECT_TRUE(info.accessible);
    EXPECT_EQ(info.getWindow, 32u);
    EXPECT_EQ(info.getMaxRequests, 64u);
    EXPECT_EQ(info.putWindow, 5u);
    EXPECT_EQ(info.putMaxRequests, 10u);
    EXPECT_EQ(info.getLatencyLevel, 0u);
    EXPECT_EQ(info.putLatencyLevel, 0u);

    // The throttlers take the windows as their limits and the block plus its aux area as burst:
    // with an unlimited rate the budget is saturated.
    rig.Run([](SchedulerUnderTest& scheduler) {
        EXPECT_EQ(scheduler.getThrottler->GetMaxInFlight(), 32u);
        EXPECT_EQ(scheduler.putThrottler->GetMaxInFlight(), 5u);
        EXPECT_EQ(scheduler.getThrottler->GetRate(), Config::UnlimitedRate);
        EXPECT_EQ(scheduler.retryStrategy.GetMaxRetryTime(), 60000u);
    });
}

// Either limit alone is enough to fail the start, so each is set to zero in a rig of its own.
TEST(SchedulerCoreTest, ZeroConnectionsFailTheStartBeforeAnyThrottlerIsBuilt)
{
    for (const char* name : {"MaxDownloadConns", "MaxUploadConns"})
    {
        SCOPED_TRACE(name);
        SchedulerRig rig;
        rig.ForceSetting(name, 0);
        // The capture must exist before Start, since both messages looked for are logged while
        // starting.
        LogCapture capture;
        rig.Start();
        // Start itself does not throw here; the failure shows in the actor's state and in the log.
        EXPECT_NE(rig.scheduler->GetState(), ActorState::Running);
        EXPECT_TRUE(capture.Contains(LogLevel::Error,
                                     "Cannot set 0 parallel connections to the object store."));
        // A successful start logs this line with the rate, so its absence shows that the start
        // ended before the rate limits were set up.
        EXPECT_FALSE(capture.Contains(LogLevel::Info, "Initializing Download rate limit as "));
    }
}

TEST(SchedulerCoreTest, StartLogsTheRatesAndTakesTheBurstFromTheBlockSize)
{
    SchedulerRig rig;
    // The suffix is decimal: "1MB" becomes 1000000, not 1048576.
    rig.SetSetting("MaxDownloadRate", "1MB");
    LogCapture capture;
    rig.Start();
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Initializing Download rate limit as 1000000"));
    // The upload rate is left at its default, which is logged as the largest unsigned 64-bit
    // number.
    EXPECT_TRUE(
        capture.Contains(LogLevel::Info, "Initializing Upload rate limit as 18446744073709551615"));
    rig.Run([](SchedulerUnderTest& scheduler) {
        // The budget starts full: one rate's worth (1000000) plus the burst, which is the block
        // size and 1024 bytes of aux area.
        EXPECT_EQ(scheduler.getThrottler->GetBudget(),
                  static_cast<std::int64_t>(1000000 + SchedulerRig::BlockSize + 1024));
    });
}

// Handlers are told whole numbers, although the window behind them grows in fractions.
TEST(SchedulerCoreTest, WindowHandlersHearTheWindowAtOnceAndThenOnlyIntegerChanges)
{
    SchedulerRig rig;
    rig.Start();
    // The number given to a recorder decides equality: the first two are distinct objects that
    // compare equal, the third differs.
    auto handler = std::make_shared<WindowRecorder>(1);
    auto equal = std::make_shared<WindowRecorder>(1);
    auto other = std::make_shared<WindowRecorder>(2);
    rig.Call(&StoreSchedulerEventSource::AddGetWindowHandler, handler);
    rig.Call(&StoreSchedulerEventSource::AddGetWindowHandler, equal);
    rig.Call(&StoreSchedulerEventSource::AddGetWindowHandler, other);
    EXPECT_EQ(handler->values, std::vector<std::uint32_t>{32});
    EXPECT_EQ(equal->values, std::vector<std::uint32_t>{32});

    LogCapture capture;
    rig.Run([](SchedulerUnderTest& scheduler) {
        // Each success adds 0.1: nine of them take 32 to 32.9, which still counts as 32, and the
        // tenth reaches 33.
        for (int i = 0; i < 9; ++i)
        {
            scheduler.OnGetOutcome(OperationOutcome::Succeeded);
        }
        EXPECT_EQ(scheduler.getThrottler->GetMaxInFlight(), 32u);
        scheduler.OnGetOutcome(OperationOutcome::Succeeded);
        EXPECT_EQ(scheduler.getThrottler->GetMaxInFlight(), 33u);
    });
    // The equal handler was answered but never added: the change reaches the first one once.
    EXPECT_EQ(handler->values, (std::vector<std::uint32_t>{32, 33}));
    EXPECT_EQ(equal->values, std::vector<std::uint32_t>{32});
    EXPECT_EQ(other->values, (std::vector<std::uint32_t>{32, 33}));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "GET window increased to 33"));
    // A fractional step is silent in the log as well, not only towards the handlers.
    EXPECT_FALSE(capture.Contains(LogLevel::Debug, "window increased to 32"));

    // Removal goes by equality, not identity: passing `equal` takes out `handler`, which is why
    // the later failure no longer reaches it.
    rig.Call(&StoreSchedulerEventSource::RemoveGetWindowHandler, equal);
    rig.Call(&StoreSchedulerEventSource::RemoveGetWindowHandler, equal); // absent: nothing
    rig.Run(
        [](SchedulerUnderTest& scheduler) { scheduler.OnGetOutcome(OperationOutcome::Failed); });
    EXPECT_EQ(handler->values, (std::vector<std::uint32_t>{32, 33}));
    // A failure halves the window: 33 becomes 16.5, reported as 16.
    EXPECT_EQ(other->values, (std::vector<std::uint32_t>{32, 33, 16}));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "GET window decreased to 16"));
}

TEST(SchedulerCoreTest, OutcomesMoveOnlyTheirOwnKind)
{
    SchedulerRig rig;
    rig.Start();
    auto gets = std::make_shared<WindowRecorder>();
    auto puts = std::make_shared<WindowRecorder>();
    rig.Call(&StoreSchedulerEventSource::AddGetWindowHandler, gets);
    rig.Call(&StoreSchedulerEventSource::AddPutWindowHandler, puts);
    rig.Run([](SchedulerUnderTest& scheduler) {
        // The failure halves the PUT window from 32 to 16; the cancellation after it must leave it
        // there, and the GET window must not notice either.
        scheduler.OnPutOutcome(OperationOutcome::Failed);
        scheduler.OnPutOutcome(OperationOutcome::Cancelled);
        EXPECT_EQ(scheduler.putThrottler->GetMaxInFlight(), 16u);
        EXPECT_EQ(scheduler.getThrottler->GetMaxInFlight(), 32u);
    });
    EXPECT_EQ(gets->values, std::vector<std::uint32_t>{32});
    EXPECT_EQ(puts->values, (std::vector<std::uint32_t>{32, 16}));
}

TEST(SchedulerCoreTest, CancelledOutcomeChangesNothing)
{
    SchedulerRig rig;
    rig.Start();
    auto handler = std::make_shared<WindowRecorder>();
    rig.Call(&StoreSchedulerEventSource::AddGetWindowHandler, handler);
    rig.Run([](SchedulerUnderTest& scheduler) {
        // 32.9: one more success would reach 33, one failure 16; a cancellation does neither.
        for (int i = 0; i < 9; ++i)
        {
            scheduler.OnGetOutcome(OperationOutcome::Succeeded);
        }
        for (int i = 0; i < 5; ++i)
        {
            scheduler.OnGetOutcome(OperationOutcome::Cancelled);
        }
        EXPECT_EQ(scheduler.getCongestion->GetWindow(), 32u);
        // One success still completes the step to 33, so the five cancellations did not disturb
        // the hidden fraction either.
        scheduler.OnGetOutcome(OperationOutcome::Succeeded);
        EXPECT_EQ(scheduler.getCongestion->GetWindow(), 33u);
    });
    EXPECT_EQ(handler->values, (std::vector<std::uint32_t>{32, 33}));
}

TEST(SchedulerCoreTest, FailureWhileLostLowersTheLimitButTellsNoHandler)
{
    SchedulerRig rig;
    rig.Start();
    auto handler = std::make_shared<WindowRecorder>();
    rig.Call(&StoreSchedulerEventSource::AddPutWindowHandler, handler);
    rig.Run([](SchedulerUnderTest& scheduler) {
        // The state is set by hand, so the test depends on no failing request to lose the
        // connection.
        scheduler.connectionState = ObjectStoreScheduler::Lost;
        scheduler.OnPutOutcome(OperationOutcome::Failed);
        // The throttler follows the new window even while the store is lost; only the notification
        // is held back, so the handler still has just its first value.
        EXPECT_EQ(scheduler.putThrottler->GetMaxInFlight(), 16u);
    });
    EXPECT_EQ(handler->values, std::vector<std::uint32_t>{32});
    EXPECT_FALSE(rig.Call(&ObjectStoreSchedulerBase::GetInfo).accessible);
}

// A new handler is answered at once with the current state: false only for Lost, true otherwise.
TEST(SchedulerCoreTest, ConnectionHandlerHearsWhetherTheStoreIsLost)
{
    SchedulerRig rig;
    rig.Start();
    auto first = std::make_shared<ConnectionRecorder>(1);
    rig.Call(&StoreSchedulerEventSource::AddConnectionHandler, first);
    EXPECT_EQ(first->values, std::vector<bool>{true}); // unknown counts as reachable

    rig.Run([](SchedulerUnderTest& scheduler) {
        scheduler.connectionState = ObjectStoreScheduler::Lost;
    });
    auto second = std::make_shared<ConnectionRecorder>(2);
    rig.Call(&StoreSchedulerEventSource::AddConnectionHandler, second);
    EXPECT_EQ(second->values, std::vector<bool>{false});

    // A fresh recorder with the same number is enough to remove the first one, because handlers
    // are matched by equality.
    rig.Call(&StoreSchedulerEventSource::RemoveConnectionHandler,
             std::make_shared<ConnectionRecorder>(1));
    rig.Run([](SchedulerUnderTest& scheduler) {
        EXPECT_EQ(scheduler.connectionState, ObjectStoreScheduler::Lost);
    });
    // An empty handler is refused with an exception instead of being stored and called later.
    EXPECT_THROW(rig.Call(&StoreSchedulerEventSource::AddConnectionHandler,
                          StoreSchedulerEventSource::ConnectionHandler()),
                 InvalidArgumentException);
}

TEST(SchedulerCoreTest, PerformanceTakesTheActiveRequestsFromTheThrottlers)
{
    SchedulerRig rig;
    rig.Start();
    // The delay keeps the three requests at the store, so that they are still active when the
    // performance is read.
    rig.store->Control().SetDelay(StandInOperation::HeadObject, 1000);
    FutureRef<ObjectInfo> get = HeadThrough(rig, false);
    FutureRef<ObjectInfo> put1 = HeadThrough(rig, true);
    FutureRef<ObjectInfo> put2 = HeadThrough(rig, true);

    ObjectStorePerformance performance = rig.Call(&ObjectStoreSchedulerBase::GetPerformance);
    EXPECT_EQ(performance.getStats.activeRequests, 1u);
    EXPECT_EQ(performance.putStats.activeRequests, 2u);
    rig.Run([](SchedulerUnderTest& scheduler) {
        // The scheduler's own field stays 0: GetPerformance fills the active count into its result
        // from the throttlers and does not write it back.
        EXPECT_EQ(scheduler.getStats.activeRequests, 0u);
        // Values set by hand show that the other figures are taken from the scheduler's fields as
        // they are.
        scheduler.totalGetBytes = 7;
        scheduler.getStats.succeededRequests = 3;
    });

    rig.system.AdvanceTime(1000);
    performance = rig.Call(&ObjectStoreSchedulerBase::GetPerformance);
    EXPECT_EQ(performance.getStats.activeRequests, 0u);
    EXPECT_EQ(performance.putStats.activeRequests, 0u);
    EXPECT_EQ(performance.getStats.succeededRequests, 3u);
    EXPECT_EQ(performance.totalGetBytes, 7u);
    // The observers measured the requests at the store: a second of virtual time each.
    EXPECT_EQ(performance.getStats.totalTime, 1000000u);
    EXPECT_EQ(performance.putStats.totalTime, 2000000u);
    EXPECT_THROW(get->Get(), ObjectNotFoundException);
}

TEST(SchedulerCoreTest, StopFailsTheQueuedRequests)
{
    SchedulerRig rig;
    // With one slot, the first request goes to the store and the second has to wait in the
    // throttler.
    rig.SetSetting("MaxDownloadConns", "2"); // a window of 1
    rig.Start();
    rig.store->Control().SetDelay(StandInOperation::HeadObject, 1000);
    FutureRef<ObjectInfo> sent = HeadThrough(rig, false);
    FutureRef<ObjectInfo> queued = HeadThrough(rig, false);
    rig.Run([](SchedulerUnderTest& scheduler) {
        EXPECT_EQ(scheduler.getThrottler->GetQueuedCount(), 1u);
    });
    EXPECT_FALSE(sent->IsReady());
    // No time has passed since the requests were sent, so the queued one can only have been ended
    // by the stop.
    rig.Stop();
    ASSERT_TRUE(queued->IsReady());
    EXPECT_THROW(queued->Get(), ActorStoppedException);
}

TEST(SchedulerCoreTest, ForwardedCallsReturnWhatTheStoreAnswers)
{
    SchedulerRig rig;
    rig.Start();
    EXPECT_EQ(rig.Call(&ObjectStore::GetType), ObjectStore::Type::InMemory);
    const ConnectionParams params{{"provider", "mem"}, {"region", "north"}};
    // The parameters go straight to the store, past the scheduler. Reading them back through the
    // scheduler then shows that the answer came from the store.
    rig.Call(rig.store->GetActor(), &ObjectStoreConfig::Reconfigure, params);
    EXPECT_EQ(rig.Call(&ObjectStoreConfig::GetConnectionParams), params);
    // The stand-in store does not build bucket names: its refusal comes through unchanged.
    EXPECT_THROW(rig.Call(&ObjectStore::ConstructBucketName, std::string("p"), std::string("f")),
                 NotImplementedException);
}

// A router below the scheduler as far as its statistics and remote cache go.
class RouterStandIn : public CallableActor<RemoteCacheControl, RouterStatsProvider>
{
public:
    void ChangedRemoteCacheConfiguration(
        const std::optional<RemoteCacheConfiguration>& configuration) override
    {
        // Recorded before the check, so a refused call can be seen in `received` too.
        received.push_back(configuration);
        if (!configuration)
        {
            THROW_EXCEPTION(InvalidStateException("router refused"));
        }
    }
    RouterStats GetRouterStats() const override { return stats; }

    RouterStats stats;
    std::vector<std::optional<RemoteCacheConfiguration>> received;
};

TEST(SchedulerCoreTest, RouterCallsPassThroughUnchanged)
{
    SchedulerRig rig;
    // The actor system owns the router; this pointer is only a view of it, set by the factory
    // below and usable until the actor is stopped.
    RouterStandIn* router = nullptr;
    SchedulerTest::SchedulerOptions options;
    options.downstream =
        rig.system.CreateActorOf(rig.system.GetDefaultDispatcher(), "Router", [&router] {
            auto created = std::make_unique<RouterStandIn>();
            router = created.get();
            return created;
        });
    rig.Start(std::move(options));
    // Written directly into the router, so the scheduler can only know these numbers by asking it.
    router->stats.objectStore.cacheHits = 3;
    router->stats.httpStore.directGetTotalBytes = 14;
    EXPECT_EQ(rig.Call(&RouterStatsProvider::GetRouterStats), router->stats);

    const auto cache = RemoteCacheConfiguration::FromLocation("https://cache:8443");
    rig.Call(&RemoteCacheControl::ChangedRemoteCacheConfiguration, cache);
    // An empty configuration makes the router throw; its exception type must reach the caller
    // through the scheduler.
    EXPECT_THROW(rig.Call(&RemoteCacheControl::ChangedRemoteCacheConfiguration,
                          std::optional<RemoteCacheConfiguration>()),
                 InvalidStateException);
    EXPECT_EQ(router->received,
              (std::vector<std::optional<RemoteCacheConfiguration>>{cache, std::nullopt}));
    // The scheduler goes first, as it holds the router as its downstream.
    rig.Stop();
    rig.system.StopActor(rig.system.GetActor("Router"), 10);
}

} // namespace SchedulerCoreTestLocal
