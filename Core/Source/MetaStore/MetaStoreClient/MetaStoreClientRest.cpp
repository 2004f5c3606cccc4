/*
 * Answers the HTTP requests for a client's metadata store by asking its actor and turning the
 * answer into JSON. A GET picks a query by path, waits for the actor within the answer limit,
 * copies the returned figures into one flat object and writes that as the reply. The Set helpers
 * all fill the same object, so member names must be unique across them. A PUT carries no figures
 * back: it only waits until the actor has dropped the cache. Paths that match neither go to the
 * default handler.
 */
#include "MetaStore/MetaStoreClient/MetaStoreClientRest.h"

#include "Actors/ExternalQuery.h"
#include "MetaStore/Common/MetaStoreCacheControl.h"
#include "MetaStore/Common/MetaStoreControlInternal.h"
#include "Rest/StatisticsReply.h"

#include <cstdint>
#include <utility>

namespace {

// Used for "stats" alone; "info" and "drop" queue at QueryPriority.
constexpr int StatisticsPriority = 10;
constexpr int QueryPriority = 0;

// Setting a name that is already present replaces its value without an error, so a new member here
// must not reuse a name from the synchroniser, store or adapter helpers. The names maxCacheSize,
// currentCacheSize and pinnedRangesCount also appear in InfoObject; rename them in both places to
// keep the two reports in step.
void SetCacheMembers(Poco::JSON::Object& document, const MetaStoreCachePerformanceInfo& cache)
{
    document.set("totalCacheFetches", cache.totalCacheFetches);
    document.set("totalFailedCacheFetches", cache.totalFailedCacheFetches);
    document.set("totalCachePrefetches", cache.totalCachePrefetches);
    document.set("totalFailedCachePrefetches", cache.totalFailedCachePrefetches);
    document.set("totalCacheFetchedRanges", cache.totalCacheFetchedRanges);
    document.set("totalCachePrefetchedRanges", cache.totalCachePrefetchedRanges);
    document.set("totalCacheFetchedRangesTime", cache.totalCacheFetchedRangesTime);
    document.set("totalCachePrefetchedRangesTime", cache.totalCachePrefetchedRangesTime);
    document.set("totalCacheFetchedKeys", cache.totalCacheFetchedKeys);
    document.set("totalCachePrefetchedKeys", cache.totalCachePrefetchedKeys);
    document.set("totalCacheHits", cache.totalCacheHits);
    document.set("totalStaleMetaEvictions", cache.totalStaleMetaEvictions);
    document.set("totalEvictedKeys", cache.totalEvictedKeys);
    document.set("totalEvictedRanges", cache.totalEvictedRanges);
    document.set("totalEvictionTime", cache.totalEvictionTime);
    document.set("maxCacheSize", cache.maxCacheSize);
    document.set("currentCacheSize", cache.currentCacheSize);
    document.set("pinnedRangesCount", cache.pinnedRangesCount);
    document.set("totalRangesCount", cache.totalRangesCount);
}

// Of all the members these helpers write, syncTime is the only one that can be absent, so a reader
// of the report has to test for it. The percentage is widened because an 8-bit 65, streamed as a
// character, would come out as the letter A.
void SetSynchronizerMembers(Poco::JSON::Object& document,
                            const MetaStoreSynchronizerPerformanceInfo& synchronizer)
{
    document.set("totalPushes", synchronizer.totalPushes);
    document.set("totalPulls", synchronizer.totalPulls);
    document.set("totalPushTime", synchronizer.totalPushTime);
    document.set("totalPullTime", synchronizer.totalPullTime);
    document.set("totalPushedKeys", synchronizer.totalPushedKeys);
    document.set("totalPulledKeys", synchronizer.totalPulledKeys);
    document.set("totalLocalUpdates", synchronizer.totalLocalUpdates);
    document.set("totalRemoteUpdates", synchronizer.totalRemoteUpdates);
    document.set("totalLocalUpdateKeys", synchronizer.totalLocalUpdateKeys);
    document.set("totalRemoteUpdateKeys", synchronizer.totalRemoteUpdateKeys);
    document.set("totoalFetchDataKeys", synchronizer.totoalFetchDataKeys);
    document.set("totalFetchDataSize", synchronizer.totalFetchDataSize);
    // Widened: an 8-bit figure must read as a number, never as a character.
    document.set("currentFetchDataPercentage",
                 static_cast<unsigned>(synchronizer.currentFetchDataPercentage));
    // A store never synchronised still holds the default Version: no time to show.
    if (synchronizer.syncTime != Version())
    {
        document.set("syncTime", synchronizer.syncTime.GetCounter());
    }
}

// Each name here starts with totalMetaStore, which keeps the store's figures apart from the cache
// and synchroniser members in the same flat object.
void SetStoreMembers(Poco::JSON::Object& document, const MetaStoreStats& store)
{
    document.set("totalMetaStoreCommits", store.totalMetaStoreCommits);
    document.set("totalMetaStoreFlushes", store.totalMetaStoreFlushes);
    document.set("totalMetaStoreOutstandingFlushes", store.totalMetaStoreOutstandingFlushes);
    document.set("totalMetaStoreGetIterators", store.totalMetaStoreGetIterators);
    document.set("totalMetaStoreGetPhysicalIterators", store.totalMetaStoreGetPhysicalIterators);
    document.set("totalMetaStoreCommitTime", store.totalMetaStoreCommitTime);
    document.set("totalMetaStoreFlushTime", store.totalMetaStoreFlushTime);
    document.set("totalMetaStoreGetIteratorTime", store.totalMetaStoreGetIteratorTime);
    document.set("totalMetaStoreGetPhysicalIteratorTime",
                 store.totalMetaStoreGetPhysicalIteratorTime);
}

// The put total is derived here rather than counted by the adapter: 7 live keys, 2 deleted keys
// and 1 non-productive delete give totalExitAppPuts 10. The appDeletes counter is reported beside
// it but is not part of the sum, and neither are the internal puts and deletes.
void SetAdapterMembers(Poco::JSON::Object& document, const AdapterExitCounters& adapter)
{
    document.set("totalExitInternalPuts", adapter.internalPuts);
    document.set("totalExitInternalDeletes", adapter.internalDeletes);
    document.set("totalExitAppLiveKeys", adapter.appLiveKeys);
    document.set("totalExitAppDeletedKeys", adapter.appDeletedKeys);
    document.set("totalExitAppNonProductiveDeletes", adapter.appNonProductiveDeletes);
    document.set("totalExitAppDeletes", adapter.appDeletes);
    // Every App put that left the store, whatever it carried.
    document.set("totalExitAppPuts", std::uint64_t{adapter.appLiveKeys + adapter.appDeletedKeys +
                                                   adapter.appNonProductiveDeletes});
}

// Gathers the sections of one performance answer into a single object without nesting. As the
// sections do not overlap in their names, the order of the calls does not change any value.
Poco::JSON::Object PerformanceObject(const MetaStorePerf& perf)
{
    Poco::JSON::Object document = MakeStatisticsObject();
    SetCacheMembers(document, perf.cache);
    SetSynchronizerMembers(document, perf.synchronizer);
    document.set("totalCachedKeysNotifications", perf.totalCachedKeysNotifications);
    document.set("totalAllKeysNotifications", perf.totalAllKeysNotifications);
    // The collector counts the sync-index entries it found pointing at keys already gone as
    // skipped deletes.
    document.set("totalGCCollectedKeys", perf.gc.deleted);
    document.set("totalGCProcessedKeys", perf.gc.scanned);
    document.set("totalGCCommits", perf.gc.commits);
    document.set("totalBrokenSyncIndexKeys", perf.gc.skipped);
    SetStoreMembers(document, perf.store);
    SetAdapterMembers(document, perf.adapter);
    return document;
}

// The short report repeats three cache figures of the full one under the same names and adds
// pinnedRangesLimit, which the full report does not carry.
Poco::JSON::Object InfoObject(const MetaStoreInfo& info)
{
    Poco::JSON::Object document = MakeStatisticsObject();
    document.set("currentCacheSize", info.currentCacheSize);
    document.set("maxCacheSize", info.maxCacheSize);
    document.set("pinnedRangesCount", info.pinnedRangesCount);
    document.set("pinnedRangesLimit", info.pinnedRangesLimit);
    return document;
}

} // namespace

