#include "Actors/CallableActor.h"
#include "Actors/ExternalQuery.h"
#include "Actors/MethodCallMessage.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "MetaStore/MetaStoreCache/CacheEvictorTestSupport.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace CacheEvictorTestLocal {

using namespace CacheEvictorTest;

namespace {

// EvictorNames of ranges or keys, for comparisons.
using EvictorNames = std::vector<std::string>;

// The one call the evictor's posted steps make.
class EvictorStepCall
{
public:
    virtual ~EvictorStepCall() = default;
    virtual void EvictMetadata() = 0;
};

// Hosts a rig as the client metadata store actor hosts the cache: ScheduleEviction becomes a
// delayed EvictMetadata call to itself.
class EvictorHostActor : public CallableActor<EvictorStepCall>
{
public:
    explicit EvictorHostActor(std::shared_ptr<KeyStore> keyStore)
        : keyStore(std::move(keyStore))
    {}

    void OnStart() override
    {
        rig = std::make_unique<EvictorRig>(keyStore);
        rig->control.post = [this](std::uint64_t delayMs) {
            ++posted;
            SendDelayed(static_cast<std::int64_t>(delayMs), GetSelf().lock(),
                        std::make_unique<ExternalQuery<void>>(
                            MakeMethodCall(&EvictorStepCall::EvictMetadata)));
        };
    }

    void EvictMetadata() override
    {
        ++steps;
        rig->evictor->EvictMetadata();
    }

    std::shared_ptr<KeyStore> keyStore;
    std::unique_ptr<EvictorRig> rig;
    int posted = 0;
    int steps = 0;
};

// Starts the evictor with one range per batch, caches a, b and c, switches evict-all off, then
// caches d and e; every range holds one key.
void StartAndCacheAroundEvictAllOff(EvictorRig& rig)
{
    rig.evictor->SetEvictorBatchKeys(1);
    rig.evictor->Start();
    for (const char* name : {"a", "b", "c"})
    {
        rig.Cache(name, {"1"});
    }
    rig.evictor->SetEvictAll(false);
    rig.Cache("d", {"1"});
    rig.Cache("e", {"1"});
}

class CacheEvictorTest : public ::testing::Test
{
protected:
    CacheEvictorTest()
    {
        host = system.CreateActorOf(system.GetDefaultDispatcher(), "EvictorHost", [] {
            return std::make_unique<EvictorHostActor>(MakeMemoryStore());
        });
        system.RunUntilIdle();
    }

    ~CacheEvictorTest() override { system.StopActor(host, 10); }

    // Runs the function on the host with its rig, then every step that is due.
    template <typename Function>
    auto In(Function function)
    {
        return ActorsTest::RunInActor<EvictorHostActor>(
            system, host, [function](EvictorHostActor& actor) { return function(*actor.rig); });
    }

    int Steps()
    {
        return ActorsTest::RunInActor<EvictorHostActor>(
            system, host, [](EvictorHostActor& actor) { return actor.steps; });
    }

    void ExpectSizeDrivenBackOff(std::uint64_t extraBytes)
    {
        In([extraBytes](EvictorRig& rig) {
            rig.Cache("h", {"1"});
            rig.Pin("h", MetaStorePinType::HardPin);
            rig.Cache("d", {"1"}, {"2"});
            rig.dirty.hasDirtyData = true;
            rig.size->extra = extraBytes;
            rig.evictor->Start();
        });
        system.AdvanceTime(1600);
        EXPECT_EQ(Delays(), (std::vector<std::uint64_t>{0, 50, 100, 200, 400, 800, 1600}));
        // Evicting all again ends the back-off: the step due at 3150 posts the next after 50 ms.
        In([](EvictorRig& rig) {
            EXPECT_EQ(rig.CachedRanges(), (EvictorNames{"d", "h"}));
            rig.evictor->SetEvictAll(true);
            EXPECT_EQ(rig.evictor->GetBackOffMs(), 0u);
        });
        system.AdvanceTime(1560);
        EXPECT_EQ(Delays().back(), 50u);
        // So do new settings.
        In([](EvictorRig& rig) {
            rig.evictor->Start();
            EXPECT_EQ(rig.evictor->GetBackOffMs(), 0u);
            rig.size->extra = 0;
        });
        system.AdvanceTime(10000);
        EXPECT_EQ(system.PendingDelayedCount(), 0u);
        EXPECT_LT(Steps(), 15);
    }

