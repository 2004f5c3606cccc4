/*
 * Runs FullSyncState inside an actor, because the state persists its limit through calls to the
 * actor it is executing in. LimitKeeper plays that actor: it records stored limits and serves the
 * current one. Tests push GC times, progress or a resume through OnActor, then read the state's
 * getters and SetNextRange directly, and compare them with what LimitKeeper recorded and what was
 * logged. Cases that resume or fail a store must prepare LimitKeeper before the state is called.
 */
#include "KeyStore/V3/KeyStoreSynchronizer/FullSyncState.h"

#include "Actors/CallableActor.h"
#include "Common/LogCapture.h"
#include "KeyStore/V3/KeyStoreSynchronizer/SynchronizerInterfaces.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace FullSyncStateTestLocal {
using ActorsTest::Call;
using V3::FullSyncState;
using V3::FullSyncStats;

constexpr std::uint32_t Own = 7;

class Runner
{
public:
    virtual ~Runner() = default;
    virtual void Run(std::function<void()> work) = 0;
};

// The synchroniser's side of the limit's persistence: keeps what is stored, serves what was
// stored, and runs test code as its own calls so that the state's self-calls find it.
class LimitKeeper final : public CallableActor<V3::SynchronizerInternal, Runner>
{
public:
    // Throws before touching either member, so a refused store leaves both the history in stored
    // and the value served by LoadFullSyncLimit as they were.
    void StoreFullSyncLimit(const VersionVector& limit) override
    {
        if (failStores)
        {
            throw std::runtime_error("store refused");
        }
        stored.push_back(limit);
        current = limit;
    }
    VersionVector LoadFullSyncLimit() override { return current; }
    bool IsFullSyncModeActive() override { return false; }
    void SynchronizeAndScheduleNext() override {}
    void Run(std::function<void()> work) override { work(); }

    std::vector<VersionVector> stored;
    VersionVector current;
    bool failStores = false;
};

class FullSyncStateTest : public ::testing::Test
{
protected:
    FullSyncStateTest()
    {
        // The actor owns the LimitKeeper; keeper is a borrowed pointer, good until the actor is
        // stopped. RunUntilIdle lets the creation finish so that keeper is set before a test body
        // uses it.
        actor = system.CreateActorOf(system.GetDefaultDispatcher(), "Synchronizer", [this] {
            auto made = std::make_unique<LimitKeeper>();
            keeper = made.get();
            return made;
        });
        system.RunUntilIdle();
    }
    // The actor is stopped here because the system it lives in is destroyed only after this body,
    // together with the other members.
    ~FullSyncStateTest() override { system.StopActor(actor, 10); }

    // Blocks until the work has run as the actor's own call. An exception thrown by the work comes
    // back to the test through Call.
    void OnActor(const std::function<void()>& work) { Call(system, actor, &Runner::Run, work); }

    TestActorSystem system;
    ActorRef actor;
    LimitKeeper* keeper = nullptr;
    FullSyncState state{Own};
};

// One UpdateHubGcTime call and the limit it should yield. The limit is the local sync time with
// the own entry taken from the hub: local {3:10, 7:4} and hub {3:20, 7:9} give {3:10, 7:9}.
struct StartCase
{
    const char* name;
    VersionVector localSync;
    VersionVector gcTime;
    VersionVector hubTime;
    // Empty: the mode stays inactive.
    VersionVector limit;
};

