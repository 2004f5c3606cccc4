#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/LogCapture.h"
#include "DevSupport/DebugPointManager.h"
#include "MetaStore/Common/Iterators/StagePersistentIterator.h"
#include "MetaStore/MetaStoreCache/CacheAccessor.h"
#include "MetaStore/MetaStoreCache/CacheEvictor.h"
#include "MetaStore/MetaStoreCache/CacheRegistry.h"
#include "MetaStore/MetaStoreCache/CacheTestSupport.h"
#include "MetaStore/MetaStoreCache/MetaStoreCache.h"

#include <gtest/gtest.h>

#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace MetaStoreCacheStageTestLocal {

using namespace CacheTest;

namespace {

// A client with a cache stage; the hub holds a to e, k0 to k9 and w1 from a writer.
class StageRig
{
public:
    // The hook runs once the hub has its data but before the client starts, so that a missing
    // link, write-only ranges or settings are already in place at start.
    explicit StageRig(const std::function<void(CacheClient&)>& beforeStart = {})
        : hub(system, std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()))
        , writer(system, hub, 2)
        , client(system, hub, 1)
    {
        system.RunUntilIdle();
        writer.Start();
        Contents seed = {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}, {"w1", "6"}};
        for (int i = 0; i < 10; ++i)
        {
            seed.emplace("k" + std::to_string(i), std::to_string(i));
        }
        writer.Put(seed);
        writer.Sync();
        if (beforeStart)
        {
            beforeStart(client);
        }
        client.Start();
        // Counted from here: the writer's pass fetched too.
        hub.Control().fetchCalls = 0;
    }

    // Counted at the hub, whichever node calls. The tests give the writer nothing more to do after
    // the constructor, so what they count is the client's.
    std::uint64_t Fetches() { return hub.Control().fetchCalls; }
    std::uint64_t Hits()
    {
        return client.Run([this] { return client.cache->GetPerformance().totalCacheHits; });
    }
    bool IsCached(const BoxedRange& range)
    {
        return client.Run(
            [this, range] { return client.cache->GetRegistry()->IsRangeCached(range); });
    }

    // The order matters: members are built from top to bottom and destroyed in reverse, and the
    // hub needs the system, while both clients need the system and the hub.
    TestActorSystem system;
    StandInHub hub;
    SyncTest::ClientNode writer;
    CacheClient client;
};

// Both bounds belong to the range: a to c covers the three seeded keys a, b and c.
TupleRange Tuples(const std::string& begin, const std::string& end)
{
    return TupleRange(T(begin), T(end));
}

struct RoutingCase
{
    const char* name;
    BoxedRange range;
    std::uint8_t flags;
    bool offline;
    bool linked;
    bool bypassed; // served by the stages below, marked as such and counted as a hit
    std::uint64_t fetches;
};

} // namespace

TEST(MetaStoreCacheStageTest, ReadsAreRoutedByKeySpaceModeAndFlags)
{
    // A second key space that the cache looks after: without a link its read is marked as
    // bypassed, while the GcTime read is passed down unmarked.
    const BoxedRange snap(BoxedKey(KeySpaces::SnapView, T("a")),
                          BoxedKey(KeySpaces::SnapView, T("c")));
    const RoutingCase cases[] = {
        {"cacheable and online: the accessor fetches", AppRange("a", "c"), 0, false, true, false,
         1},
        {"the no-fetch flag", AppRange("a", "c"), StageQuery::NoFetch, false, true, true, 0},
        {"offline", AppRange("a", "c"), 0, true, true, true, 0},
        {"without a hub link", snap, 0, false, false, true, 0},
        {"another key space goes below untouched", BoxedRange::ForKeySpace(KeySpaces::GcTime), 0,
         false, true, false, 0},
    };
    for (const RoutingCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        StageRig rig([&c](CacheClient& client) { client.linked = c.linked; });
        if (c.offline)
        {
            rig.client.Call(&MetaStoreCacheControl::SetOfflineMode, true);
        }
        // Taken after the mode switch, so that the difference below counts this one read alone.
        const std::uint64_t hits = rig.Hits();
        StageQuery query(c.range);
        // Asking for the iterator keeps the read from being copied into a StagePersistentIterator,
        // so IsBypassed() is asked of the iterator that the chosen route produced.
        query.flags = static_cast<std::uint8_t>(c.flags | StageQuery::ReturnIterator);
        const bool bypassed = rig.client.Run(
            [&rig, query] { return rig.client.cache->GetIterator(query)->IsBypassed(); });
        EXPECT_EQ(bypassed, c.bypassed);
        EXPECT_EQ(rig.Fetches(), c.fetches);
        // Hits are compared only where nothing was fetched. A bypassed read adds exactly one, and
        // the read of the other key space adds none.
        if (c.fetches == 0)
        {
            EXPECT_EQ(rig.Hits() - hits, c.bypassed ? 1u : 0u);
        }
    }
}

