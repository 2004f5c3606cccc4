#pragma once

// The route "keyStore" of a filespace whose key-stack version is 2 or above: GET "stats" answers
// the statistics of the key store under the filespace's metadata store as one JSON object (see
// KeyStoreStatsObject). The record is asked of the key-store actor on every request; the
// handler keeps nothing between requests. Every other path and verb is refused with
// NotImplementedException (405).

#include "Actors/ActorRef.h"
#include "Rest/HttpHandler.h"

class KeyStoreRest : public HttpHandler
{
public:
    // `keyStore` serves the metadata store's control interface (MetaStoreControlInternal).
    explicit KeyStoreRest(ActorRef keyStore);
    ~KeyStoreRest() override = default;

protected:
    // Blocks without time-out until the actor answers; its error, or the broken promise of a
    // query it discarded, is rethrown unchanged.
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;

private:
    const ActorRef keyStore;
};
