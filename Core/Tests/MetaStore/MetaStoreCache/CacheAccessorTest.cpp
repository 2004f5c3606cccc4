#include "MetaStore/MetaStoreCache/CacheAccessor.h"

#include "Common/BasicTypes/Exceptions.h"
#include "MetaStore/Common/MetaStoreDirtyData.h"
#include "MetaStore/Common/StageIndexControl.h"
#include "MetaStore/MetaStoreCache/CacheEvictor.h"
#include "MetaStore/MetaStoreCache/CacheRegistry.h"
#include "MetaStore/MetaStoreCache/CacheTestSupport.h"
#include "MetaStore/MetaStoreCache/LiveState.h"
#include "MetaStore/MetaStoreCache/LruAccessTimeCache.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace CacheAccessorTestLocal {

using namespace CacheTest;

namespace {

// The evictor's clock, with every lock and unlock recorded.
class RecordingCacheTimes : public CacheTimeManager
{
public:
    explicit RecordingCacheTimes(CacheTimeManager& clock)
        : clock(clock)
    {}
    // Times come from the wrapped clock, so those handed to the tested accessor and those the
    // evictor hands out belong to one sequence.
    std::uint64_t NextCacheTime() override { return clock.NextCacheTime(); }
    std::uint64_t GetCacheTime() const override { return clock.GetCacheTime(); }
    // The lock is recorded here and not forwarded, so the wrapped clock does not learn of times
    // the tested accessor locks.
    void LockCacheTime(std::uint64_t time) override
    {
        locked.insert(time);
        ++locks;
    }
    void UnlockCacheTime(std::uint64_t time) override
    {
        locked.erase(time);
        ++unlocks;
    }
    // Answers from this object's own list. Ranges added to ListedStaleRanges do not change the
    // result.
    bool HasStaleMetadata() const override { return !stale.empty(); }

