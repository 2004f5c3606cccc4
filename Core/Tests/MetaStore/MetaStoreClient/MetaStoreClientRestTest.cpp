// The route "metastore" on the real REST service over loopback. A stand-in store with distinct
// figures shows that every member reads its own field and which priority each request is sent
// at, and relays a refused drop; the client metadata store actor itself (alone, and synchronised
// with the stand-in hub) shows "syncTime", the cache report and a real drop.

#include "MetaStore/MetaStoreClient/MetaStoreClientRest.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "MetaStore/Common/MetaStoreCacheControl.h"
#include "MetaStore/Common/MetaStoreControlInternal.h"
#include "MetaStore/MetaStoreClient/ClientStoreTestSupport.h"
#include "Rest/StatisticsRoute.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace MetaStoreClientRestTestLocal {
namespace {

using ClientStoreTest::ClientStore;

// The 54 members of a store never synchronised, in byte order.
const std::vector<std::string> StatsMembers = {
    "currentCacheSize",
    "currentFetchDataPercentage",
    "maxCacheSize",
    "pinnedRangesCount",
    "totalAllKeysNotifications",
    "totalBrokenSyncIndexKeys",
    "totalCacheFetchedKeys",
    "totalCacheFetchedRanges",
    "totalCacheFetchedRangesTime",
    "totalCacheFetches",
    "totalCacheHits",
    "totalCachePrefetchedKeys",
    "totalCachePrefetchedRanges",
    "totalCachePrefetchedRangesTime",
    "totalCachePrefetches",
    "totalCachedKeysNotifications",
    "totalEvictedKeys",
    "totalEvictedRanges",
    "totalEvictionTime",
    "totalExitAppDeletedKeys",
    "totalExitAppDeletes",
    "totalExitAppLiveKeys",
    "totalExitAppNonProductiveDeletes",
    "totalExitAppPuts",
    "totalExitInternalDeletes",
    "totalExitInternalPuts",
    "totalFailedCacheFetches",
    "totalFailedCachePrefetches",
    "totalFetchDataSize",
    "totalGCCollectedKeys",
    "totalGCCommits",
    "totalGCProcessedKeys",
    "totalLocalUpdateKeys",
    "totalLocalUpdates",
    "totalMetaStoreCommitTime",
    "totalMetaStoreCommits",
    "totalMetaStoreFlushTime",
    "totalMetaStoreFlushes",
    "totalMetaStoreGetIteratorTime",
    "totalMetaStoreGetIterators",
    "totalMetaStoreGetPhysicalIteratorTime",
    "totalMetaStoreGetPhysicalIterators",
    "totalMetaStoreOutstandingFlushes",
    "totalPullTime",
    "totalPulledKeys",
    "totalPulls",
    "totalPushTime",
    "totalPushedKeys",
    "totalPushes",
    "totalRangesCount",
    "totalRemoteUpdateKeys",
    "totalRemoteUpdates",
    "totalStaleMetaEvictions",
    "totoalFetchDataKeys",
};

// The name goes in at index 4, right after pinnedRangesCount and before the first name that starts
// with "total", which keeps the byte order and makes 55 members.
std::vector<std::string> WithSyncTime()
{
    std::vector<std::string> names = StatsMembers;
    names.insert(names.begin() + 4, "syncTime");
    return names;
}

// A record whose every rendered field holds its own number, and the reply it must give.
struct DistinctRecord
{
    // Numbers the fields in the order they are set, so two members can't show the same figure and
    // a swapped pair fails by name. The cache fields get 1 to 19, the synchroniser's 20 to 31, the
    // notifications and collector 32 to 37, the store's 38 to 46 and the adapter's 47 to 52. The
    // figures written by hand lie outside that run.
    DistinctRecord()
    {
        std::uint64_t next = 0;
        // Sets the field and the expected member together, so they cannot drift apart. It binds to
        // 64-bit fields only; others have to be written by hand, as the percentage is.
        const auto set = [&](std::uint64_t& field, const char* name) {
            field = ++next;
            expected[name] = next;
        };
        MetaStoreCachePerformanceInfo& cache = perf.cache;
        set(cache.totalCacheFetches, "totalCacheFetches");
        set(cache.totalFailedCacheFetches, "totalFailedCacheFetches");
        set(cache.totalCachePrefetches, "totalCachePrefetches");
        set(cache.totalFailedCachePrefetches, "totalFailedCachePrefetches");
        set(cache.totalCacheFetchedRanges, "totalCacheFetchedRanges");
        set(cache.totalCachePrefetchedRanges, "totalCachePrefetchedRanges");
        set(cache.totalCacheFetchedRangesTime, "totalCacheFetchedRangesTime");
        set(cache.totalCachePrefetchedRangesTime, "totalCachePrefetchedRangesTime");
        set(cache.totalCacheFetchedKeys, "totalCacheFetchedKeys");
        set(cache.totalCachePrefetchedKeys, "totalCachePrefetchedKeys");
        set(cache.totalCacheHits, "totalCacheHits");
        set(cache.totalStaleMetaEvictions, "totalStaleMetaEvictions");
        set(cache.totalEvictedKeys, "totalEvictedKeys");
        set(cache.totalEvictedRanges, "totalEvictedRanges");
        set(cache.totalEvictionTime, "totalEvictionTime");
        set(cache.maxCacheSize, "maxCacheSize");
        set(cache.currentCacheSize, "currentCacheSize");
        set(cache.pinnedRangesCount, "pinnedRangesCount");
        set(cache.totalRangesCount, "totalRangesCount");
        // Not rendered: a member showing one of these read the wrong field.
        cache.totalCacheFetchTime = cache.totalCachePrefetchTime = cache.cacheTime = 9999;
        // The limit belongs to the reply of "info", not to the statistics.
        cache.pinnedRangesLimit = 9999;
        MetaStoreSynchronizerPerformanceInfo& sync = perf.synchronizer;
        set(sync.totalPushes, "totalPushes");
        set(sync.totalPulls, "totalPulls");
        set(sync.totalPushTime, "totalPushTime");
        set(sync.totalPullTime, "totalPullTime");
        set(sync.totalPushedKeys, "totalPushedKeys");
        set(sync.totalPulledKeys, "totalPulledKeys");
        set(sync.totalLocalUpdates, "totalLocalUpdates");
        set(sync.totalRemoteUpdates, "totalRemoteUpdates");
        set(sync.totalLocalUpdateKeys, "totalLocalUpdateKeys");
        set(sync.totalRemoteUpdateKeys, "totalRemoteUpdateKeys");
        set(sync.totoalFetchDataKeys, "totoalFetchDataKeys");
        set(sync.totalFetchDataSize, "totalFetchDataSize");
        // Above 127: a signed character would show as negative.
        sync.currentFetchDataPercentage = 200;
        // Read as a signed character, 200 would come out as 200 - 256 = -56.
        expected["currentFetchDataPercentage"] = 200;
        // Only the second number, the counter, is expected in the reply; a member showing 77 would
        // have taken the wrong part of the version.
        sync.syncTime = Version(77, 123456789);
        expected["syncTime"] = 123456789;
        set(perf.totalCachedKeysNotifications, "totalCachedKeysNotifications");
        set(perf.totalAllKeysNotifications, "totalAllKeysNotifications");
        set(perf.gc.deleted, "totalGCCollectedKeys");
        set(perf.gc.scanned, "totalGCProcessedKeys");
        set(perf.gc.commits, "totalGCCommits");
        set(perf.gc.skipped, "totalBrokenSyncIndexKeys");
        MetaStoreStats& store = perf.store;
        set(store.totalMetaStoreCommits, "totalMetaStoreCommits");
        set(store.totalMetaStoreFlushes, "totalMetaStoreFlushes");
        set(store.totalMetaStoreOutstandingFlushes, "totalMetaStoreOutstandingFlushes");
        set(store.totalMetaStoreGetIterators, "totalMetaStoreGetIterators");
        set(store.totalMetaStoreGetPhysicalIterators, "totalMetaStoreGetPhysicalIterators");
        set(store.totalMetaStoreCommitTime, "totalMetaStoreCommitTime");
        set(store.totalMetaStoreFlushTime, "totalMetaStoreFlushTime");
        set(store.totalMetaStoreGetIteratorTime, "totalMetaStoreGetIteratorTime");
        set(store.totalMetaStoreGetPhysicalIteratorTime, "totalMetaStoreGetPhysicalIteratorTime");
        AdapterExitCounters& adapter = perf.adapter;
        set(adapter.internalPuts, "totalExitInternalPuts");
        set(adapter.internalDeletes, "totalExitInternalDeletes");
        set(adapter.appLiveKeys, "totalExitAppLiveKeys");
        set(adapter.appDeletedKeys, "totalExitAppDeletedKeys");
        set(adapter.appNonProductiveDeletes, "totalExitAppNonProductiveDeletes");
        set(adapter.appDeletes, "totalExitAppDeletes");
        // A derived member with no field of its own: 49 + 50 + 51 = 150. The field appDeletes, 52,
        // is not part of the sum and has its own member.
        expected["totalExitAppPuts"] =
            adapter.appLiveKeys + adapter.appDeletedKeys + adapter.appNonProductiveDeletes;
        // The procedure figures are not rendered either, and the exact list of member names would
        // show it if they were.
        perf.procedures.totalCalls = 9999;
        perf.procedures.procedures["someProcedure"].calls = 9999;
    }

