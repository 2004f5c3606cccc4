#pragma once

// The route "keyStore" of a filespace whose key-stack version is 2 or above: GET "stats" answers
// the statistics of the key store under the filespace's metadata store as one JSON object (see
// KeyStoreStatsObject). The record is asked of the key-store actor on every request; the
// handler keeps nothing between requests. Every other path and verb is refused with
// NotImplementedException (405).

#include "Actors/ActorRef.h"
#include "Actors/BoundedExternalQuery.h"
#include "Rest/HttpHandler.h"

class KeyStoreRest : public HttpHandler
{
public:
    // `keyStore` serves the metadata store's control interface (MetaStoreControlInternal).
    // A statistics request that gets no answer within `answerLimit` fails with the
    // time-out error naming the actor.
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