    CacheTimeManager& clock;
    // Times locked and not yet unlocked. Empty after a read or an ensure means that nothing was
    // left locked.
    std::multiset<std::uint64_t> locked;
    // Running totals that unlocking does not lower, so a lock taken and already released still
    // shows, as does a missing unlock.
    std::uint64_t locks = 0;
    std::uint64_t unlocks = 0;
    std::vector<BoxedRange> stale;
};

// Exactly the ranges the test lists are stale.
class ListedStaleRanges : public StaleCachedRanges
{
public:
    // Does nothing, so the list stays exactly as the test filled it, whatever asks for everything
    // to be marked.
    void MarkAllStale() override {}
    // Compares whole ranges and does not test overlap: with a to c listed, a to c is stale while a
    // to b is not.
    bool IsStale(const BoxedRange& range) const override
    {
        return std::find(ranges.begin(), ranges.end(), range) != ranges.end();
    }
    std::vector<BoxedRange> ranges;
};

// A client with a cache stage whose hub holds a, b, c, m and x; the rig's own accessor reads
// through the chain below that stage with a recording clock and listed stale ranges.
class AccessorRig
{
public:
    // The hub is built before both clients because they take it by reference. The writer has to
    // sync before the client starts, so that the hub already holds the five records when the
    // tested accessor first fetches.
    AccessorRig()
        : hub(system, std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()))
        , writer(system, hub, 2)
        , client(system, hub, 1)
    {
        system.RunUntilIdle();
        writer.Start();
        writer.Put({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"m", "4"}, {"x", "5"}});
        writer.Sync();
        client.Start();
        // Counted from here: the writer's pass fetched too.
        hub.Control().fetchCalls = 0;
        client.Run([this] {
            MetaStoreCache& cache = *client.cache;
            MetaStoreStage* top = cache.GetTopStage();
            // Wraps the clock of the client's real evictor, so registry updates made by the rig
            // carry times that fit the rest of that client.
            times = std::make_unique<RecordingCacheTimes>(*cache.GetEvictor());
            // Separate from whatever the client's own cache stage records, so TakeUsed reports the
            // uses that reads through the tested accessor left.
            accessTimes = std::make_unique<LruAccessTimeCache>(100, 10, cache.GetRegistry());
            CacheAccessor::Setup setup;
            setup.parent = &cache;
            setup.localStore = cache.GetOwner();
            setup.dirtyData = MetaStoreStage::FindStage<MetaStoreDirtyData>(top);
            setup.nextStage = cache.GetNextStage();
            setup.registry = cache.GetRegistry();
            setup.timeManager = times.get();
            setup.staleRanges = &stale;
            setup.indexControl = MetaStoreStage::FindStage<StageIndexControl>(top);
            setup.alive = alive;
            setup.topAccessor = MetaStoreStage::FindStage<StageAccessor>(top);
            setup.accessTimes = accessTimes.get();
            accessor = std::make_unique<CacheAccessor>(setup);
            accessor->SetSyncStore(client.link.get());
        });
    }

    // The accessor was given plain pointers to the clock, the stale ranges, the access times and
    // the client's cache, so it is stopped and destroyed on the client while all of them still
    // exist. Tests that close the cache themselves reach this code as well, so marking closed and
    // stopping must both tolerate a second call.
    ~AccessorRig()
    {
        if (accessor)
        {
            client.Run([this] {
                alive->MarkClosed();
                accessor->Stop();
                accessor.reset();
            });
        }
    }

    // Registers the range below the cache, as a fetch would, without its records.
    void Register(const BoxedRange& range)
    {
        // The registry writes its bookkeeping into the update set, the stage below prepares and
        // commits that set, and the registry then hears that it was committed. Pin follows the
        // same order. Since no records are added, a later read that the registry answers finds the
        // range empty even where the hub holds keys.
        client.Run([this, range] {
            CacheRegistry& registry = *client.cache->GetRegistry();
            auto* updater =
                MetaStoreStage::FindStage<MetaStoreUpdater>(client.cache->GetNextStage());
            MetaStoreUpdates set;
            registry.UpdateRanges({RangeUpdate{RangeUpdate::AddKind, range}}, set,
                                  times->NextCacheTime());
            updater->PrepareUpdates({&set});
            updater->CommitUpdates({&set});
            registry.OnUpdatesCommitted(set);
        });
    }

    // Pins a range registered exactly, as the cache stage's pinning does.
    void Pin(const BoxedRange& range, MetaStorePinType pinType)
    {
        client.Run([this, range, pinType] {
            CacheRegistry& registry = *client.cache->GetRegistry();
            auto* updater =
                MetaStoreStage::FindStage<MetaStoreUpdater>(client.cache->GetNextStage());
            MetaStoreUpdates set;
            // A failed assertion leaves this lambda and not the calling test: nothing is
            // committed, the failure is reported, and the test goes on.
            ASSERT_TRUE(registry.PinRange(RangeUpdate{RangeUpdate::AddKind, range}, set, pinType));
            updater->PrepareUpdates({&set});
            updater->CommitUpdates({&set});
            registry.OnUpdatesCommitted(set);
        });
    }

    // The ranges whose use reads recorded, most recent first; taking them forgets them.
    std::vector<BoxedRange> TakeUsed()
    {
        return client.Run([this] { return accessTimes->TakeAllRecentlyUsed(); });
    }

    // A record written below the cache, unregistered.
    void PutBelow(const std::string& key, const std::string& value)
    {
        client.Run([this, key, value] {
            auto* updater =
                MetaStoreStage::FindStage<MetaStoreUpdater>(client.cache->GetNextStage());
            MetaStoreUpdates set;
            set.AddPut(SyncTest::AppKey(key), BoxedValue::FromValue(T(value)));
            updater->PrepareUpdates({&set});
            updater->CommitUpdates({&set});
        });
    }

    // The keys the test accessor's forward read of the query returns.
    std::vector<std::string> ReadKeys(const StageQuery& query)
    {
        // The iterator is created, walked and dropped within one run on the client. An exception
        // from a failed fetch comes out of Run to the caller, which the failure tests rely on.
        return client.Run([this, query] {
            std::vector<std::string> keys;
            for (auto iterator = accessor->GetIterator(query); iterator->IsValid();
                 iterator->MoveNext())
            {
                keys.push_back(Text(iterator->GetKey().GetKey()));
            }
            return keys;
        });
    }

    CachePerformanceCounters Counters()
    {
        // The counters add up over the accessor's life, so a test either starts from a fresh rig
        // or compares two readings.
        return client.Run([this] { return accessor->GetPerformance(); });
    }

    TestActorSystem system;
    StandInHub hub;
    SyncTest::ClientNode writer;
    CacheClient client;
    std::unique_ptr<RecordingCacheTimes> times;
    ListedStaleRanges stale;
    std::unique_ptr<LruAccessTimeCache> accessTimes;
    // Shared by the rig and the accessor. Marking it closed is how a test plays the cache going
    // away while a fetch is still awaited.
    std::shared_ptr<LiveState> alive = std::make_shared<LiveState>();
    std::unique_ptr<CacheAccessor> accessor;
};