TEST_F(FullSyncStateTest, AChangedGcTimeNotCoveredByTheLocalSyncTimeStartsTheModeWithItsLimit)
{
    // GC time 3:5 is covered by local 3:10, while 3:12 is not. If the hub has no own counter, the
    // own entry is dropped; when nothing else is left, the limit is empty and no run starts. An
    // own entry missing locally is not added from the hub.
    const std::vector<StartCase> cases = {
        {"covered", {{3, 10}, {Own, 4}}, {{3, 5}}, {{3, 20}, {Own, 9}}, {}},
        {"own counter from the hub",
         {{3, 10}, {Own, 4}},
         {{3, 12}},
         {{3, 20}, {Own, 9}},
         {{3, 10}, {Own, 9}}},
        {"hub has no own counter", {{3, 10}, {Own, 4}}, {{3, 12}}, {{3, 20}}, {{3, 10}}},
        {"only the own node, which the hub lacks", {{Own, 4}}, {{3, 12}}, {{3, 20}}, {}},
        {"no own entry stays without one", {{3, 10}}, {{3, 12}}, {{3, 20}, {Own, 9}}, {{3, 10}}},
    };
    for (const StartCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case needs a new state: most cases share GC time {3:12}, and reporting an unchanged
        // GC time to a used state would do nothing.
        FullSyncState fresh(Own);
        keeper->stored.clear();
        LogCapture capture("FullSyncState");
        OnActor([&] { fresh.UpdateHubGcTime(c.localSync, c.gcTime, c.hubTime); });
        // The GC time is remembered even when the mode stays inactive.
        EXPECT_EQ(fresh.GetHubGcTime(), c.gcTime);
        EXPECT_TRUE(
            capture.Contains(LogLevel::Debug, "Updated hub GC time: " + c.gcTime.ToString()));
        if (c.limit.IsEmpty())
        {
            EXPECT_FALSE(fresh.IsActive());
            EXPECT_TRUE(keeper->stored.empty());
            EXPECT_FALSE(fresh.IsRangeResetPending());
            continue;
        }
        EXPECT_TRUE(fresh.IsActive());
        EXPECT_EQ(fresh.GetLimit(), c.limit);
        // The size is checked too, so a leftover own entry with a zero counter would show even if
        // equality overlooked it.
        EXPECT_EQ(fresh.GetLimit().Size(), c.limit.Size());
        // The position starts at the limit's first node with counter zero.
        EXPECT_EQ(fresh.GetPosition(), Version(3, 0));
        EXPECT_EQ(keeper->stored, std::vector<VersionVector>{c.limit});
        EXPECT_TRUE(capture.Contains(LogLevel::Info, "Full sync mode started with limit: " +
                                                         c.limit.ToString() + " (nodeId: 7)."));
    }
}

TEST_F(FullSyncStateTest, TheOnlyOwnNodeLimitIsNotRequired)
{
    LogCapture capture("FullSyncState");
    OnActor([&] { state.UpdateHubGcTime({{Own, 4}}, {{3, 12}}, {{3, 20}}); });
    EXPECT_TRUE(
        capture.Contains(LogLevel::Debug, "Full sync mode is not required (own nodeId : 7)."));
}

// A start leaves a range reset pending. The first SetNextRange consumes it and overwrites the
// caller's {1:1}; the second must leave start alone, or the run would begin again at each fetch.
TEST_F(FullSyncStateTest, TheNextRangeRunsFromZeroToTheLimitOnceAfterAStart)
{
    OnActor([&] { state.UpdateHubGcTime({{3, 10}, {Own, 4}}, {{3, 12}}, {{3, 20}, {Own, 9}}); });
    VersionVector start{{1, 1}};
    VersionVector end;
    VersionVector gcTime;
    state.SetNextRange(start, end, gcTime);
    // Compared as a plain list, so the zero counters must really be present as entries.
    EXPECT_EQ(start.GetVersions(), (std::vector<Version>{{3, 0}, {Own, 0}}));
    EXPECT_EQ(end, (VersionVector{{3, 10}, {Own, 9}}));
    EXPECT_EQ(gcTime, (VersionVector{{3, 12}}));

    // Later fetches go on from where the hub moved them.
    start = {{3, 4}, {Own, 0}};
    state.SetNextRange(start, end, gcTime);
    EXPECT_EQ(start, (VersionVector{{3, 4}, {Own, 0}}));
}

