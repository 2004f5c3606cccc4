#include "KeyStore/V3/KeyStoreSynchronizer/SyncStatusTracker.h"

#include "Actors/CallableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreUpdater.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace SyncStatusTrackerTestLocal {

constexpr std::int32_t OurNode = 5;

// Our own node's entry never counts: every vector below carries a large one.
VersionVector Ours(std::uint64_t hubNodes)
{
    return VersionVector{Version(1, hubNodes), Version(OurNode, 1000)};
}

struct Window
{
    std::int32_t start;
    std::int32_t end;
};

void ExpectWindow(const V3::SyncStatusTracker& tracker, Window window)
{
    EXPECT_EQ(tracker.GetWindowStart(), window.start);
    EXPECT_EQ(tracker.GetWindowEnd(), window.end);
}

TEST(SyncStatusTrackerTest, IncrementalWindowsClimbThrough80And96To100)
{
    V3::SyncStatusTracker tracker(OurNode, nullptr);
    // Each row opens a window at (ours, hub), then passes with our counts.
    struct Row
    {
        std::uint64_t ours;
        std::uint64_t hub;
        Window window;
        std::vector<std::pair<std::uint64_t, std::int32_t>> passes;
    };
    const std::vector<Row> rows = {
        {0, 100, {0, 80}, {{0, 0}, {50, 40}, {99, 79}}},
        {100, 150, {80, 96}, {{100, 80}, {125, 88}}},
        // 96 + 3.2 stops at 99: the last window runs to 100.
        {150, 160, {96, 100}, {{150, 96}, {155, 98}, {160, 100}}},
        // Nothing left to fetch: the status is the window's end straight away.
        {160, 160, {100, 100}, {{160, 100}}},
    };
    LogCapture capture("", LogLevel::Trace);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.ours);
        tracker.needsInit = true;
        bool first = true;
        for (const auto& [ours, status] : row.passes)
        {
            tracker.OnIncrementalPass(false, Ours(ours), Ours(row.hub));
            EXPECT_FALSE(tracker.needsInit);
            if (first)
            {
                ExpectWindow(tracker, row.window);
                first = false;
            }
            EXPECT_EQ(tracker.status, status) << ours;
        }
    }
    EXPECT_TRUE(capture.Contains(LogLevel::Trace, "Current sync status: 88"));

    // Done and in sync: the window is cleared; more work after an incremental pass starts a new
    // cycle from 0.
    tracker.OnSyncStep(false, false, false, Ours(160), Ours(160));
    ExpectWindow(tracker, {0, 0});
    EXPECT_EQ(tracker.status, 100);
    tracker.OnSyncStep(true, false, false, Ours(160), Ours(200));
    ExpectWindow(tracker, {0, 80});
    EXPECT_EQ(tracker.status, 0);
    tracker.OnIncrementalPass(false, Ours(180), Ours(200));
    EXPECT_EQ(tracker.status, 40);
}

TEST(SyncStatusTrackerTest, TheStatusNeverFallsAndStaysWithinTheWindowAnd100)
{
    V3::SyncStatusTracker tracker(OurNode, nullptr);
    tracker.OnIncrementalPass(false, Ours(0), Ours(100));
    tracker.OnIncrementalPass(false, Ours(50), Ours(100));
    EXPECT_EQ(tracker.status, 40);
    // A lower count than before leaves the status where it was.
    tracker.OnIncrementalPass(false, Ours(10), Ours(100));
    EXPECT_EQ(tracker.status, 40);
    // The hub moved on after the window opened: 300 of 100 would be 240 %.
    tracker.OnIncrementalPass(false, Ours(300), Ours(100));
    EXPECT_EQ(tracker.status, 100);

    // A count below the window's base, taken as unsigned, would be far beyond what an int32
    // holds; it is kept at 100 as well.
    V3::SyncStatusTracker behind(OurNode, nullptr);
    behind.OnIncrementalPass(false, Ours(50), Ours(100));
    behind.OnIncrementalPass(false, Ours(10), Ours(100));
    EXPECT_EQ(behind.status, 100);

    // While a full sync is active incremental passes change nothing.
    V3::SyncStatusTracker idle(OurNode, nullptr);
    idle.OnIncrementalPass(true, Ours(50), Ours(100));
    EXPECT_TRUE(idle.needsInit);
    EXPECT_EQ(idle.status, 0);

    tracker.Reset();
    EXPECT_EQ(tracker.status, 0);
    ExpectWindow(tracker, {0, 0});

    // A status that ran past its window's end (122 of 100) opens the next window at itself.
    V3::SyncStatusTracker ahead(OurNode, nullptr);
    ahead.OnIncrementalPass(false, Ours(0), Ours(100));
    ahead.OnIncrementalPass(false, Ours(122), Ours(100));
    EXPECT_EQ(ahead.status, 97);
    ahead.needsInit = true;
    ahead.OnIncrementalPass(false, Ours(122), Ours(130));
    ExpectWindow(ahead, {97, 100});
    EXPECT_EQ(ahead.status, 97);
    ahead.OnIncrementalPass(false, Ours(126), Ours(130));
    EXPECT_EQ(ahead.status, 98);
}

