#pragma once

// The route "encryptor" of a linked filespace: GET "perf" answers the encryption stage's counters
// as one JSON object, asked of the "CryptoStore" actor on every request. Every other path and
// verb is refused with NotImplementedException (405).

#include "Actors/ActorRef.h"
#include "Actors/BoundedExternalQuery.h"
#include "Rest/HttpHandler.h"

namespace BlockStore {

class CryptoStoreRest : public HttpHandler
{
public:
    // `cryptoStore` serves CryptoStoreControl.
    // A statistics request that gets no answer within `answerLimit` fails with the
    // time-out error naming the actor.
    explicit CryptoStoreRest(ActorRef cryptoStore,
                             std::chrono::milliseconds answerLimit = BoundaryAnswerLimit);
    ~CryptoStoreRest() override = default;

protected:
    // Waits at most the answer limit for the actor (then TimeoutException naming it); its error,
    // or the broken promise of a query it discarded, is rethrown unchanged.
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;

private:
    const ActorRef cryptoStore;
    const std::chrono::milliseconds answerLimit;
};

} // namespace BlockStore