TEST_F(FullSyncStateTest, AnUnchangedGcTimeChangesNothingEvenWhenNotCovered)
{
    OnActor([&] { state.UpdateHubGcTime({{3, 10}}, {{3, 12}}, {{3, 20}}); });
    ASSERT_TRUE(state.IsRangeResetPending());
    keeper->stored.clear();
    // The empty local sync time covers nothing, yet GC time 3:12 is the one already known, so
    // neither the limit nor the pending reset is touched.
    OnActor([&] { state.UpdateHubGcTime({}, {{3, 12}}, {{3, 30}}); });
    EXPECT_EQ(state.GetLimit(), (VersionVector{{3, 10}}));
    EXPECT_TRUE(state.IsRangeResetPending());
    EXPECT_TRUE(keeper->stored.empty());
}

TEST_F(FullSyncStateTest, AGcTimeChangeWhileActiveRestartsAndTheBatchInFlightIsIgnored)
{
    OnActor([&] { state.UpdateHubGcTime({{3, 10}, {Own, 4}}, {{3, 12}}, {{3, 20}, {Own, 9}}); });
    VersionVector start, end, gcTime;
    state.SetNextRange(start, end, gcTime);
    // The statistics are given as matching, deleted, locally updated, which differs from the order
    // in the log text.
    OnActor([&] { state.AddProgress(Version(3, 6), FullSyncStats{4, 1, 2}); });

    LogCapture capture("FullSyncState");
    // The hub collected again while a batch was in flight: even a local sync time that covers
    // the new GC time restarts the run.
    bool ignored = false;
    // The arguments are the local sync time, the GC time the batch was requested with, the GC time
    // now reported and the hub's sync time. Local 3:30 covers 3:25, but an active run restarts on
    // a change anyway.
    OnActor([&] {
        ignored = state.ShouldIgnoreUpdates({{3, 30}, {Own, 4}}, {{3, 12}}, {{3, 25}},
                                            {{3, 40}, {Own, 11}});
    });
    EXPECT_TRUE(ignored);
    // The old statistics are logged before they are cleared, and the new limit combines local 3:30
    // with the hub's 7:11.
    EXPECT_TRUE(capture.Contains(LogLevel::Info,
                                 "Full sync mode restarted with new limit: {3:30, 7:11}. Current "
                                 "statistics: deleted keys: 1, matching keys (skipped): 4, locally "
                                 "updated keys (skipped): 2"));
    EXPECT_EQ(state.GetStats().matchingKeys, 0u);
    EXPECT_EQ(state.GetPosition(), Version(3, 0));
    EXPECT_EQ(keeper->current, (VersionVector{{3, 30}, {Own, 11}}));
    state.SetNextRange(start, end, gcTime);
    EXPECT_EQ(start.GetVersions(), (std::vector<Version>{{3, 0}, {Own, 0}}));
    EXPECT_EQ(gcTime, (VersionVector{{3, 25}}));
}

TEST_F(FullSyncStateTest, ABatchAnsweredWithAnotherGcTimeIsIgnoredWithoutARestart)
{
    OnActor([&] { state.UpdateHubGcTime({{3, 10}}, {{3, 12}}, {{3, 20}}); });
    VersionVector start, end, gcTime;
    state.SetNextRange(start, end, gcTime);
    // Starts as true so that the false expected below must come from the call: the batch's GC time
    // 3:12 equals the reported one.
    bool ignored = true;
    OnActor([&] {
        ignored = state.ShouldIgnoreUpdates({{3, 10}}, {{3, 12}}, {{3, 12}}, {{3, 20}});
    });
    EXPECT_FALSE(ignored);
    // While active, a new GC time whose new limit is empty leaves the run as it is; the batch is
    // still dropped: it was read across a collection.
    OnActor([&] {
        // Local {7:1} loses its own entry because the hub has none, which makes the new limit
        // empty.
        ignored = state.ShouldIgnoreUpdates({{Own, 1}}, {{3, 12}}, {{3, 13}}, {{3, 20}});
    });
    EXPECT_TRUE(ignored);
    EXPECT_TRUE(state.IsActive());
    EXPECT_EQ(state.GetLimit(), (VersionVector{{3, 10}}));
}