// The hub side of the tracker: answers GetSyncTime with what the test set.
class HubSyncTime final : public CallableActor<V3::KeyStoreUpdater>
{
public:
    explicit HubSyncTime(const VersionVector& syncTime)
        : syncTime(syncTime)
    {}

    VersionVector GetSyncTime() override
    {
        ++calls;
        return syncTime;
    }
    std::unique_ptr<TupleIterator> FetchUpdates(VersionVector*, VersionVector*, std::uint64_t,
                                                VersionVector*,
                                                const V3::FetchUpdatesOptions&) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    std::uint64_t ApplyUpdates(TupleIterator*, const VersionVector&, const VersionVector&) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    std::unique_ptr<TupleIterator> FetchRanges(const std::vector<TupleRange>&, VersionVector*,
                                               const V3::FetchRangesOptions&) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    void ApplyRanges(TupleIterator*, const VersionVector&) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }

    const VersionVector& syncTime;
    int calls = 0;
};

class FullSyncStatusTest : public ::testing::Test
{
protected:
    ~FullSyncStatusTest() override
    {
        system.StopActor(runner, 10);
        system.StopActor(hub, 10);
    }

    void Start()
    {
        hub = system.CreateActorOf(system.GetDefaultDispatcher(), "RemoteKeystore", [this] {
            auto actor = std::make_unique<HubSyncTime>(hubSyncTime);
            hubActor = actor.get();
            return actor;
        });
        runner = system.CreateActorOf(system.GetDefaultDispatcher(), "Synchronizer",
                                      [] { return std::make_unique<ScriptedActor>(); });
        system.RunUntilIdle();
        tracker.emplace(OurNode, hub);
    }

    // A full-sync pass on the runner's fiber, where the tracker may await the hub.
    void FullSyncPass(const VersionVector& updateTime, const VersionVector& limit)
    {
        bool done = false;
        runner->Tell(std::make_unique<ScriptMessage>([&](ResumableActor&) {
                         tracker->OnFullSyncPass(updateTime, limit);
                         done = true;
                     }),
                     nullptr);
        system.RunUntilIdle();
        ASSERT_TRUE(done);
    }

    TestActorSystem system;
    VersionVector hubSyncTime;
    HubSyncTime* hubActor = nullptr;
    ActorRef hub;
    ActorRef runner;
    std::optional<V3::SyncStatusTracker> tracker;
};

TEST_F(FullSyncStatusTest, TheWindowEndsAtTheTargetsShareOfTheHubsCount)
{
    hubSyncTime = VersionVector{Version(1, 30), Version(2, 10)};
    Start();
    const VersionVector limit{Version(1, 20)};
    // Our vector is strictly covered by the target: the count runs over our nodes.
    FullSyncPass(VersionVector{Version(1, 10)}, limit);
    ExpectWindow(*tracker, {0, 50});
    EXPECT_EQ(tracker->status, 25);
    // Not covered (another node): over the target's nodes, each capped at the target.
    FullSyncPass(VersionVector{Version(1, 30), Version(3, 4)}, limit);
    EXPECT_EQ(tracker->status, 50);
    EXPECT_EQ(hubActor->calls, 1);

    // More work after a full-sync pass: the next pass opens a new window and asks again.
    tracker->OnSyncStep(true, false, true, VersionVector{}, VersionVector{});
    EXPECT_TRUE(tracker->needsInit);
    ExpectWindow(*tracker, {0, 0});
    // More work while the full sync stays active changes nothing.
    tracker->OnSyncStep(true, true, true, VersionVector{}, VersionVector{});
    EXPECT_TRUE(tracker->needsInit);
}

TEST_F(FullSyncStatusTest, AnEmptyHubOrATargetBeyondItGivesAWindowTo100)
{
    // A hub count of 0 would divide by zero.
    Start();
    FullSyncPass(VersionVector{Version(1, 5)}, VersionVector{Version(1, 10)});
    ExpectWindow(*tracker, {0, 100});
    EXPECT_EQ(tracker->status, 50);

    // A target counting more than the hub would end the window at 200 %.
    hubSyncTime = VersionVector{Version(1, 5)};
    tracker->Reset();
    tracker->needsInit = true;
    FullSyncPass(VersionVector{Version(1, 1)}, VersionVector{Version(1, 10)});
    ExpectWindow(*tracker, {0, 100});
    EXPECT_EQ(tracker->status, 10);
}

} // namespace SyncStatusTrackerTestLocal
