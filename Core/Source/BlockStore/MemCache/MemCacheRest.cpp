/*
 * Answers GET "perf" with the memory cache's counters as one indented JSON object and passes other
 * paths on to the default handler. The counters come from the file-store actor, asked through
 * MemCacheControl with a bounded wait, and the document is built from the copy that comes back.
 * The values in one reply therefore belong to one call, not to several reads made at different
 * moments.
 */
#include "BlockStore/MemCache/MemCacheRest.h"

#include "Actors/ExternalQuery.h"
#include "BlockStore/MemCache/MemCacheControl.h"

#include <Poco/JSON/Object.h>

#include <utility>

namespace BlockStore {

namespace {

constexpr int QueryPriority = 10;
constexpr unsigned Indentation = 4;

} // namespace

MemCacheRest::MemCacheRest(ActorRef fileStore, std::chrono::milliseconds answerLimit)
    : fileStore(std::move(fileStore))
    , answerLimit(answerLimit)
{}

void MemCacheRest::HttpGet(const std::string& path, const HttpHeaders& headers,
                           const HttpParameters& parameters, std::istream* body,
                           std::ostream* reply)
{
    if (path != "perf")
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
        return;
    }
    // The wait stands before anything is written: when it ends in the time-out error, the
    // exception leaves with the reply stream still untouched.
    const MemCachePerformance counters = AwaitAnswerWithin(
        answerLimit, QueryPriority, fileStore, &MemCacheControl::GetMemCachePerformance);
    // An unordered object: the keys come out in byte order, which readers of the route rely on.
    Poco::JSON::Object document(false);
    document.set("hitBlocks", counters.hitBlocks);
    document.set("hitBytes", counters.hitBytes);
    document.set("missBlocks", counters.missBlocks);
    document.set("missAfterLock", counters.missAfterLock);
    document.set("prefMissAfterLock", counters.prefMissAfterLock);
    document.set("hitAfterLock", counters.hitAfterLock);
    document.set("prefHitAfterLock", counters.prefHitAfterLock);
    document.set("missBytes", counters.missBytes);
    document.set("memCachePuts", counters.memCachePuts);
    document.set("prefetchBlocks", counters.prefetchBlocks);
    document.set("prefetchBytes", counters.prefetchBytes);
    document.set("outstandingPrefetches", counters.outstandingPrefetches);
    document.set("outstandingPrefetchesFO", counters.outstandingPrefetchesFO);
    document.stringify(*reply, Indentation);
}

} // namespace BlockStore