TEST(MetaStoreCacheStageTest, AForwardReadIsCopiedWithinItsLimitsUnlessItAsksForTheIterator)
{
    StageRig rig;
    // This read fetches and registers k0 to k9. The two reads after it are answered locally, which
    // the single fetch counted at the end confirms.
    EXPECT_EQ(rig.client.Read("k0", "k9").size(), 10u);
    StageQuery limited(AppRange("k0", "k9"));
    // Five of the ten keys fit, so the copy ends after five entries and HasMore() still reports
    // that the range goes on.
    limited.limits.maxKeys = 5;
    const auto [count, hasMore, persistent] = rig.client.Run([&rig, limited] {
        auto iterator = rig.client.cache->GetIterator(limited);
        std::uint64_t entries = 0;
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            ++entries;
        }
        return std::make_tuple(entries, iterator->HasMore(),
                               dynamic_cast<StagePersistentIterator*>(iterator.get()) != nullptr);
    });
    EXPECT_EQ(count, 5u);
    EXPECT_TRUE(hasMore);
    EXPECT_TRUE(persistent);
    StageQuery chosen(AppRange("k0", "k9"));
    chosen.flags = StageQuery::ReturnIterator;
    EXPECT_FALSE(rig.client.Run([&rig, chosen] {
        auto iterator = rig.client.cache->GetIterator(chosen);
        return iterator->IsValid() &&
               dynamic_cast<StagePersistentIterator*>(iterator.get()) != nullptr;
    }));
    EXPECT_EQ(rig.Fetches(), 1u);
}

TEST(MetaStoreCacheStageTest, WriteOnlyRangesAreRefusedToForwardReadsOnlyWithExtraChecks)
{
    // The outer lambda fixes the setting and returns the hook, which changes the client before it
    // starts.
    const auto writeOnly = [](bool extraChecks) {
        return [extraChecks](CacheClient& client) {
            client.writeOnlyRanges = {AppRange("w", "w9")};
            client.settings->values["keyStore.ExtraChecks"] = extraChecks;
        };
    };
    {
        StageRig rig(writeOnly(true));
        // Touching the write-only range at one bound is enough.
        try
        {
            rig.client.Read("p", "w");
            ADD_FAILURE() << "the read went through";
        }
        catch (const InvalidStateException& error)
        {
            EXPECT_NE(std::string(error.what()).find("Trying to read write-only range: "),
                      std::string::npos);
        }
        // The same range read in reverse is not refused, although the extra checks are on.
        EXPECT_TRUE(rig.client.Run([&rig] {
            return rig.client.cache->GetReverseIterator(StageQuery(AppRange("p", "w"))) != nullptr;
        }));
        // A write into it is never fetched, and its log line shows no value.
        const std::uint64_t fetches = rig.Fetches();
        LogCapture capture("", LogLevel::Debug);
        rig.client.Put({{"w1", "secret-name"}});
        EXPECT_EQ(rig.Fetches(), fetches);
        bool logged = false;
        for (const LogCapture::Record& record : capture.GetRecords())
        {
            EXPECT_EQ(record.text.find("secret-name"), std::string::npos) << record.text;
            // Comparing with 0 asks for a line that begins with this text, not one that merely
            // contains it.
            logged = logged || record.text.find("Detected write-only update for ") == 0;
        }
        EXPECT_TRUE(logged);
    }
    {
        StageRig rig(writeOnly(false));
        EXPECT_NO_THROW(rig.client.Read("p", "w"));
    }
}

