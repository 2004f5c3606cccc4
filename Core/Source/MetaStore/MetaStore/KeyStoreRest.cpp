/*
 * Answers a statistics request by asking the key-store actor, waiting for its record and writing
 * that as JSON.
 */
#include "MetaStore/MetaStore/KeyStoreRest.h"

#include "KeyStore/Common/KeyStoreStatsJson.h"
#include "MetaStore/Common/MetaStoreControlInternal.h"
#include "Rest/StatisticsReply.h"

#include <utility>

namespace {

constexpr int QueryPriority = 0;

} // namespace

KeyStoreRest::KeyStoreRest(ActorRef keyStore, std::chrono::milliseconds answerLimit)
    : keyStore(std::move(keyStore))
    , answerLimit(answerLimit)
{}

void KeyStoreRest::HttpGet(const std::string& path, const HttpHeaders& headers,
                           const HttpParameters& parameters, std::istream* body,
                           std::ostream* reply)
{
    // The match is exact, so an empty path or "stats/" goes to the default handler as well.
    if (path != "stats")
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
        return;
    }
    const ActorRef target = keyStore;
    // The answer is complete before anything is written, so a time-out or an error of the actor
    // leaves the reply stream untouched.
    const KeyStoreStats stats = AwaitAnswerWithin(answerLimit, QueryPriority, target,
                                                  &MetaStoreControlInternal::GetKeyStoreStats);
    WriteStatisticsReply(KeyStoreStatsObject(stats), reply);
}
