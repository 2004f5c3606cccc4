/*
 * Answers a statistics request by asking the synchroniser actor for a snapshot of its counters and
 * writing that as JSON. The handler keeps no counters itself. The reply is written only after the
 * snapshot has arrived, so a query that fails or runs out of time leaves the stream untouched by
 * this code.
 */
#include "KeyStore/V3/KeyStoreSynchronizer/KeyStoreSynchronizerRest.h"

#include "KeyStore/V3/KeyStoreSynchronizer/SynchronizerInterfaces.h"
#include "Rest/StatisticsReply.h"

#include <utility>

namespace V3 {

namespace {

constexpr int QueryPriority = 0;

} // namespace

KeyStoreSynchronizerRest::KeyStoreSynchronizerRest(ActorRef synchronizer,
                                                   std::chrono::milliseconds answerLimit)
    : synchronizer(std::move(synchronizer))
    , answerLimit(answerLimit)
{}

void KeyStoreSynchronizerRest::HttpGet(const std::string& path, const HttpHeaders& headers,
                                       const HttpParameters& parameters, std::istream* body,
                                       std::ostream* reply)
{
    // The match is exact: an empty path or "perf/" goes to the default handler too.
    if (path != "perf")
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
        return;
    }
    const ActorRef target = synchronizer;
    const SynchronizerPerformanceParams counters = AwaitAnswerWithin(
        answerLimit, QueryPriority, target, &SynchronizerPerformance::GetPerformance);
    Poco::JSON::Object document = MakeStatisticsObject();
    document.set("remoteFetchUpdates", counters.remoteFetchUpdates);
    document.set("localApplyUpdates", counters.localApplyUpdates);
    document.set("localFetchUpdates", counters.localFetchUpdates);
    document.set("remoteApplyUpdates", counters.remoteApplyUpdates);
    document.set("remoteFetchedKeys", counters.remoteFetchedKeys);
    document.set("localAppliedKeys", counters.localAppliedKeys);
    document.set("localFetchedKeys", counters.localFetchedKeys);
    document.set("remoteAppliedKeys", counters.remoteAppliedKeys);
    // The times are sums in microseconds. Divided by the matching count they give an average: 6000
    // over 3 remote fetches is 2000 per fetch.
    document.set("totalRemoteFetchUpdatesTime", counters.totalRemoteFetchUpdatesTime);
    document.set("totalLocalApplyUpdatesTime", counters.totalLocalApplyUpdatesTime);
    document.set("totalLocalFetchUpdatesTime", counters.totalLocalFetchUpdatesTime);
    document.set("totalRemoteApplyUpdatesTime", counters.totalRemoteApplyUpdatesTime);
    WriteStatisticsReply(document, reply);
}

} // namespace V3