TEST(MetaStoreCacheStageTest, OnlineLocalPutsFetchTheirRangesAndDeletesDoNot)
{
    StageRig rig;
    // The key is not cached yet, so the put first fetches the range a to a, which is registered by
    // that. The delete of b below leaves the count at 1.
    rig.client.Put({{"a", "new"}});
    EXPECT_EQ(rig.Fetches(), 1u);
    EXPECT_TRUE(rig.IsCached(AppRange("a", "a")));
    rig.client.Put({}, {"b"});
    EXPECT_EQ(rig.Fetches(), 1u);
    // A put inside a range that the same batch registers is not fetched either.
    auto batch = rig.client.Call(&TupleKeyStore::CreateWriteBatch);
    batch->AddRange(Tuples("q", "r"));
    batch->Put(T("q1"), T("v"));
    rig.client.Call(&TupleKeyStore::Commit, batch);
    EXPECT_EQ(rig.Fetches(), 1u);
    // The hub holds no key from q to r and the fetch count has not moved, so the registration
    // comes from the batch alone.
    EXPECT_TRUE(rig.IsCached(AppRange("q", "r")));
    // The hub's value for a is 1. Reading the new one shows that the fetch made for the put did
    // not replace the local write.
    EXPECT_EQ(rig.client.Read("a", "a"), (Contents{{"a", "new"}}));
}

TEST(MetaStoreCacheStageTest, OfflineLocalWritesRegisterTheirKeys)
{
    StageRig rig([](CacheClient& client) { client.writeOnlyRanges = {AppRange("w", "w9")}; });
    rig.client.Call(&MetaStoreCacheControl::SetOfflineMode, true);
    // One key the hub also holds, one that is new, and one delete. Offline, each becomes a cached
    // range of a single key, the deleted one included.
    rig.client.Put({{"a", "x"}, {"n", "y"}}, {"b"});
    EXPECT_EQ(rig.Fetches(), 0u);
    for (const char* key : {"a", "b", "n"})
    {
        EXPECT_TRUE(rig.IsCached(AppRange(key, key))) << key;
    }
    // A set of write-only keys alone registers nothing.
    rig.client.Put({{"w2", "z"}});
    EXPECT_FALSE(rig.IsCached(AppRange("w2", "w2")));
}

TEST(MetaStoreCacheStageTest, HubUpdatesAreCommittedForCachedKeysOnly)
{
    StageRig rig;
    rig.client.Read("a", "b");
    // Plays the hub's part: hands a set of remote origin straight to the cache, PrepareUpdates
    // first and CommitUpdates after it, and returns the keys still in the set. The filter on key
    // spaces leaves out entries that lower stages may have added.
    const auto commit = [&rig](const std::vector<std::string>& appKeys, bool otherSpace) {
        return rig.client.Run([&rig, appKeys, otherSpace] {
            MetaStoreUpdates set(MetaStoreUpdates::UpdateOrigin::RemoteTime);
            for (const std::string& key : appKeys)
            {
                set.AddPut(SyncTest::AppKey(key),
                           SyncTest::AppValue("hub-" + key, Version(0, 5), Version(3, 1)));
            }
            if (otherSpace)
            {
                set.AddPut(BoxedKey(KeySpaces::GcRetention, T("g")),
                           BoxedValue::FromValue(T("other")));
            }
            rig.client.cache->PrepareUpdates({&set});
            rig.client.cache->CommitUpdates({&set});
            // The incoming updates, whatever the lower stages derived from them.
            std::vector<std::string> left;
            for (const MetaStoreUpdate& update : set)
            {
                if (update.key.GetSpace() == KeySpaces::App ||
                    update.key.GetSpace() == KeySpaces::GcRetention)
                {
                    left.push_back(Text(update.key.GetKey()));
                }
            }
            return left;
        });
    };
    // The key z is not cached, yet it stays in the set next to a. That it was skipped shows only
    // in the local store, checked below.
    EXPECT_EQ(commit({"a", "z"}, true), (std::vector<std::string>{"a", "z", "g"}));
    const Contents local = rig.client.ReadLocal("a", "z");
    EXPECT_EQ(local.at("a"), "hub-a");
    EXPECT_EQ(local.count("z"), 0u);
    // The search starts at the stage after the cache, so this looks at what was stored and not at
    // the cache's own routing. The key of the other space went down without being cached.
    EXPECT_TRUE(rig.client.Run([&rig] {
        StageQuery query(BoxedKey(KeySpaces::GcRetention, T("g")));
        return MetaStoreStage::FindStage<StageAccessor>(rig.client.cache->GetNextStage())
            ->GetIterator(query)
            ->IsValid();
    }));
    // Nothing cached: the set is cleared and nothing is written.
    EXPECT_TRUE(commit({"y", "z"}, false).empty());
    EXPECT_EQ(rig.client.ReadLocal("y", "z").size(), 0u);
}