    MetaStorePerf perf;
    std::map<std::string, std::uint64_t> expected;
};

// What the stand-in saw of each operation: calls and the priority of the last one.
struct Seen
{
    // An operation that was never called reads as 0 calls at priority -1, which matches neither of
    // the priorities the test expects, 0 and 10.
    int calls = 0;
    int priority = -1;
};

// Plays the store behind the route. The three operations that the route's requests lead to note
// their calls and answer with known figures; the others are there to complete the two interfaces
// and leave no note.
class StandInStore : public CallableActor<MetaStoreControlInternal, MetaStoreCacheControl>
{
public:
    MetaStorePerf GetPerf() override
    {
        Note("GetPerf");
        return record.perf;
    }
    KeyStoreStats GetKeyStoreStats() const override { return {}; }
    MetaStoreInfo GetInfo() override
    {
        Note("GetInfo");
        // Four different numbers, so the reply shows which field each member read: the maximum is
        // 1, the current size 2, the pinned ranges 3 and their limit 4.
        return MetaStoreInfo{1, 2, 3, 4};
    }
    IntegrityCheckData GetIntegrityCheckData() const override { return {}; }
    void FlushAccessTimes() override {}

    void RegisterRequestBuilder(RequestBuilder) override {}
    void RegisterCachePrefetcher(std::unique_ptr<CachePrefetcher>) override {}
    void SetOfflineMode(bool) override {}
    void SetEvictorEnabled(bool) override {}
    void DropCache() override
    {
        // Noted before the refusal, so a refused drop counts as a call that reached the store.
        Note("DropCache");
        if (withoutCache)
        {
            THROW_EXCEPTION(NotImplementedException("This operation is not implemented."));
        }
    }
    void PinRanges(const std::vector<TupleRange>&, MetaStorePinType) override {}
    void UnpinRanges(const std::vector<TupleRange>&) override {}
    std::uint64_t GetPinnedRangesCount() const override { return 0; }
    void FetchRange(const TupleRange&) override {}