// One read and its price: after prepare, reading the range returns the keys and moves the counters
// by exactly these amounts. A hit is 1, 0, 0, a fetched miss 0, 1, 1, and a stale refresh 0, 0, 1.
struct HitMissCase
{
    const char* name;
    std::function<void(AccessorRig&)> prepare;
    BoxedRange range;
    std::vector<std::string> keys;
    std::uint64_t hits;
    std::uint64_t misses;
    std::uint64_t fetches;
};

} // namespace

TEST(CacheAccessorTest, HitsMissesAndRefreshes)
{
    const auto none = [](AccessorRig&) {};
    const std::vector<HitMissCase> cases = {
        {"a key held locally without a registered range is a hit",
         [](AccessorRig& rig) { rig.PutBelow("k", "v"); },
         AppRange("k", "k"),
         {"k"},
         1,
         0,
         0},
        {"a missing key inside a registered range is a hit without the hub",
         [](AccessorRig& rig) { rig.Register(AppRange("a", "c")); },
         AppRange("b2", "b2"),
         {},
         1,
         0,
         0},
        {"a range inside a registered range is a hit",
         [](AccessorRig& rig) { rig.Register(AppRange("a", "m")); },
         AppRange("a", "c"),
         {},
         1,
         0,
         0},
        {"a range only partly registered is a miss fetched whole",
         [](AccessorRig& rig) { rig.Register(AppRange("a", "b")); },
         AppRange("a", "c"),
         {"a", "b", "c"},
         0,
         1,
         1},
        {"an unregistered range is a miss", none, AppRange("a", "c"), {"a", "b", "c"}, 0, 1, 1},
        {"an unregistered missing key is a miss", none, AppRange("m", "m"), {"m"}, 0, 1, 1},
        {"a stale range is fetched again and is neither",
         [](AccessorRig& rig) {
             rig.Register(AppRange("a", "c"));
             // Registration alone would make this read a hit. Listing the same range as stale
             // forces the fetch, and the three keys in the result show that the hub's records
             // replaced the empty local content.
             rig.stale.ranges.push_back(AppRange("a", "c"));
         },
         AppRange("a", "c"),
         {"a", "b", "c"},
         0,
         0,
         1},
    };
    for (const HitMissCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh client per case: the registry and the local records start empty.
        AccessorRig rig;
        c.prepare(rig);
        // Taken after prepare, so that anything the preparation counted or fetched drops out of
        // the differences below.
        const CachePerformanceCounters before = rig.Counters();
        const std::uint64_t fetchesBefore = rig.hub.Control().fetchCalls;
        EXPECT_EQ(rig.ReadKeys(StageQuery(c.range)), c.keys);
        const CachePerformanceCounters after = rig.Counters();
        EXPECT_EQ(after.hits - before.hits, c.hits);
        EXPECT_EQ(after.misses - before.misses, c.misses);
        EXPECT_EQ(rig.hub.Control().fetchCalls - fetchesBefore, c.fetches);
        EXPECT_TRUE(rig.times->locked.empty());
        // A fetch takes one lock and a hit takes none, so the lock count has to equal the case's
        // fetch count.
        EXPECT_EQ(rig.times->locks, c.fetches);
    }
}

