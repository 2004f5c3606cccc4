/*
 * Turns a GET into a query on the key-store actor, waits a bounded time for the answer and writes
 * it out as JSON. The path picks both the actor method to ask and the converter for its result.
 * The two branches share the target, the time limit and the priority, and any other path falls
 * through to the default handler.
 */
#include "KeyStore/V3/VersionedKeyStore/KeyStoreRest.h"

#include "KeyStore/Common/KeyStoreStatsJson.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreControl.h"
#include "Rest/StatisticsReply.h"

#include <utility>

namespace V3 {

namespace {

constexpr int QueryPriority = 0;

Poco::JSON::Object VersionedStatsObject(const VersionedKeyStoreStats& stats)
{
    Poco::JSON::Object document = MakeStatisticsObject();
    document.set("commits", stats.commits);
    document.set("flushes", stats.flushes);
    document.set("getIterators", stats.getIterators);
    document.set("outstandingFlushes", stats.outstandingFlushes);
    document.set("totalCommitTime", stats.totalCommitTime);
    document.set("totalFlushTime", stats.totalFlushTime);
    document.set("totalGetIteratorTime", stats.totalGetIteratorTime);
    return document;
}

} // namespace

KeyStoreRest::KeyStoreRest(ActorRef keyStore, std::chrono::milliseconds answerLimit)
    : keyStore(std::move(keyStore))
    , answerLimit(answerLimit)
{}

void KeyStoreRest::HttpGet(const std::string& path, const HttpHeaders& headers,
                           const HttpParameters& parameters, std::istream* body,
                           std::ostream* reply)
{
    const ActorRef target = keyStore;
    if (path == "stats")
    {
        // The answer is awaited and converted before WriteStatisticsReply is entered, so a
        // time-out or an actor error leaves this method with nothing written to `reply`.
        WriteStatisticsReply(KeyStoreStatsObject(AwaitAnswerWithin(
                                 answerLimit, QueryPriority, target, &KeyStoreControl::GetStats)),
                             reply);
    }
    else if (path == "vksStats")
    {
        WriteStatisticsReply(
            VersionedStatsObject(AwaitAnswerWithin(answerLimit, QueryPriority, target,
                                                   &KeyStoreControl::GetVersionedStats)),
            reply);
    }
    else
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
    }
}

} // namespace V3