// A write-only key is written without fetching its range, so it is never cached; were the hub's
// value for it dropped, the key written here would stay dirty and every push would send it again.
TEST(MetaStoreCacheStageTest, AHubValueReplacesAWriteOnlyKeyWrittenHereAndOnlyThatOne)
{
    StageRig rig([](CacheClient& client) { client.writeOnlyRanges = {AppRange("w", "w9")}; });
    rig.client.Put({{"w2", "ours"}});
    ASSERT_EQ(rig.Fetches(), 0u);
    ASSERT_EQ(rig.client.ReadLocal("w2", "w2"), (Contents{{"w2", "ours"}}));
    rig.client.Run([&rig] {
        MetaStoreUpdates set(MetaStoreUpdates::UpdateOrigin::RemoteTime);
        for (const char* key : {"w2", "w3"})
        {
            set.AddPut(SyncTest::AppKey(key),
                       SyncTest::AppValue(std::string("hub-") + key, Version(0, 5), Version(3, 1)));
        }
        rig.client.cache->PrepareUpdates({&set});
        rig.client.cache->CommitUpdates({&set});
        return true;
    });
    // Nobody here wrote w3, and w1 exists only at the hub, so the local range holds w2 alone, now
    // with the hub's value.
    EXPECT_EQ(rig.client.ReadLocal("w", "w9"), (Contents{{"w2", "hub-w2"}}));
}

TEST(MetaStoreCacheStageTest, PinsNeedARegisteredRangeAndHardPinsAStoppedEvictor)
{
    {
        StageRig rig;
        rig.client.Read("a", "c");
        const std::vector<TupleRange> registered = {Tuples("a", "c")};
        // The evictor has not started yet, so a hard pin is accepted.
        rig.client.Call(&MetaStoreCacheControl::PinRanges, registered, MetaStorePinType::HardPin);
        EXPECT_EQ(rig.client.Call(&MetaStoreCacheControl::GetPinnedRangesCount), 1u);
        // An empty settings list is enough to start the evictor. From here on a hard pin is
        // refused, even for a range that is already pinned.
        rig.client.Run([&rig] { rig.client.cache->OnSettingsChanged({}); });
        try
        {
            rig.client.Call(&MetaStoreCacheControl::PinRanges, registered,
                            MetaStorePinType::HardPin);
            ADD_FAILURE() << "a hard pin after the evictor started";
        }
        catch (const InvalidArgumentException& error)
        {
            EXPECT_NE(std::string(error.what()).find("Hard pin range after eviction has started"),
                      std::string::npos);
        }
        // A soft pin is still accepted after the start. It names the range pinned before, and the
        // count below stays at 1.
        EXPECT_NO_THROW(rig.client.Call(&MetaStoreCacheControl::PinRanges, registered,
                                        MetaStorePinType::SoftPin));
        // The range must match a registered one exactly: a to b lies within the cached a to c and
        // is still not found.
        EXPECT_THROW(rig.client.Call(&MetaStoreCacheControl::PinRanges,
                                     std::vector<TupleRange>{Tuples("a", "b")},
                                     MetaStorePinType::SoftPin),
                     PinRangeNotFoundException);
        EXPECT_EQ(rig.client.Call(&MetaStoreCacheControl::GetPinnedRangesCount), 1u);
    }
    {
        StageRig rig([](CacheClient& client) { client.linked = false; });
        // Without a hub link the same unregistered range raises no error, but nothing is pinned
        // either, as the count of 0 shows.
        EXPECT_NO_THROW(rig.client.Call(&MetaStoreCacheControl::PinRanges,
                                        std::vector<TupleRange>{Tuples("a", "b")},
                                        MetaStorePinType::SoftPin));
        EXPECT_EQ(rig.client.Call(&MetaStoreCacheControl::GetPinnedRangesCount), 0u);
    }
}

