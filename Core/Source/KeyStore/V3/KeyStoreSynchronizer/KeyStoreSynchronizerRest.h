#pragma once

// The route "synchronizer" of a linked filespace: GET "perf" answers the key-store
// synchroniser's twelve counters as one JSON object, asked of the "KeyStoreSynchronizer" actor on
// every request. Every other path and verb is refused with NotImplementedException (405).

#include "Actors/ActorRef.h"
#include "Rest/HttpHandler.h"

namespace V3 {

class KeyStoreSynchronizerRest : public HttpHandler
{
public:
    // `synchronizer` serves SynchronizerPerformance.
    explicit KeyStoreSynchronizerRest(ActorRef synchronizer);
    ~KeyStoreSynchronizerRest() override = default;

protected:
    // Blocks without time-out until the actor answers; its error, or the broken promise of a
    // query it discarded, is rethrown unchanged.
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;

private:
    const ActorRef synchronizer;
};

} // namespace V3