// A read the registry answers records the use of the registered range that holds it, which is
// what eviction keeps and the registry re-times, unless that range is pinned: a pinned range is
// never evicted, so its use is not kept.
TEST(CacheAccessorTest, AReadInsideARegisteredRangeRecordsTheUseOfThatRangeUnlessPinned)
{
    struct Case
    {
        const char* name;
        // No value means that the range is registered but not pinned.
        std::optional<MetaStorePinType> pin;
        BoxedRange read;
        std::vector<BoxedRange> used;
    };
    const std::vector<Case> cases = {
        {"a range inside", std::nullopt, AppRange("b", "c"), {AppRange("a", "m")}},
        {"the registered range itself", std::nullopt, AppRange("a", "m"), {AppRange("a", "m")}},
        {"a missing key inside", std::nullopt, AppRange("b2", "b2"), {AppRange("a", "m")}},
        {"a range inside a soft-pinned one", MetaStorePinType::SoftPin, AppRange("b", "c"), {}},
        {"a missing key inside a hard-pinned one",
         MetaStorePinType::HardPin,
         AppRange("b2", "b2"),
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AccessorRig rig;
        rig.Register(AppRange("a", "m"));
        if (c.pin)
        {
            rig.Pin(AppRange("a", "m"), *c.pin);
        }
        // Throws away uses recorded during the setup, so the last check sees those of the one
        // read.
        rig.TakeUsed();
        // Empty although the hub holds b and c: Register stored no records, and the registry's
        // answer is taken without asking the hub.
        EXPECT_EQ(rig.ReadKeys(StageQuery(c.read)), std::vector<std::string>{});
        EXPECT_EQ(rig.Counters().hits, 1u);
        EXPECT_EQ(rig.hub.Control().fetchCalls, 0u);
        EXPECT_EQ(rig.TakeUsed(), c.used);
    }
}

TEST(CacheAccessorTest, TheFetchTimeIsUnlockedOnEveryWayOutWhileTheCacheLives)
{
    {
        SCOPED_TRACE("a failed fetch");
        AccessorRig rig;
        // Makes one fetch fail. Later ones would succeed again.
        rig.hub.Control().failNext = 1;
        EXPECT_ANY_THROW(rig.ReadKeys(StageQuery(AppRange("a", "c"))));
        EXPECT_EQ(rig.times->locks, 1u);
        EXPECT_TRUE(rig.times->locked.empty());
        // The miss is counted even though its fetch failed.
        EXPECT_EQ(rig.Counters().misses, 1u);
    }
    {
        SCOPED_TRACE("ensuring ranges: only the first fetch's time is locked, also on failure");
        AccessorRig rig;
        const std::vector<StageQuery> queries = {StageQuery(AppRange("a", "a")),
                                                 StageQuery(AppRange("m", "m"))};
        rig.client.Run([&rig, queries] { rig.accessor->EnsureRangesFetched(queries); });
        EXPECT_EQ(rig.hub.Control().fetchCalls, 2u);
        // Two uncached keys take two fetches but share a single lock, which is gone once the call
        // returns.
        EXPECT_EQ(rig.times->locks, 1u);
        EXPECT_TRUE(rig.times->locked.empty());
        rig.hub.Control().failNext = 1;
        const std::vector<StageQuery> failing = {StageQuery(AppRange("x", "x"))};
        EXPECT_ANY_THROW(
            rig.client.Run([&rig, failing] { rig.accessor->EnsureRangesFetched(failing); }));
        // The second ensure call takes a lock of its own, so the total goes from 1 to 2, and the
        // failure still releases it.
        EXPECT_EQ(rig.times->locks, 2u);
        EXPECT_TRUE(rig.times->locked.empty());
    }
    {
        SCOPED_TRACE("ensuring ranges that are cached, or none, sends and locks nothing");
        AccessorRig rig;
        rig.Register(AppRange("a", "c"));
        const std::vector<StageQuery> cached = {StageQuery(AppRange("a", "a")),
                                                StageQuery(AppRange("b", "c"))};
        rig.client.Run([&rig, cached] {
            rig.accessor->EnsureRangesFetched(cached);
            // An empty list must return without sending a fetch or taking a lock.
            rig.accessor->EnsureRangesFetched({});
        });
        EXPECT_EQ(rig.hub.Control().fetchCalls, 0u);
        EXPECT_EQ(rig.times->locks, 0u);
    }
}

// A big local write ensures one single-key range per written key. Sending them all at once parks
// a hub call for each of them (in the hub's proxy, a fiber stack each), which ran the process out
// of memory mappings at some 32,000 keys and crashed it.
TEST(CacheAccessorTest, EnsuringManyRangesKeepsABoundedNumberOfFetchesInFlight)
{
    // More than three full windows plus a partial one, so sending has to resume several times
    // after answers arrive. A limit of 10, for example, would give 35 ranges.
    const std::uint64_t count = 3 * CacheAccessor::MaxFetchesInFlight + 5;
    std::vector<StageQuery> queries;
    for (std::uint64_t n = 0; n < count; ++n)
    {
        // The hub holds none of these keys, so the fetches bring back no records. The repeated
        // ensure further down shows that ranges found empty count as cached too.
        const std::string key = "many" + std::to_string(n);
        queries.emplace_back(AppRange(key, key));
    }
    const auto ensure = [&queries](AccessorRig& rig) {
        // Sent and not waited for, because the test itself must advance the virtual time on which
        // the hub's answers depend.
        auto ensured = rig.client.Send([&rig, &queries] {
            rig.accessor->EnsureRangesFetched(queries);
            return true;
        });
        // Each hub answer waits a virtual millisecond.
        for (std::uint64_t ms = 0; ms < 2 * count && ensured.wait_for(std::chrono::seconds(0)) !=
                                                         std::future_status::ready;
             ++ms)
        {
            // The loop stops after 2 * count steps. Even one fetch at a time at a millisecond each
            // would need about count steps, so a call that hangs fails the check below and does
            // not loop forever.
            rig.system.AdvanceTime(1);
        }
        EXPECT_EQ(ensured.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        return ensured;
    };
    {
        SCOPED_TRACE("every range is fetched, a bounded number at a time, under one locked time");
        AccessorRig rig;
        rig.hub.Control().delayMs = 1;
        EXPECT_TRUE(ensure(rig).get());
        EXPECT_EQ(rig.hub.Control().fetchCalls, count);
        EXPECT_LE(rig.hub.Control().mostFetchesInFlight, CacheAccessor::MaxFetchesInFlight);
        // Without this, fetching strictly one after another would also satisfy the upper bound.
        EXPECT_GT(rig.hub.Control().mostFetchesInFlight, 1u);
        EXPECT_EQ(rig.times->locks, 1u);
        EXPECT_TRUE(rig.times->locked.empty());
        // All of them are cached now.
        rig.client.Run([&rig, &queries] { rig.accessor->EnsureRangesFetched(queries); });
        EXPECT_EQ(rig.hub.Control().fetchCalls, count);
    }
    {
        SCOPED_TRACE("a failed fetch ends the sending and decides the exception");
        AccessorRig rig;
        rig.hub.Control().delayMs = 1;
        rig.hub.Control().failNext = 1;
        auto ensured = ensure(rig);
        EXPECT_THROW(ensured.get(), TransportException);
        // Ranges not yet sent when the failure arrives are dropped, so fewer than count fetches
        // reach the hub.
        EXPECT_LT(rig.hub.Control().fetchCalls, count);
        EXPECT_TRUE(rig.times->locked.empty());
    }
    {
        SCOPED_TRACE("the cache closing while fetches are in flight ends the sending");
        AccessorRig rig;
        rig.hub.Control().delayMs = 100;
        auto ensured = rig.client.Send([&rig, &queries] {
            rig.accessor->EnsureRangesFetched(queries);
            return true;
        });
        // Sends the first window without moving virtual time. The answers are due after 100 ms, so
        // all of these fetches are still open when the cache closes.
        rig.system.RunUntilIdle();
        rig.client.Run([&rig] {
            rig.alive->MarkClosed();
            rig.accessor->Stop();
        });
        // Goes past the 100 ms delay, so the answers arrive at an accessor that is already closed.
        rig.system.AdvanceTime(200);
        ASSERT_EQ(ensured.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_THROW(ensured.get(), OperationCancelledException);
        // Exactly one full window: the late answers free places, but nothing more is sent after
        // closing.
        EXPECT_EQ(rig.hub.Control().fetchCalls, CacheAccessor::MaxFetchesInFlight);
        // Once the cache is closed the accessor must leave the time manager alone, so the lock
        // stays recorded as taken.
        EXPECT_EQ(rig.times->unlocks, 0u);
    }
}

TEST(CacheAccessorTest, AFetchAwaitedWhenTheCacheClosesLeavesTimesAndCountersAlone)
{
    AccessorRig rig;
    rig.hub.Control().delayMs = 100;
    auto read = rig.client.Send(
        [&rig] { return rig.accessor->GetIterator(StageQuery(AppRange("a", "c")))->IsValid(); });
    rig.system.RunUntilIdle();
    // Proves that the fetch is under way before the cache closes. If it were not, the zero unlocks
    // checked below would say nothing.
    ASSERT_EQ(rig.times->locks, 1u);
    rig.client.Run([&rig] {
        rig.alive->MarkClosed();
        rig.accessor->Stop();
    });
    rig.system.AdvanceTime(200);
    ASSERT_EQ(read.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_THROW(read.get(), OperationCancelledException);
    EXPECT_EQ(rig.times->unlocks, 0u);
    const CachePerformanceCounters counters = rig.Counters();
    // The interrupted read is neither a hit nor a miss, unlike a fetch that fails while the cache
    // lives, which counts as a miss.
    EXPECT_EQ(counters.hits + counters.misses, 0u);
}

TEST(CacheAccessorTest, ARangeThePrefetcherWillNotFetchReadsEmptyAndCannotBeEnsured)
{
    AccessorRig rig;
    // The eviction index is built locally: the index stage holds it and nothing fetches it.
    const BoxedRange indexed = BoxedRange::ForKeySpace(KeySpaces::Floating);
    // A plain read of such a range gives no records and no exception, whereas ensuring it below
    // has to throw.
    EXPECT_TRUE(rig.ReadKeys(StageQuery(indexed)).empty());
    // Caught by hand so that the message can be checked. It is searched for as a part, which
    // leaves room for other text around it.
    try
    {
        rig.client.Run(
            [&rig, indexed] { rig.accessor->EnsureRangesFetched({StageQuery(indexed)}); });
        ADD_FAILURE() << "no exception";
    }
    catch (const std::exception& error)
    {
        EXPECT_NE(std::string(error.what())
                      .find("Fetching is not allowed for this query: " + indexed.ToString()),
                  std::string::npos)
            << error.what();
    }
    EXPECT_EQ(rig.hub.Control().fetchCalls, 0u);
    EXPECT_TRUE(rig.times->locked.empty());
}

TEST(CacheAccessorTest, HitsPlusMissesEqualReadsLessStaleRefreshesAlsoWhenReadsFail)
{
    AccessorRig rig;
    std::uint64_t reads = 0;
    const auto read = [&](const BoxedRange& range) {
        // Counted before the attempt, so a read that throws is included in the total.
        ++reads;
        try
        {
            rig.ReadKeys(StageQuery(range));
        }
        catch (const std::exception&)
        {}
    };
    read(AppRange("a", "c")); // miss
    // A hit because the read before it fetched and registered a to c. The order of these calls
    // decides each outcome.
    read(AppRange("a", "b")); // hit
    read(AppRange("b", "b")); // hit
    read(AppRange("x", "x")); // miss
    rig.hub.Control().failNext = 1;
    read(AppRange("m", "m")); // miss, failed
    // Lists the range that the first read registered, so reading it again is a refresh where it
    // would otherwise be a third hit.
    rig.stale.ranges.push_back(AppRange("a", "c"));
    read(AppRange("a", "c")); // refresh
    const CachePerformanceCounters counters = rig.Counters();
    EXPECT_EQ(counters.hits, 2u);
    // Six reads make 2 hits and 3 misses, the failed one included. The one refresh is neither, so
    // 2 + 3 = 6 - 1.
    EXPECT_EQ(counters.hits + counters.misses, reads - 1);
}

} // namespace CacheAccessorTestLocal