TEST(MetaStoreCacheStageTest, SettingsAreMatchedByNameAndABadOneCostsOnlyItself)
{
    StageRig rig;
    LogCapture capture("", LogLevel::Error);
    // The bad value comes first on purpose of order: the two after it take effect only if handling
    // goes on past the failure.
    const Config::SettingList settings = {
        // A zero timeout that bypassed its validator, as a hub-scope value can.
        Config::Setting("MetaStore.PrefetcherFrontendTimeout", std::uint64_t{0}),
        Config::Setting("Elsewhere.CacheSize", std::uint64_t{12345}),
        Config::Setting("MetaStore.OfflineMode", std::uint32_t{1}),
    };
    const auto [sizeLimit, offline, started] = rig.client.Run([&rig, settings] {
        MetaStoreCache& cache = *rig.client.cache;
        cache.OnSettingsChanged(settings);
        return std::make_tuple(cache.GetEvictor()->GetStatistics().sizeLimit, cache.IsOffline(),
                               cache.GetEvictor()->IsStarted());
    });
    // The value came from Elsewhere.CacheSize, so the section in front of the name plays no part
    // in the match.
    EXPECT_EQ(sizeLimit, 12345u);
    EXPECT_TRUE(offline);
    EXPECT_TRUE(started);
    EXPECT_TRUE(
        capture.Contains(LogLevel::Error, "Prefetcher frontend timeout must be greater than 0"));
    // Called directly, the setter throws for 0. In the settings list the same value ended up as a
    // log line.
    EXPECT_THROW(rig.client.Run([&rig] { rig.client.cache->SetPrefetcherFrontendTimeout(0); }),
                 InvalidArgumentException);
}

TEST(MetaStoreCacheStageTest, EvictableRangesStartAboveEightyPercentFill)
{
    // In the fourth row floor(0.9 x 10) is 9, fewer than the 50 pinned ranges. The figures are
    // unsigned, so a plain subtraction would wrap to a huge number instead of giving 0.
    struct
    {
        std::uint64_t stored, limit, cached, pinned, expected;
    } const cases[] = {
        {80, 100, 1000, 0, 0},     // at 80 %: none
        {90, 100, 1000, 100, 800}, // floor(0.9 x 1000) - 100
        {150, 100, 1000, 0, 800},  // the fill counts as 100 % at most
        {90, 100, 10, 50, 0},      // never below 0
        {5, 0, 10, 0, 0},          // no limit
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(MetaStoreCache::GetEvictableRanges(c.stored, c.limit, c.cached, c.pinned),
                  c.expected)
            << c.stored << "/" << c.limit;
    }
}

TEST(MetaStoreCacheStageTest, TheHostActorRunsTheAccessTimeFlushesAndTheScheduledEviction)
{
    StageRig rig;
    rig.client.Read("a", "c");
    // Asks for the time of the registered range a to c itself, although the later read covers only
    // a to b.
    const auto cacheTime = [&rig] {
        return rig.client.Run([&rig] {
            return rig.client.cache->GetRegistry()->GetRangeCtime(AppRange("a", "c")).first;
        });
    };
    const std::uint64_t fetched = cacheTime();
    rig.client.Read("a", "b"); // a hit on the registered range, recorded in memory only
    EXPECT_EQ(cacheTime(), fetched);
    rig.system.AdvanceTime(MetaStoreCache::AccessTimeFlushIntervalMs);
    EXPECT_GT(cacheTime(), fetched);

    // Marked stale once the evictor started: it posts the notice and its eviction steps to the
    // host, which runs them as messages.
    rig.client.Run([&rig] {
        rig.client.cache->OnSettingsChanged({});
        rig.client.cache->MarkAllStale();
    });
    rig.system.AdvanceTime(1000);
    EXPECT_FALSE(rig.IsCached(AppRange("a", "c")));
    // The count is kept by the host actor, so it is read in that actor. One stale range gave one
    // notice.
    EXPECT_EQ(
        ActorsTest::RunInActor<CacheHostActor>(
            rig.system, rig.client.actor, [](CacheHostActor& host) { return host.staleNotices; }),
        1u);
}