TEST_F(FullSyncStateTest, ProgressMovesThePositionAndTheZeroVersionFinishesWithStatistics)
{
    OnActor([&] { state.UpdateHubGcTime({{3, 10}, {Own, 4}}, {{3, 12}}, {{3, 20}, {Own, 9}}); });
    LogCapture capture("FullSyncState");
    OnActor([&] { state.AddProgress(Version(Own, 15), FullSyncStats{6, 2, 0}); });
    EXPECT_EQ(state.GetPosition(), Version(Own, 15));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Full sync mode progress: 7:15 (nodeId: 7)."));

    // Version 0:0 marks the end of the stream. Its statistics still count: matching 6 + 4 = 10,
    // deleted 2 + 0 = 2, locally updated 0 + 1 = 1. An empty limit is then stored, so a later
    // Resume finds no run to continue.
    OnActor([&] { state.AddProgress(Version(0, 0), FullSyncStats{4, 0, 1}); });
    EXPECT_FALSE(state.IsActive());
    EXPECT_TRUE(capture.Contains(
        LogLevel::Info, "Full sync finished (nodeId: 7). Statistics: deleted keys: 2, matching "
                        "keys (skipped): 10, locally updated keys (skipped): 1"));
    EXPECT_EQ(keeper->stored.back(), VersionVector());
    EXPECT_TRUE(keeper->current.IsEmpty());
    EXPECT_EQ(state.GetPosition(), Version(0, 0));
    EXPECT_TRUE(state.GetLimit().IsEmpty());
}

TEST_F(FullSyncStateTest, AResumeReactivatesTheStoredLimitWithoutStoringItAgain)
{
    // Seeds what LoadFullSyncLimit will serve, as if an earlier process had stored it.
    keeper->current = {{3, 10}, {Own, 9}};
    OnActor([&] { state.Resume(); });
    EXPECT_TRUE(state.IsActive());
    EXPECT_EQ(state.GetLimit(), (VersionVector{{3, 10}, {Own, 9}}));
    EXPECT_TRUE(keeper->stored.empty());
    EXPECT_FALSE(state.IsRangeResetPending());
    EXPECT_TRUE(state.GetHubGcTime().IsEmpty());

    // Until a GC time is reported the fetch runs over what the pull created.
    VersionVector start, end, gcTime;
    state.SetNextRange(start, end, gcTime);
    EXPECT_TRUE(start.IsEmpty());
    EXPECT_TRUE(end.IsEmpty());

    // The first non-empty GC time is a change and restarts with a fresh limit.
    OnActor([&] { state.UpdateHubGcTime({{3, 10}, {Own, 4}}, {{3, 8}}, {{3, 22}, {Own, 12}}); });
    EXPECT_EQ(keeper->stored, std::vector<VersionVector>{VersionVector({{3, 10}, {Own, 12}})});
    state.SetNextRange(start, end, gcTime);
    EXPECT_EQ(end, (VersionVector{{3, 10}, {Own, 12}}));
}

TEST_F(FullSyncStateTest, AStoredEmptyOrAllZeroLimitLeavesTheModeInactive)
{
    // A limit whose counters are all zero leaves nothing to read and counts as no limit.
    for (const VersionVector& stored : {VersionVector(), VersionVector({{3, 0}, {Own, 0}})})
    {
        SCOPED_TRACE(stored.ToString());
        FullSyncState fresh(Own);
        keeper->current = stored;
        OnActor([&] { fresh.Resume(); });
        EXPECT_FALSE(fresh.IsActive());
    }
}

TEST_F(FullSyncStateTest, AStartThatFailsToPersistStaysActiveAndReportsTheFailure)
{
    // The state takes the limit before storing it, so the refused store reaches the caller while
    // the mode is already active in memory.
    keeper->failStores = true;
    EXPECT_THROW(OnActor([&] {
                     state.UpdateHubGcTime({{3, 10}}, {{3, 12}}, {{3, 20}});
                 }),
                 std::runtime_error);
    EXPECT_TRUE(state.IsActive());
    EXPECT_EQ(state.GetLimit(), (VersionVector{{3, 10}}));
}

} // namespace FullSyncStateTestLocal
