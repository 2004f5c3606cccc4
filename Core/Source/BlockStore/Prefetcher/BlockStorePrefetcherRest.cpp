/*
 * Serves the prefetcher's state and statistics over GET and its on/off switch over PUT. Each
 * recognised path becomes one call to the file-store actor through PrefetcherControl, and the GET
 * replies are built from the value that comes back. Paths outside "info" and "perf" for GET, or
 * "on" and "off" for PUT, go to the default handler without a message to the actor.
 */
#include "BlockStore/Prefetcher/BlockStorePrefetcherRest.h"

#include "Actors/ExternalQuery.h"
#include "BlockStore/Prefetcher/PrefetcherControl.h"
#include "Rest/StatisticsReply.h"

#include <utility>

namespace BlockStore {

namespace PrefetcherRestLocal {
namespace {

constexpr int QueryPriority = 0;

// Turns one copy of the counters into the reply, so the totals and gauges in it were taken by the
// same call. The key strings are what clients see; renaming a field of the struct must leave them
// as they are.
void WritePerformance(const PrefetcherPerformance& counters, std::ostream& reply)
{
    // The active unproductive counters stay out of the report.
    Poco::JSON::Object document = MakeStatisticsObject();
    document.set("activeProductiveBytes", counters.activeProductiveBytes);
    document.set("activeProductivePrefetches", counters.activeProductivePrefetches);
    document.set("activeTotalBytes", counters.activeTotalBytes);
    document.set("activeTotalPrefetches", counters.activeTotalPrefetches);
    document.set("directoryHits", counters.directoryHits);
    document.set("hits", counters.hits);
    document.set("maxIos", counters.maxIos);
    document.set("objectHits", counters.objectHits);
    document.set("outstandingIos", counters.outstandingIos);
    document.set("outstandingMemPrefetches", counters.outstandingMemPrefetches);
    document.set("outstandingOverlapPrefetches", counters.outstandingOverlapPrefetches);
    document.set("outstandingPrefetches", counters.outstandingPrefetches);
    // The stream count goes out under both names; neither key may be dropped.
    document.set("prefetchStreams", counters.streams);
    document.set("prefetchers", counters.prefetchers);
    document.set("streams", counters.streams);
    document.set("totalCacheMissBytes", counters.totalCacheMissBytes);
    document.set("totalPrefetchBytes", counters.totalPrefetchBytes);
    document.set("totalPrefetchIos", counters.totalPrefetchIos);
    document.set("totalPrefetches", counters.totalPrefetches);
    document.set("totalProductiveBytes", counters.totalProductiveBytes);
    document.set("totalProductivePrefetches", counters.totalProductivePrefetches);
    document.set("totalReads", counters.totalReads);
    document.set("totalUnproductiveBytes", counters.totalUnproductiveBytes);
    document.set("totalUnproductivePrefetches", counters.totalUnproductivePrefetches);
    WriteStatisticsReply(document, &reply);
}

} // namespace
} // namespace PrefetcherRestLocal

BlockStorePrefetcherRest::BlockStorePrefetcherRest(ActorRef fileStore,
                                                   std::chrono::milliseconds answerLimit)
    : fileStore(std::move(fileStore))
    , answerLimit(answerLimit)
{}

void BlockStorePrefetcherRest::HttpGet(const std::string& path, const HttpHeaders& headers,
                                       const HttpParameters& parameters, std::istream* body,
                                       std::ostream* reply)
{
    const ActorRef target = fileStore;
    if (path == "info")
    {
        const PrefetcherInfo info =
            AwaitAnswerWithin(answerLimit, PrefetcherRestLocal::QueryPriority, target,
                              &PrefetcherControl::GetPrefetcherInfo);
        Poco::JSON::Object document = MakeStatisticsObject();
        // The stage's GetInfo fills this from both of its switches, so it can be false while
        // prefetching itself is switched on, namely when the data cache is off.
        document.set("state", info.state);
        WriteStatisticsReply(document, reply);
        return;
    }
    if (path == "perf")
    {
        // The answer is awaited as an argument, before WritePerformance starts, so a time-out
        // leaves the reply unwritten. While prefetching is off the stage hands out zeros for all
        // counters, and maxIos then reads 0 as well.
        PrefetcherRestLocal::WritePerformance(
            AwaitAnswerWithin(answerLimit, PrefetcherRestLocal::QueryPriority, target,
                              &PrefetcherControl::GetPrefetcherPerformance),
            *reply);
        return;
    }
    DefaultHttpHandler(path, headers, parameters, body, reply);
}

void BlockStorePrefetcherRest::HttpPut(const std::string& path, const HttpHeaders& headers,
                                       const HttpParameters& parameters, std::istream* body,
                                       std::ostream* reply)
{
    // Checked before anything is sent, because the comparison below knows only two outcomes:
    // without this test, an unknown path would count as "off" and stop prefetching.
    if (path != "on" && path != "off")
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
        return;
    }
    const ActorRef target = fileStore;
    // The path itself is the argument: "on" passes true and "off" passes false. The call is
    // awaited, so a failure in the actor surfaces here, and nothing is written to the reply.
    ExternalQuery<>::AwaitCall(PrefetcherRestLocal::QueryPriority, target,
                               &PrefetcherControl::SetPrefetchEnabled, path == "on");
}

} // namespace BlockStore