    std::vector<std::uint64_t> Delays()
    {
        return In([](EvictorRig& rig) { return rig.control.delays; });
    }

    TestActorSystem system;
    ActorRef host;
};

} // namespace

TEST(CacheEvictorClockTest, StartsAtTwoAndContinuesAfterReopening)
{
    ScopedTempFolder folder;
    {
        EvictorRig rig(OpenLmdbStore(folder.Path()));
        EXPECT_EQ(rig.evictor->GetCacheTime(), 2u);
        EXPECT_EQ(rig.evictor->NextCacheTime(), 2u);
        EXPECT_EQ(rig.evictor->NextCacheTime(), 3u);
        EXPECT_EQ(rig.evictor->GetCacheTime(), 4u);
        EXPECT_EQ(rig.Cache("a", {"1"}), 4u);
        EXPECT_EQ(rig.Cache("b", {"1"}), 5u);
        rig.Pin("b", MetaStorePinType::HardPin);
        rig.Close();
    }
    {
        // The newest time is a hard pin's: both indexes count.
        EvictorRig rig(OpenLmdbStore(folder.Path()));
        EXPECT_EQ(rig.evictor->GetCacheTime(), 6u);
        rig.dirty.hasDirtyData = true;
        EXPECT_EQ(rig.Cache("c", {"1"}, {"2"}), 6u);
        EXPECT_EQ(rig.Cache("d", {"1"}), 7u);
        EXPECT_EQ(rig.Cache("e", {"1"}), 8u);
        rig.evictor->MarkAllStale();
        // a, d and e go; c (dirty) stays, so the marker stays too.
        rig.evictor->Start();
        for (int step = 0; step < 5; ++step)
        {
            rig.evictor->EvictMetadata();
        }
        EXPECT_EQ(rig.CachedRanges(), (EvictorNames{"b", "c"}));
        rig.evictor->LockCacheTime(8);
        rig.evictor->LockCacheTime(8);
        rig.evictor->UnlockCacheTime(8);
        rig.evictor->UnlockCacheTime(9);
        rig.Close();
    }
    {
        // The newest indexed time is 6, but times up to the marker (8) must not come again:
        // a range fetched now would count as stale at once.
        EvictorRig rig(OpenLmdbStore(folder.Path()));
        EXPECT_TRUE(rig.evictor->HasStaleMetadata());
        EXPECT_EQ(rig.evictor->GetCacheTime(), 9u);
        rig.Cache("f", {"1"});
        EXPECT_FALSE(rig.evictor->IsStale(EvictorRange("f")));
        EXPECT_TRUE(rig.evictor->IsStale(EvictorRange("c")));
    }
}

