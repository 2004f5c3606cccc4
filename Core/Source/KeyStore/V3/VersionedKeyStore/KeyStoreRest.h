#pragma once

// The route "keyStore" of a filespace whose key-stack version is below 2: GET "stats" answers
// the statistics of the key store under the versioned key store (see KeyStoreStatsObject), GET
// "vksStats" the versioned key store's own counters, each as one JSON object asked of the
// key-store actor on every request. Every other path and verb is refused with
// NotImplementedException (405).

#include "Actors/ActorRef.h"
#include "Actors/BoundedExternalQuery.h"
#include "Rest/HttpHandler.h"

namespace V3 {

class KeyStoreRest : public HttpHandler
{
public:
    // `keyStore` serves KeyStoreControl. A request that gets no answer within `answerLimit`
    // fails with the time-out error naming the actor.
    explicit KeyStoreRest(ActorRef keyStore,
                          std::chrono::milliseconds answerLimit = BoundaryAnswerLimit);
    ~KeyStoreRest() override = default;

protected:
    // Waits at most the answer limit; the actor's error, or the broken promise of a query it
    // discarded, is rethrown unchanged.
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;

private:
    const ActorRef keyStore;
    const std::chrono::milliseconds answerLimit;
};

} // namespace V3