    // Refuses the drop as a chain without a cache stage does.
    std::atomic<bool> withoutCache{false};
    const DistinctRecord record;
    // Filled while the actor handles messages. The test reads it directly, between requests, when
    // the reply has come back and the actor has nothing left to do for it.
    std::map<std::string, Seen> seen;

private:
    void Note(const std::string& operation)
    {
        Seen& entry = seen[operation];
        ++entry.calls;
        // The priority is that of the message being handled, so it has to be read inside the
        // operation. Later calls overwrite it.
        entry.priority = GetCurrentPriority();
    }
};

class MetaStoreClientRestTest : public ::testing::Test
{
protected:
    // Serves `actor` under "metastore" from now on.
    void Serve(const ActorRef& actor)
    {
        // Serving a second actor replaces the route: the new one is built first, and the
        // assignment then destroys the old one.
        route = std::make_unique<StatisticsRoute>("metastore",
                                                  std::make_shared<MetaStoreClientRest>(actor));
    }

    // The request from another thread while the test thread runs the actors.
    RestReply Send(const std::string& method, const std::string& uri)
    {
        // Sending blocks until the reply comes, and the reply needs the actors to run, so doing
        // both on the test thread would hang. The lambda may hold references to the arguments
        // because the future of std::async waits for its thread before this function is left.
        std::future<RestReply> reply =
            std::async(std::launch::async, [&] { return route->Send(method, uri); });
        // The limit turns a reply that never comes into a failed test.
        return ActorsTest::Pump(system, reply, std::chrono::seconds(120));
    }