TEST(CacheEvictorUrgencyTest, TheThresholdIsNormalAndTheLimitIsHigh)
{
    struct Case
    {
        std::uint64_t bytes;
        bool activity;
        std::vector<std::uint64_t> delays;
    };
    // Limit 1000 bytes, threshold 90 %.
    const Case cases[] = {
        {899, true, {}},   {900, true, {50}}, {999, true, {50}},
        {1000, true, {1}}, {900, false, {0}}, {1000, false, {0}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(testing::Message() << test.bytes << (test.activity ? " busy" : " idle"));
        EvictorRig rig(MakeMemoryStore());
        rig.evictor->Start();
        rig.size->extra = test.bytes;
        if (test.activity)
        {
            rig.Activity();
        }
        else
        {
            rig.evictor->SetEvictorEnabled(true);
        }
        EXPECT_EQ(rig.control.delays, test.delays);
    }
}

TEST(CacheEvictorUrgencyTest, NothingHappensBeforeStartOrWhileDisabled)
{
    LogCapture capture("MetaStore");
    EvictorRig rig(MakeMemoryStore());
    rig.Cache("a", {"1"});
    rig.size->extra = 5000;
    for (int commit = 0; commit < 100; ++commit)
    {
        rig.Activity();
    }
    rig.evictor->EvictMetadata();
    EXPECT_TRUE(rig.control.delays.empty());
    EXPECT_EQ(rig.CachedRanges(), EvictorNames{"a"});

    rig.evictor->Start();
    EXPECT_EQ(rig.control.delays.size(), 1u);
    // The posted step arrives after eviction was switched off.
    rig.evictor->SetEvictorEnabled(false);
    rig.evictor->EvictMetadata();
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Nothing to evict."));
    EXPECT_EQ(rig.control.delays.size(), 1u);
    EXPECT_EQ(rig.CachedRanges(), EvictorNames{"a"});
}

TEST(CacheEvictorUrgencyTest, EveryHundredthCommitOverTheLimitEvictsAtOnce)
{
    EvictorRig rig(MakeMemoryStore());
    rig.Cache("a", {"1"});
    rig.evictor->Start();
    rig.size->extra = 5000;
    for (int commit = 1; commit < 100; ++commit)
    {
        rig.Activity();
    }
    EXPECT_EQ(rig.CachedRanges(), EvictorNames{"a"});
    rig.Activity();
    EXPECT_TRUE(rig.CachedRanges().empty());
}

TEST_F(CacheEvictorTest, ARangeWithOneDirtyKeyIsNeverEvicted)
{
    In([](EvictorRig& rig) {
        rig.Cache("a", {"1", "2"});
        rig.Cache("b", {"1", "2"}, {"3"});
        rig.Cache("c", {"1"});
        rig.dirty.hasDirtyData = true;
        rig.evictor->SetMaxCacheSize(100);
        rig.evictor->Start();
    });
    system.AdvanceTime(10000);
    EXPECT_EQ(In([](EvictorRig& rig) { return rig.CachedRanges(); }), EvictorNames{"b"});
    EXPECT_EQ(In([](EvictorRig& rig) { return rig.AppKeys(); }),
              (EvictorNames{"b/1", "b/2", "b/3"}));
    // The dirty range does not keep the actor busy.
    EXPECT_LT(Steps(), 20);
    In([](EvictorRig& rig) { rig.evictor->EvictAllMetadata(); });
    EXPECT_EQ(In([](EvictorRig& rig) { return rig.AppKeys(); }),
              (EvictorNames{"b/1", "b/2", "b/3"}));
}

TEST(CacheEvictorPassTest, LockedTimesKeepNewerRangesUntilUnlocked)
{
    EvictorRig rig(MakeMemoryStore());
    rig.Cache("a", {"1"});
    const std::uint64_t fetchTime = rig.Cache("b", {"1"});
    rig.Cache("c", {"1"});
    rig.evictor->LockCacheTime(fetchTime);
    rig.evictor->EvictAllMetadata();
    EXPECT_EQ(rig.CachedRanges(), (EvictorNames{"b", "c"}));
    rig.evictor->UnlockCacheTime(fetchTime);
    rig.evictor->EvictAllMetadata();
    EXPECT_TRUE(rig.CachedRanges().empty());
    EXPECT_TRUE(rig.AppKeys().empty());
}

// A pass has a budget of a millisecond. A stale sweep that started every pass at the oldest range
// spent each budget on a long run of old ranges holding local changes (never evicted) and never
// reached the ranges behind them; it goes on where the last pass stopped. Every reading of the
// budget's clock here moves it on by 0.4 ms, so each pass handles a few ranges only.
TEST(CacheEvictorPassTest, AStaleSweepGetsPastALongRunOfDirtyRanges)
{
    EvictorRig rig(MakeMemoryStore());
    rig.dirty.hasDirtyData = true;
    constexpr int dirtyRanges = 1500;
    EvictorNames dirtyNames;
    for (int range = 0; range < dirtyRanges; ++range)
    {
        dirtyNames.push_back("d" + std::to_string(10000 + range));
        rig.Cache(dirtyNames.back(), {"1"}, {"2"});
    }
    rig.Cache("x", {"1"});
    rig.Cache("y", {"1"});
    rig.evictor->SetPassClock([&rig] {
        rig.passTime += std::chrono::microseconds(400);
        return rig.passTime;
    });
    rig.evictor->MarkAllStale();
    rig.evictor->Start();
    // A pass handles at least three ranges, so 1502 ranges take at most about 500 passes.
    for (int pass = 0; pass < 2000 && rig.evictor->GetStatistics().evictedRanges < 2; ++pass)
    {
        rig.evictor->EvictMetadata();
    }
    EXPECT_EQ(rig.CachedRanges(), dirtyNames);
    EXPECT_TRUE(rig.evictor->HasStaleMetadata());
}

TEST(CacheEvictorPassTest, RecentlyUsedRangesAreSkippedAndMovedToTheEnd)
{
    EvictorRig rig(MakeMemoryStore());
    rig.Cache("a", {"1"});
    rig.Cache("b", {"1"});
    rig.Cache("c", {"1"});
    rig.accessTimes->Touch(EvictorRange("a"));
    // Each range committed alone, so that the pass sees the size fall.
    rig.evictor->SetEvictorBatchKeys(1);
    rig.evictor->Start();
    // Above the threshold until one range is gone: a is skipped, b goes.
    rig.size->extra = 650;
    rig.evictor->EvictMetadata();
    EXPECT_EQ(rig.CachedRanges(), (EvictorNames{"a", "c"}));
    // The next sweep reaches the end and gives a fresh time to a.
    rig.size->extra = 900;
    for (int step = 0; step < 3 && rig.CachedRanges().size() == 2; ++step)
    {
        rig.evictor->EvictMetadata();
    }
    EXPECT_EQ(rig.CachedRanges(), EvictorNames{"a"});
    EXPECT_EQ(rig.registry->GetRangeCtime(EvictorRange("a")).first,
              rig.evictor->GetCacheTime() - 1);
}

TEST_F(CacheEvictorTest, TheStaleCycleEvictsEverythingStaleButHardPins)
{
    In([](EvictorRig& rig) {
        rig.evictor->SetMaxCacheSize(1000000);
        rig.evictor->Start();
        rig.Cache("a", {"1"});
        rig.Cache("h", {"1"});
        rig.Pin("h", MetaStorePinType::HardPin);
        rig.Cache("s", {"1"});
        rig.Pin("s", MetaStorePinType::SoftPin);
        const std::uint64_t last = rig.Cache("t", {"1", "2"});
        rig.evictor->MarkAllStale();
        // The marker is the time before the current one: the last range is not stale, but the
        // sweep, which includes the marker's time, still takes it.
        EXPECT_EQ(rig.evictor->GetCacheTime(), last + 1);
        EXPECT_TRUE(rig.evictor->IsStale(EvictorRange("a")));
        EXPECT_FALSE(rig.evictor->IsStale(EvictorRange("t")));
        EXPECT_TRUE(rig.evictor->HasStaleMetadata());
        EXPECT_EQ(rig.control.staleReports, 1);
        rig.Cache("n", {"1"});
    });
    system.AdvanceTime(100);
    In([](EvictorRig& rig) {
        EXPECT_EQ(rig.CachedRanges(), (EvictorNames{"h", "n"}));
        EXPECT_EQ(rig.AppKeys(), (EvictorNames{"h/1", "n/1"}));
        EXPECT_FALSE(rig.evictor->HasStaleMetadata());
        EXPECT_FALSE(rig.HasStaleTimeRecord());
        EXPECT_EQ(rig.evictor->GetStatistics().staleMarks, 1u);
        EXPECT_EQ(rig.evictor->GetStatistics().evictedRanges, 3u);
        EXPECT_EQ(rig.evictor->GetBackOffMs(), 0u);
    });
    // Nothing is left to do: no step is pending.
    EXPECT_EQ(system.PendingDelayedCount(), 0u);
}

TEST_F(CacheEvictorTest, EvictAllOffEndsTheSweepAfterTheRangesCachedBefore)
{
    In([](EvictorRig& rig) {
        StartAndCacheAroundEvictAllOff(rig);
        // 1150 bytes: three ranges must go to come below 900.
        rig.size->extra = 650;
        rig.Activity();
    });
    system.AdvanceTime(1000);
    EXPECT_EQ(In([](EvictorRig& rig) { return rig.CachedRanges(); }), (EvictorNames{"d", "e"}));
    // The sweep has passed the ranges cached before the switch: more data changes nothing.
    const int steps = Steps();
    In([](EvictorRig& rig) {
        rig.size->extra = 950;
        rig.Activity();
    });
    system.AdvanceTime(1000);
    EXPECT_EQ(In([](EvictorRig& rig) { return rig.CachedRanges(); }), (EvictorNames{"d", "e"}));
    EXPECT_EQ(Steps(), steps);

    In([](EvictorRig& rig) { rig.evictor->SetEvictAll(true); });
    system.AdvanceTime(1000);
    EXPECT_TRUE(In([](EvictorRig& rig) { return rig.CachedRanges(); }).empty());
}

TEST(CacheEvictorPassTest, EvictAllOffStillTakesTheLastRangeCachedBefore)
{
    EvictorRig rig(MakeMemoryStore());
    StartAndCacheAroundEvictAllOff(rig);
    // 1050 bytes: the size check ends the sweep with c, the newest range of before the switch,
    // as the next entry. Two steps, as a slow pass may stop on its time budget after one range.
    rig.size->extra = 550;
    rig.evictor->EvictMetadata();
    rig.evictor->EvictMetadata();
    ASSERT_EQ(rig.CachedRanges(), (EvictorNames{"c", "d", "e"}));
    // The sweep has not passed c yet: more data takes c, and the sweep ends there.
    rig.size->extra = 650;
    rig.evictor->EvictMetadata();
    EXPECT_EQ(rig.CachedRanges(), (EvictorNames{"d", "e"}));
    rig.size->extra = 950;
    rig.evictor->EvictMetadata();
    EXPECT_EQ(rig.CachedRanges(), (EvictorNames{"d", "e"}));
}

TEST(CacheEvictorPassTest, EvictAllWhileDisabledLeavesOnlyPinnedRanges)
{
    EvictorRig rig(MakeMemoryStore());
    rig.evictor->SetEvictorEnabled(false);
    rig.Cache("a", {"1", "2"});
    rig.Cache("h", {"1"});
    rig.Pin("h", MetaStorePinType::HardPin);
    rig.Cache("s", {"1"});
    rig.Pin("s", MetaStorePinType::SoftPin);
    rig.Cache("z", {"1"});
    rig.evictor->EvictAllMetadata();
    EXPECT_EQ(rig.CachedRanges(), (EvictorNames{"h", "s"}));
    EXPECT_EQ(rig.AppKeys(), (EvictorNames{"h/1", "s/1"}));
    const EvictionStatistics statistics = rig.evictor->GetStatistics();
    EXPECT_EQ(statistics.evictedRanges, 2u);
    // Three keys and two range records.
    EXPECT_EQ(statistics.evictedKeys, 5u);
    EXPECT_EQ(statistics.cachedRanges, 2u);
    EXPECT_EQ(statistics.pinnedRanges, 2u);
}

TEST(CacheEvictorPassTest, BatchesAreCommittedOnceTheyHoldMoreThanTheBatchKeys)
{
    struct Case
    {
        std::uint32_t batchKeys;
        std::vector<int> rangeKeys;
        // Each batch: the range's keys and one record per range.
        std::vector<std::uint64_t> batches;
    };
    const Case cases[] = {
        {3, {1, 1, 1}, {4, 2}},
        {3, {10}, {11}},
        {256, std::vector<int>(128, 1), {256}},
        {256, std::vector<int>(129, 1), {258}},
        {256, {1, 1, 1000}, {1005}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << test.batchKeys << " keys, " << test.rangeKeys.size() << " ranges");
        EvictorRig rig(MakeMemoryStore());
        rig.evictor->SetEvictorBatchKeys(test.batchKeys);
        for (std::size_t range = 0; range < test.rangeKeys.size(); ++range)
        {
            std::vector<std::string> keys;
            for (int key = 0; key < test.rangeKeys[range]; ++key)
            {
                keys.push_back(std::to_string(key));
            }
            rig.Cache("r" + std::to_string(range + 1000), keys);
        }
        rig.updater->preparedSizes.clear();
        rig.evictor->EvictAllMetadata();
        EXPECT_EQ(rig.updater->preparedSizes, test.batches);
        EXPECT_TRUE(rig.AppKeys().empty());
    }
}

TEST(CacheEvictorPassTest, ObserversHearOfEachRangeAfterItsCommit)
{
    EvictorRig rig(MakeMemoryStore());
    rig.Cache("a", {"1"});
    rig.Cache("b", {"1"});
    rig.Cache("c", {"1", "2"});
    EvictorNames heard;
    int leftOver = 0;
    rig.evictor->RegisterEvictionObserver(
        [](const BoxedRange& range) { return range != EvictorRange("b"); },
        [&](const BoxedRange& range) {
            heard.push_back(StageChainTest::Text(range.begin.GetKey()));
            leftOver += rig.lower->GetIterator(StageQuery(range))->IsValid() ? 1 : 0;
            leftOver += rig.registry->IsRangeCached(range) ? 1 : 0;
        });
    const std::uint32_t second = rig.evictor->RegisterEvictionObserver(
        [](const BoxedRange&) { return true; }, [&](const BoxedRange&) { heard.push_back("x"); });
    rig.evictor->DeregisterEvictionObserver(second);
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                  [&] { rig.evictor->DeregisterEvictionObserver(second); }),
              "Invalid registration id");

    rig.evictor->EvictAllMetadata();
    EXPECT_EQ(heard, (EvictorNames{"a", "c"}));
    // Every range of the batch was gone when the observers heard of it.
    EXPECT_EQ(leftOver, 0);
}

