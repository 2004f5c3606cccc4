#pragma once

// The route "synchronizer" of a linked filespace: GET "perf" answers the key-store
// synchroniser's twelve counters as one JSON object, asked of the "KeyStoreSynchronizer" actor on
// every request. Every other path and verb is refused with NotImplementedException (405).

#include "Actors/ActorRef.h"
#include "Actors/BoundedExternalQuery.h"
#include "Rest/HttpHandler.h"

namespace V3 {

class KeyStoreSynchronizerRest : public HttpHandler
{
public:
    // `synchronizer` serves SynchronizerPerformance.
    // A statistics request that gets no answer within `answerLimit` fails with the
    // time-out error naming the actor.
    explicit KeyStoreSynchronizerRest(ActorRef synchronizer,
                                      std::chrono::milliseconds answerLimit = BoundaryAnswerLimit);
    ~KeyStoreSynchronizerRest() override = default;

protected:
    // Waits at most the answer limit; the actor's error, or the broken promise of a query it
    // discarded, is rethrown unchanged.
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;

private:
    const ActorRef synchronizer;
    const std::chrono::milliseconds answerLimit;
};

} // namespace V3
