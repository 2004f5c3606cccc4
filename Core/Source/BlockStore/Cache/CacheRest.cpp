/*
 * Serves the cache's HTTP routes by turning each path into calls on the cache actor and, where
 * there is something to report, a JSON reply. GET reads state: the answers are copied into a JSON
 * object by the local writer functions, and that object is printed only once the queries have
 * returned. PUT changes state, and of its own branches only "prune" writes a reply. Paths that
 * neither method knows go to DefaultHttpHandler with their arguments unchanged. The handlers keep
 * no state between requests beyond the actor reference and the answer limit.
 */
#include "BlockStore/Cache/CacheRest.h"

#include "Actors/ExternalQuery.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Rest/Utils.h"

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <utility>

namespace BlockStore {

namespace CacheRestLocal {

// Shared by the GET and PUT queries, so no route is ranked above another.
constexpr int QueryPriority = 0;
// Spaces per nesting level in the printed JSON.
constexpr unsigned Indentation = 4;

// Fills the "perf" reply from a single counters answer. The order of the calls does not show in
// the output, because HttpGet passes an object that sorts its keys; a key set twice would keep
// only the last value.
void WritePerformance(Poco::JSON::Object& document, const CachePerformance& counters)
{
    document.set("totalBytesRead", counters.totalBytesRead);
    document.set("totalBytesHit", counters.totalBytesHit);
    document.set("totalBytesMissed", counters.totalBytesMissed);
    document.set("totalReads", counters.totalReads);
    document.set("totalHits", counters.totalHits);
    document.set("totalMisses", counters.totalMisses);
    document.set("totalReadTime", counters.totalReadTime);
    document.set("totalHitTime", counters.totalHitTime);
    document.set("totalMissTime", counters.totalMissTime);
    document.set("outstandingReads", counters.outstandingReads);
    document.set("prefetchBytes", counters.prefetchBytes);
    document.set("prefetches", counters.prefetches);
    document.set("prefetchTime", counters.prefetchTime);
    document.set("outstandingPrefetches", counters.outstandingPrefetches);
    document.set("totalBytesWritten", counters.totalBytesWritten);
    document.set("totalWrites", counters.totalWrites);
    document.set("totalWriteTime", counters.totalWriteTime);
    document.set("totalBytesWrittenBackend", counters.totalBytesWrittenBackend);
    document.set("totalBackendWrites", counters.totalBackendWrites);
    document.set("totalBackendWriteTime", counters.totalBackendWriteTime);
    document.set("failedBackendRequests", counters.failedBackendRequests);
    document.set("outstandingWrites", counters.outstandingWrites);
    document.set("outstandingBackendWrites", counters.outstandingBackendWrites);
    document.set("outstandingStoreReads", counters.outstandingStoreReads);
    document.set("outstandingStoreWrites", counters.outstandingStoreWrites);
    // This value goes out under two keys, so a change to one line must be made to the other as
    // well.
    document.set("backendWritesLimit", counters.backendWritesLimit);
    // Older readers of the route know the limit under this name.
    document.set("maxBackendRequests", counters.backendWritesLimit);
    document.set("invalidateRequests", counters.invalidateRequests);
    document.set("invalidatedRanges", counters.invalidatedRanges);
    document.set("outstandingInvalidations", counters.outstandingInvalidations);
    document.set("persistedInvalidations", counters.persistedInvalidations);
    // Byte balances are reported signed: a transient underflow shows as a small negative number
    // instead of a figure near 2^64.
    document.set("dirtyBytes", static_cast<std::int64_t>(counters.dirtyBytes));
    document.set("cachedBytes", static_cast<std::int64_t>(counters.cachedBytes));
    document.set("usedPages", counters.usedPages);
    document.set("pinnedPages", counters.pinnedPages);
    document.set("totalPins", counters.totalPins);
    document.set("totalUnpins", counters.totalUnpins);
    document.set("totalFailedPins", counters.totalFailedPins);
}

// Merges two answers: sizes and switches come from the cache info, while dirty bytes, pinned pages
// and initialized pages come from the performance counters.
void WriteInfo(Poco::JSON::Object& document, const CacheInfo& info,
               const CachePerformance& counters)
{
    document.set("enabled", info.opened);
    document.set("backendWritesEnabled", info.backendWritesEnabled);
    document.set("pageSize", info.pageSize);
    document.set("maxPinnableSize", info.maxPinnableSize);
    document.set("maxConfiguredSize", info.maxConfiguredSize);
    document.set("availablePages", info.availablePagesTarget);
    document.set("totalPages", info.totalPages);
    // Signed as in the "perf" reply, so both routes show the same balance alike: a 64-bit counter
    // at 2^64 - 512 prints as -512.
    document.set("dirtyBytes", static_cast<std::int64_t>(counters.dirtyBytes));
    document.set("pinnedPages", counters.pinnedPages);
    document.set("initializedPages", counters.initializedPages);
}

// Derives both byte figures from the page size in the same result, so they agree with the page
// counts. With a page size of 4096, 3 reclaimed pages and 100 remaining, it reports 12288 bytes
// reclaimed and a new size of 409600.
void WritePrune(Poco::JSON::Object& document, const PruneResult& result)
{
    document.set("pagesReclaimed", result.reclaimedPages);
    document.set("bytesReclaimed", result.reclaimedPages * result.pageSize);
    document.set("newTotalPages", result.pageCount);
    document.set("newSizeBytes", result.pageCount * result.pageSize);
}

} // namespace CacheRestLocal

// In the initializers the inner names mean the parameters; in the other methods they mean the
// members. The limit applies to the GET queries only, as the PUT calls pass none.
CacheRest::CacheRest(ActorRef cache, std::chrono::milliseconds answerLimit)
    : cache(std::move(cache))
    , answerLimit(answerLimit)
{}

void CacheRest::HttpGet(const std::string& path, const HttpHeaders& headers,
                        const HttpParameters& parameters, std::istream* body, std::ostream* reply)
{
    // An unordered object: the keys come out in byte order, which readers of the route rely on.
    Poco::JSON::Object document(false);
    if (path == "info")
    {
        // Two separate queries, each given the full limit. The cache may change between them, so
        // the page totals and the dirty or pinned figures need not describe the same moment.
        const CacheInfo info = AwaitAnswerWithin(answerLimit, CacheRestLocal::QueryPriority, cache,
                                                 &CacheControl::GetCacheInfo);
        const CachePerformance counters = AwaitAnswerWithin(
            answerLimit, CacheRestLocal::QueryPriority, cache, &CacheControl::GetCachePerformance);
        CacheRestLocal::WriteInfo(document, info, counters);
    }
    else if (path == "perf")
    {
        CacheRestLocal::WritePerformance(
            document, AwaitAnswerWithin(answerLimit, CacheRestLocal::QueryPriority, cache,
                                        &CacheControl::GetCachePerformance));
    }
    else
    {
        // Returns at once, as falling through would append an empty JSON object to whatever the
        // default handler wrote.
        DefaultHttpHandler(path, headers, parameters, body, reply);
        return;
    }
    // Reached only after the queries succeeded, so an exception from them leaves the reply stream
    // untouched by this method.
    document.stringify(*reply, CacheRestLocal::Indentation);
}

void CacheRest::HttpPut(const std::string& path, const HttpHeaders& headers,
                        const HttpParameters& parameters, std::istream* body, std::ostream* reply)
{
    if (path == "on")
    {
        // The size moved to the configuration route; a caller still sending it would otherwise
        // believe it had resized the cache.
        if (FindQueryParameter(parameters, "size") != parameters.end())
        {
            // Thrown before the actor is called, so a rejected request does not enable or reset
            // the cache.
            THROW_EXCEPTION(InvalidArgumentException(
                "The 'size' parameter is deprecated. Use the 'config' API."));
        }
        ExternalQuery<>::AwaitCall(CacheRestLocal::QueryPriority, cache, &CacheControl::EnableCache,
                                   CacheResetPolicy::ResetCache);
    }
    else if (path == "off")
    {
        // Disabling asks for a flush, whereas "on" asks for a reset.
        ExternalQuery<>::AwaitCall(CacheRestLocal::QueryPriority, cache,
                                   &CacheControl::DisableCache, CacheControl::FlushPolicy::Flush);
    }
    else if (path == "drop")
    {
        ExternalQuery<>::AwaitCall(CacheRestLocal::QueryPriority, cache, &CacheControl::DropCache);
    }
    else if (path == "prune")
    {
        const PruneResult result = ExternalQuery<>::AwaitCall(CacheRestLocal::QueryPriority, cache,
                                                              &CacheControl::PruneCache);
        Poco::JSON::Object document(false);
        CacheRestLocal::WritePrune(document, result);
        // Printed after the prune has returned, so the reply carries the page count that the prune
        // itself reported.
        document.stringify(*reply, CacheRestLocal::Indentation);
    }
    else if (path == "writeBack")
    {
        ChangeWriteBackState(parameters);
    }
    else if (path == "repinAll")
    {
        ExternalQuery<>::AwaitCall(CacheRestLocal::QueryPriority, cache,
                                   &CacheControl::ScheduleRepinAll);
    }
    else
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
    }
}

// Looks at the first parameter only: "state=enabled&x=1" is accepted, but "x=1&state=enabled" is
// rejected as if the state were absent. The values are compared exactly, so "Enabled" is refused
// too, and a refused request never reaches the actor.
void CacheRest::ChangeWriteBackState(const HttpParameters& parameters)
{
    // The empty check must stay first, since front() on an empty container is undefined.
    if (parameters.empty() || parameters.front().first != "state")
    {
        THROW_EXCEPTION(InvalidArgumentException("'state' parameter is required"));
    }
    // Refers into the caller's parameters, which outlive this call.
    const std::string& state = parameters.front().second;
    if (state == "enabled")
    {
        ExternalQuery<>::AwaitCall(CacheRestLocal::QueryPriority, cache,
                                   &CacheControl::EnableBackendWrites);
    }
    else if (state == "disabled")
    {
        ExternalQuery<>::AwaitCall(CacheRestLocal::QueryPriority, cache,
                                   &CacheControl::DisableBackendWrites);
    }
    else
    {
        // The text is the one callers of the route have always matched on.
        THROW_EXCEPTION(InvalidArgumentException("'state' should be parameter is required"));
    }
}

} // namespace BlockStore