    // Declared before the route, so the route is destroyed first and never outlives the actors'
    // system.
    TestActorSystem system;
    std::unique_ptr<StatisticsRoute> route;
};

TEST_F(MetaStoreClientRestTest, EveryMemberReadsItsOwnFieldAtTheRequestsPriority)
{
    StandInStore* store = nullptr;
    const ActorRef actor = system.CreateActorOf(system.GetDefaultDispatcher(), "MetaStore", [&] {
        auto made = std::make_unique<StandInStore>();
        store = made.get();
        return made;
    });
    Serve(actor);

    const RestReply stats = Send("GET", "/metastore/stats");
    ASSERT_EQ(stats.status, 200) << stats.body;
    // The whole list is compared, so a missing, extra or misplaced member fails. "syncTime" is
    // expected because the record holds a version other than the default one.
    EXPECT_EQ(MemberNames(stats.body), WithSyncTime()) << stats.body;
    const Poco::JSON::Object::Ptr document = ParseReply(stats.body);
    for (const auto& [name, value] : store->record.expected)
    {
        EXPECT_EQ(document->getValue<std::uint64_t>(name), value) << name;
    }
    // Looks at the raw text because the JSON getter would also convert a quoted "200" to a number.
    // The pattern fixes the bare number and the indent of four spaces.
    EXPECT_TRUE(
        std::regex_search(stats.body, std::regex("\n    \"currentFetchDataPercentage\": 200,\n")))
        << stats.body;

    // The query names a member of the reply, yet the reply must still show 1 and not 9.
    const RestReply info = Send("GET", "/metastore/info?maxCacheSize=9");
    ASSERT_EQ(info.status, 200) << info.body;
    // The members come in byte order, not in the order of the record's fields, so the current
    // size, 2, stands before the maximum, 1.
    EXPECT_EQ(info.body, "{\n"
                         "    \"currentCacheSize\": 2,\n"
                         "    \"maxCacheSize\": 1,\n"
                         "    \"pinnedRangesCount\": 3,\n"
                         "    \"pinnedRangesLimit\": 4\n"
                         "}");

    // The query has no effect here either, and a successful drop answers with an empty body.
    const RestReply drop = Send("PUT", "/metastore/drop?everything=1");
    EXPECT_EQ(drop.status, 200) << drop.body;
    EXPECT_EQ(drop.body, "");

    // A store that cannot drop a cache refuses as not implemented; the route keeps serving.
    store->withoutCache = true;
    const RestReply refusedDrop = Send("PUT", "/metastore/drop");
    EXPECT_EQ(refusedDrop.status, 405) << refusedDrop.body;
    // The text of the store's exception has to get through to the caller.
    EXPECT_NE(refusedDrop.body.find("This operation is not implemented."), std::string::npos)
        << refusedDrop.body;
    EXPECT_EQ(Send("GET", "/metastore/info").status, 200);

    // The statistics go in the mailbox's top band, the rest in the default one.
    const std::map<std::string, std::pair<int, int>> expected = {
        {"GetPerf", {1, 10}}, {"GetInfo", {2, 0}}, {"DropCache", {2, 0}}};
    // Information was asked for once before the refused drop and once after it, which makes 2. One
    // accepted and one refused drop make 2 as well, and the statistics were read once.
    for (const auto& [operation, callsAndPriority] : expected)
    {
        EXPECT_EQ(store->seen[operation].calls, callsAndPriority.first) << operation;
        EXPECT_EQ(store->seen[operation].priority, callsAndPriority.second) << operation;
    }

    // Covers known operations under the wrong method, names that differ only in case, an unknown
    // operation and a path with no operation at all.
    const std::pair<const char*, const char*> refused[] = {
        {"GET", "/metastore/drop"},   {"PUT", "/metastore/stats"},   {"PUT", "/metastore/info"},
        {"GET", "/metastore/Stats"},  {"GET", "/metastore/perf"},    {"GET", "/metastore"},
        {"POST", "/metastore/stats"}, {"DELETE", "/metastore/drop"}, {"PUT", "/metastore/Drop"},
    };
    for (const auto& [method, uri] : refused)
    {
        const RestReply reply = Send(method, uri);
        EXPECT_EQ(reply.status, 405) << method << " " << uri;
        // The text is the same as for the refused drop, so the reply alone can't tell whether the
        // store was asked; the counts further down do.
        EXPECT_NE(reply.body.find("This operation is not implemented."), std::string::npos)
            << method << " " << uri << ": " << reply.body;
    }
    // Neither of these may add a call to the store, which the counts below confirm.
    route->ExpectGuarded("GET", "/metastore/stats");
    route->ExpectGuarded("PUT", "/metastore/drop");
    // Stopped last, since the requests above need a handler that still serves.
    route->handler->Stop();
    const RestReply stopped = Send("PUT", "/metastore/drop");
    // The store would still refuse a drop, and the reply would then be 405. The 400 therefore
    // shows that the stopped handler answered without asking it.
    EXPECT_EQ(stopped.status, 400);
    EXPECT_NE(stopped.body.find("Calling a stopped handler"), std::string::npos) << stopped.body;
    // Lets any message still queued be handled first, so a late call would show in the counts.
    system.RunUntilIdle();
    // Nothing refused above reached the store.
    EXPECT_EQ(store->seen.size(), 3u);
    // The same totals as before the refused requests. Looking up these three names adds no
    // entries, because all of them were already noted.
    for (const auto& [operation, callsAndPriority] : expected)
    {
        EXPECT_EQ(store->seen[operation].calls, callsAndPriority.first) << operation;
    }
    // The route sends to the actor, so it goes before the actor is stopped.
    route.reset();
    system.StopActor(actor, 10);
}

// Compares a store that never synchronised with one that did: the first leaves the member out
// instead of showing zero, and the second shows the counter of its synchronisation time. The
// second store then goes through a real drop.
TEST_F(MetaStoreClientRestTest, SyncTimeAppearsWithTheFirstSynchronisation)
{
    // No hub when it starts: the store never synchronises.
    ClientStore alone(system, 1);
    // Both stores live in one actor system at the same time, so each gets a name of its own in
    // place of the shared default.
    alone.name = "Alone";
    alone.Start();
    Serve(alone.actor);
    const RestReply before = Send("GET", "/metastore/stats");
    ASSERT_EQ(before.status, 200) << before.body;
    EXPECT_EQ(MemberNames(before.body), StatsMembers) << before.body;

    // Created only now, after the first store has started and answered, so that store's reply
    // cannot owe anything to a hub.
    StandInHub hub(system, std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()),
                   ClientMetaStoreActor::RemoteKeyStoreName);
    ClientStore linked(system, 2);
    linked.name = "Linked";
    linked.Start();
    // Synchronisation starts off, and Synchronize throws until it has been resumed.
    linked.Call(&SynchronizerControl::ResumeSync);
    auto batch = linked.Call(&TupleKeyStore::CreateWriteBatch);
    // One put gives the synchronisation something to carry and the exit counters a live key to
    // count.
    batch->Put(MakeTuple("shared", "doc"), MakeTuple("value"));
    linked.Call(&TupleKeyStore::Commit, batch);
    linked.Call(&SynchronizerControl::Synchronize);
    // From here on the same path answers for the linked store.
    Serve(linked.actor);