TEST_F(CacheEvictorTest, AFailedCommitLosesNothingAndTheNextStepEvicts)
{
    LogCapture capture("MetaStore");
    In([](EvictorRig& rig) {
        rig.Cache("a", {"1", "2"});
        rig.evictor->Start();
        rig.updater->failCommits = 1;
        rig.size->extra = 1000;
        rig.Activity();
    });
    system.AdvanceTime(1);
    EXPECT_TRUE(capture.Contains(LogLevel::Error,
                                 "Error occured during metadata eviction schedule. Reason: "));
    In([](EvictorRig& rig) {
        EXPECT_EQ(rig.CachedRanges(), EvictorNames{"a"});
        EXPECT_EQ(rig.AppKeys(), (EvictorNames{"a/1", "a/2"}));
        EXPECT_EQ(rig.evictor->GetBackOffMs(), 50u);
    });
    system.AdvanceTime(50);
    EXPECT_TRUE(In([](EvictorRig& rig) { return rig.CachedRanges(); }).empty());
}

// Without the back-off each of these steps would post the next after 0 or 1 ms, for ever.
TEST_F(CacheEvictorTest, AStaleSweepThatEvictsNothingBacksOff)
{
    In([](EvictorRig& rig) {
        rig.Cache("a", {"1"}, {"2"});
        rig.dirty.hasDirtyData = true;
        rig.evictor->SetMaxCacheSize(1000000);
        rig.evictor->MarkAllStale();
        rig.evictor->Start();
    });
    system.AdvanceTime(3200);
    EXPECT_EQ(Delays(), (std::vector<std::uint64_t>{0, 50, 100, 200, 400, 800, 1600, 3200}));
    system.AdvanceTime(20000);
    const std::vector<std::uint64_t> delays = Delays();
    EXPECT_EQ(delays.back(), 5000u);
    EXPECT_LT(delays.size(), 15u);

    // A commit ends the back-off; once the change is synchronised the range goes.
    In([](EvictorRig& rig) {
        rig.Activity();
        EXPECT_EQ(rig.evictor->GetBackOffMs(), 0u);
        rig.dirty.hasDirtyData = false;
    });
    system.AdvanceTime(5000);
    In([](EvictorRig& rig) {
        EXPECT_TRUE(rig.CachedRanges().empty());
        EXPECT_FALSE(rig.evictor->HasStaleMetadata());
    });
    EXPECT_EQ(system.PendingDelayedCount(), 0u);
}