TEST(MetaStoreCacheStageTest,
     AReadAwaitingItsFetchAcrossACloseAndReopenIsCancelledAndTheStoreGoesOn)
{
    StageRig rig;
    // The delay keeps the hub's answers back until the clock moves, which leaves room to close the
    // store while the requests wait.
    rig.hub.Control().delayMs = 100;
    MetaStore& store = *rig.client.cache->GetOwner();
    auto read = rig.client.Send(
        [&store] { return store.GetIterator(KeyRangeQuery(Tuples("a", "c")))->IsValid(); });
    // An online put to an uncached key fetches its range first, so this commit waits for the hub
    // just as the read does.
    auto write = rig.client.Send([&store] {
        auto batch = store.CreateWriteBatch();
        batch->Put(T("d"), T("local"));
        store.Commit(batch);
    });
    // Lets both messages start and reach their wait. Without it the store could close before
    // either had begun.
    rig.system.RunUntilIdle();
    // Both wait for the hub; the store closes and opens again meanwhile.
    rig.client.Run([&store] {
        store.Close();
        store.Open();
    });
    // Goes well past the hub's 100 ms, so the late answers meet a store that has been closed and
    // opened since.
    rig.system.AdvanceTime(200);
    // A wait of zero only looks at the state. A real wait could hang, as no one would be moving
    // the virtual clock.
    ASSERT_EQ(read.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    ASSERT_EQ(write.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_THROW(read.get(), OperationCancelledException);
    EXPECT_THROW(write.get(), OperationCancelledException);
    // The cancelled commit left nothing behind: d is written only by the new put below.
    EXPECT_TRUE(rig.client.ReadLocal("d", "d").empty());
    rig.hub.Control().delayMs = 0;
    EXPECT_EQ(rig.client.Read("a", "c"), (Contents{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
    rig.client.Put({{"d", "local"}});
    EXPECT_EQ(rig.client.Read("d", "d"), (Contents{{"d", "local"}}));
}

TEST(MetaStoreCacheStageTest, WhileFlushAllIsSetAccessTimesAreFlushedEveryMillisecond)
{
    StageRig rig;
    rig.client.Read("a", "c");
    const auto cacheTime = [&rig] {
        return rig.client.Run([&rig] {
            return rig.client.cache->GetRegistry()->GetRangeCtime(AppRange("a", "c")).first;
        });
    };
    // Served from the registered range, so its access time is held in memory and the stored time
    // stays as it was until a flush.
    rig.client.Read("a", "b");
    const std::uint64_t touched = cacheTime();
    // Without the debug point the next flush is 250 ms away.
    rig.system.AdvanceTime(1);
    EXPECT_EQ(cacheTime(), touched);

    DebugPointManager::Enable();
    DebugPointManager::Instance().SetCondition(MetaStoreCache::FlushAllDebugPoint);
    // The manager is one shared instance, so a condition left set would reach later tests. The
    // scoped action resets it however this test ends.
    const ScopedAction reset(
        [] { DebugPointManager::Instance().ResetCondition(MetaStoreCache::FlushAllDebugPoint); });
    // A full interval passes first, so that the flush already scheduled at the normal pace has run
    // before the faster pace is tested.
    rig.system.AdvanceTime(MetaStoreCache::AccessTimeFlushIntervalMs);
    const std::uint64_t flushed = cacheTime();
    EXPECT_GT(flushed, touched);
    // A new hit gives the next flush something to write. One millisecond later the stored time has
    // moved on.
    rig.client.Read("a", "b");
    rig.system.AdvanceTime(1);
    EXPECT_GT(cacheTime(), flushed);
}

TEST(MetaStoreCacheStageTest, FetchRangeFetchesOnlyWithAHubLinkAndTheFiguresCountIt)
{
    {
        StageRig rig;
        rig.client.Call(&MetaStoreCacheControl::FetchRange, Tuples("a", "c"));
        EXPECT_EQ(rig.Fetches(), 1u);
        EXPECT_TRUE(rig.IsCached(AppRange("a", "c")));
        EXPECT_EQ(rig.client.ReadLocal("a", "c").size(), 3u);
        const MetaStoreCachePerformanceInfo figures =
            rig.client.Run([&rig] { return rig.client.cache->GetPerformance(); });
        EXPECT_EQ(figures.totalCacheFetches, 1u);
        // One call for one range that holds a, b and c: one fetch, one range and three keys.
        EXPECT_EQ(figures.totalCacheFetchedRanges, 1u);
        EXPECT_EQ(figures.totalCacheFetchedKeys, 3u);
        EXPECT_EQ(figures.totalFailedCacheFetches, 0u);
        EXPECT_EQ(figures.totalRangesCount, 1u);
    }
    {
        StageRig rig([](CacheClient& client) { client.linked = false; });
        // Without a link the call returns without an error, and the range is not registered, since
        // nothing was fetched to back it.
        rig.client.Call(&MetaStoreCacheControl::FetchRange, Tuples("a", "c"));
        EXPECT_EQ(rig.Fetches(), 0u);
        EXPECT_FALSE(rig.IsCached(AppRange("a", "c")));
    }
}

TEST(MetaStoreCacheStageTest, AwaitingPendingRequestsWaitsForTheFetchesInFlight)
{
    StageRig rig;
    rig.client.Run([&rig] { rig.client.cache->AwaitPendingRequests(); }); // none: at once
    rig.hub.Control().delayMs = 100;
    // Sent without waiting for the result, so that the fetch can stay open while the second
    // request is made.
    auto read = rig.client.Send([&rig] {
        return rig.client.cache->GetOwner()
            ->GetIterator(KeyRangeQuery(Tuples("a", "c")))
            ->IsValid();
    });
    // The fetch must be in flight before the next message runs. Otherwise the wait would find
    // nothing pending and return at once.
    rig.system.RunUntilIdle();
    auto pending = rig.client.Send([&rig] { rig.client.cache->AwaitPendingRequests(); });
    rig.system.RunUntilIdle();
    // A timeout here means that the wait is still going on, as the hub's answer is 100 ms away.
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    rig.system.AdvanceTime(200);
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_NO_THROW(pending.get());
    // The read itself also completed and found a key; waiting for it did not cancel it.
    EXPECT_TRUE(read.get());
}

TEST(MetaStoreCacheStageTest, AccessTimeFlushesGoOnAcrossACloseAndReopen)
{
    StageRig rig;
    rig.client.Read("a", "c");
    rig.client.Read("a", "b"); // recorded, not yet flushed
    MetaStore& store = *rig.client.cache->GetOwner();
    rig.client.Run([&store] { store.Close(); });
    // A flush due while the store is closed does not end the flushing.
    rig.system.AdvanceTime(MetaStoreCache::AccessTimeFlushIntervalMs);
    rig.client.Run([&store] { store.Open(); });
    const auto cacheTime = [&rig] {
        return rig.client.Run([&rig] {
            return rig.client.cache->GetRegistry()->GetRangeCtime(AppRange("a", "c")).first;
        });
    };
    // Taken after the reopening, so the result does not depend on what became of the access
    // recorded before the close.
    const std::uint64_t before = cacheTime();
    // A new hit after the baseline: the stored time can pass it only if a flush runs in the
    // reopened store.
    rig.client.Read("a", "b");
    rig.system.AdvanceTime(MetaStoreCache::AccessTimeFlushIntervalMs);
    EXPECT_GT(cacheTime(), before);
}

} // namespace MetaStoreCacheStageTestLocal