    const RestReply after = Send("GET", "/metastore/stats");
    ASSERT_EQ(after.status, 200) << after.body;
    EXPECT_EQ(MemberNames(after.body), WithSyncTime()) << after.body;
    const MetaStorePerf perf = linked.Call(&MetaStoreControlInternal::GetPerf);
    // Makes sure that the store really has a synchronisation time; otherwise the comparison below
    // would say nothing about a real one.
    ASSERT_NE(perf.synchronizer.syncTime, Version());
    const Poco::JSON::Object::Ptr document = ParseReply(after.body);
    // The figures come from two separate readings, the reply and the direct call. They agree
    // because the test starts no synchronisation in between.
    EXPECT_EQ(document->getValue<std::uint64_t>("syncTime"),
              perf.synchronizer.syncTime.GetCounter());
    EXPECT_EQ(document->getValue<std::uint64_t>("totalExitAppPuts"),
              document->getValue<std::uint64_t>("totalExitAppLiveKeys") +
                  document->getValue<std::uint64_t>("totalExitAppDeletedKeys") +
                  document->getValue<std::uint64_t>("totalExitAppNonProductiveDeletes"));
    // Rules out that the sum above holds merely because every part is zero.
    EXPECT_GE(document->getValue<std::uint64_t>("totalExitAppLiveKeys"), 1u);

    // The real cache drops: 200 with an empty body, and the store keeps answering.
    const RestReply drop = Send("PUT", "/metastore/drop");
    EXPECT_EQ(drop.status, 200) << drop.body;
    EXPECT_EQ(drop.body, "");
    const RestReply info = Send("GET", "/metastore/info");
    ASSERT_EQ(info.status, 200) << info.body;
    // Only the names are compared, because the sizes and counts depend on the real cache.
    EXPECT_EQ(MemberNames(info.body),
              (std::vector<std::string>{"currentCacheSize", "maxCacheSize", "pinnedRangesCount",
                                        "pinnedRangesLimit"}));
    // The stores are locals and stop when the test body ends, while the route belongs to the
    // fixture and would outlive them.
    route.reset();
}

} // namespace
} // namespace MetaStoreClientRestTestLocal
