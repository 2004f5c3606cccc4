/*
 * Answers a GET by its path: "stats" is fetched from the actor with a blocking query and written
 * out as JSON, while other paths go to the base class's handler.
 */
#include "KeyStore/Common/KeyStoreRest.h"

#include "Actors/ExternalQuery.h"
#include "KeyStore/Common/KeyStoreStatsJson.h"
#include "MetaStore/Common/MetaStoreControlInternal.h"
#include "Rest/StatisticsReply.h"

#include <utility>

namespace {

constexpr int QueryPriority = 0;

} // namespace

KeyStoreRest::KeyStoreRest(ActorRef keyStore)
    : keyStore(std::move(keyStore))
{}

void KeyStoreRest::HttpGet(const std::string& path, const HttpHeaders& headers,
                           const HttpParameters& parameters, std::istream* body,
                           std::ostream* reply)
{
    if (path != "stats")
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
        return;
    }
    const ActorRef target = keyStore;
    // The reply is first touched after this returns, so an error rethrown here leaves it
    // unwritten.
    const KeyStoreStats stats = ExternalQuery<>::AwaitCall(
        QueryPriority, target, &MetaStoreControlInternal::GetKeyStoreStats);
    WriteStatisticsReply(KeyStoreStatsObject(stats), reply);
}
