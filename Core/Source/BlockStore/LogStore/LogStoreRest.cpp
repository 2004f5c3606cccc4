/*
 * Serves the log store's counters over HTTP: a GET of "perf" asks the actor for one copy of them,
 * waiting no longer than a set limit, and turns that copy into a JSON reply, while other requests
 * go to the default handler.
 */
#include "BlockStore/LogStore/LogStoreRest.h"

#include "Actors/ExternalQuery.h"
#include "BlockStore/LogStore/LogStoreControl.h"
#include "Rest/StatisticsReply.h"

#include <utility>

namespace BlockStore {

namespace LogStoreRestLocal {
namespace {

constexpr int QueryPriority = 0;

} // namespace
} // namespace LogStoreRestLocal

LogStoreRest::LogStoreRest(ActorRef logStore, std::chrono::milliseconds answerLimit)
    : logStore(std::move(logStore))
    , answerLimit(answerLimit)
{}

void LogStoreRest::HttpGet(const std::string& path, const HttpHeaders& headers,
                           const HttpParameters& parameters, std::istream* body,
                           std::ostream* reply)
{
    // The match is exact: "perf/" or an empty path falls through to the default handler.
    if (path != "perf")
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
        return;
    }
    const ActorRef target = logStore;
    // Nothing has been written to the reply yet, so an exception leaving this call leaves no
    // half-written document behind.
    const LogStorePerformance counters = AwaitAnswerWithin(
        answerLimit, LogStoreRestLocal::QueryPriority, target, &LogStoreControl::GetPerformance);
    // The delete counters stay out of the report.
    Poco::JSON::Object document = MakeStatisticsObject();
    // These three are current counts, refreshed by the query itself; the totals below accumulate.
    // A counter added to LogStorePerformance shows up only once it is set here too.
    document.set("activeWrites", counters.activeWrites);
    document.set("pendingCompletionWrites", counters.pendingCompletionWrites);
    document.set("scheduledWrites", counters.scheduledWrites);
    document.set("totalBytesRead", counters.totalBytesRead);
    document.set("totalBytesWritten", counters.totalBytesWritten);
    document.set("totalLayoutBytesRead", counters.totalLayoutBytesRead);
    document.set("totalLayoutBytesWritten", counters.totalLayoutBytesWritten);
    document.set("totalLayoutHits", counters.totalLayoutHits);
    document.set("totalLayoutMisses", counters.totalLayoutMisses);
    document.set("totalLayoutReads", counters.totalLayoutReads);
    document.set("totalLayoutWrites", counters.totalLayoutWrites);
    // Times go out in microseconds, with no unit in the key.
    document.set("totalReadTime", counters.totalReadTime);
    document.set("totalReads", counters.totalReads);
    document.set("totalWriteActiveTime", counters.totalWriteActiveTime);
    document.set("totalWritePendingCompletionTime", counters.totalWritePendingCompletionTime);
    document.set("totalWriteTime", counters.totalWriteTime);
    document.set("totalWrites", counters.totalWrites);
    WriteStatisticsReply(document, reply);
}

void LogStoreRest::HttpPut(const std::string& path, const HttpHeaders& headers,
                           const HttpParameters& parameters, std::istream* body,
                           std::ostream* reply)
{
    // Not even "perf" is handled here, so this handler reads the counters but never sets them.
    DefaultHttpHandler(path, headers, parameters, body, reply);
}

} // namespace BlockStore