// The reference is moved into the base before the member is set, so a later initialiser must use
// the inherited member and not the emptied parameter. In answerLimit(answerLimit) the inner name
// is the parameter, which hides the member.
MetaStoreClientRest::MetaStoreClientRest(ActorRef metaStore, std::chrono::milliseconds answerLimit)
    : MetaStoreRest(std::move(metaStore))
    , answerLimit(answerLimit)
{}

// Paths are compared exactly, case included, so "Stats" or "stats/" falls through to the default
// handler.
void MetaStoreClientRest::HttpGet(const std::string& path, const HttpHeaders& headers,
                                  const HttpParameters& parameters, std::istream* body,
                                  std::ostream* reply)
{
    const ActorRef target = metaStore;
    if (path == "stats")
    {
        // The query and the conversion to JSON are both finished before the writer is called. A
        // time-out or an error from the actor therefore leaves as an exception with nothing yet
        // written to the reply.
        WriteStatisticsReply(
            PerformanceObject(AwaitAnswerWithin(answerLimit, StatisticsPriority, target,
                                                &MetaStoreControlInternal::GetPerf)),
            reply);
    }
    else if (path == "info")
    {
        // Bounded by the same limit as the statistics, but queued at priority 0, so on a busy
        // store this request can time out where "stats" still gets through.
        WriteStatisticsReply(InfoObject(AwaitAnswerWithin(answerLimit, QueryPriority, target,
                                                          &MetaStoreControlInternal::GetInfo)),
                             reply);
    }
    else
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
    }
}

void MetaStoreClientRest::HttpPut(const std::string& path, const HttpHeaders& headers,
                                  const HttpParameters& parameters, std::istream* body,
                                  std::ostream* reply)
{
    // The refusal comes first, and the return after it keeps any other path from reaching the drop
    // even if the default handler comes back normally.
    if (path != "drop")
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
        return;
    }
    const ActorRef target = metaStore;
    // This uses the unbounded query, not AwaitAnswerWithin, so the answer limit plays no part
    // here. The call yields no value, and returning without an exception is what tells the caller
    // that the drop was carried out; nothing is written to the reply.
    ExternalQuery<>::AwaitCall(QueryPriority, target, &MetaStoreCacheControl::DropCache);
}
