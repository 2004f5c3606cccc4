#pragma once

// The route "keyStore" of a filespace whose key-stack version is below 2: GET "stats" answers
// the statistics of the key store under the versioned key store (see KeyStoreStatsObject), GET
// "vksStats" the versioned key store's own counters, each as one JSON object asked of the
// key-store actor on every request. Every other path and verb is refused with
// NotImplementedException (405).

#include "Actors/ActorRef.h"
#include "Rest/HttpHandler.h"

namespace V3 {

class KeyStoreRest : public HttpHandler
{
public:
    // `keyStore` serves KeyStoreControl.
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

} // namespace V3