TEST_F(CacheEvictorTest, ASizeDrivenPassThatEvictsNothingBacksOff)
{
    // Above the limit with a dirty and a hard-pinned range only.
    ExpectSizeDrivenBackOff(2000);
}

TEST_F(CacheEvictorTest, AnIdlePassOfNormalUrgencyThatEvictsNothingBacksOff)
{
    // Between the threshold and the limit (950 of 1000 bytes).
    ExpectSizeDrivenBackOff(650);
}

TEST(CacheEvictorPassTest, WithoutAnIndexStageNothingIsEvicted)
{
    EvictorRig rig(MakeMemoryStore());
    rig.Cache("a", {"1"});
    rig.Cache("b", {"1"});
    CacheEvictor unindexed(Logger("MetaStore.Cache"), *rig.registry, nullptr, rig.lower,
                           rig.updater.get(), rig.size.get(), rig.control, &rig.dirty,
                           *rig.accessTimes);
    unindexed.RegisterEvictionIndex(nullptr);
    // The clock still continues after the stored index.
    EXPECT_EQ(unindexed.GetCacheTime(), rig.evictor->GetCacheTime());
    unindexed.EvictAllMetadata();
    rig.size->extra = 5000;
    unindexed.Start();
    unindexed.EvictMetadata();
    EXPECT_EQ(rig.CachedRanges(), (EvictorNames{"a", "b"}));
    EXPECT_EQ(rig.AppKeys(), (EvictorNames{"a/1", "b/1"}));
}

} // namespace CacheEvictorTestLocal
