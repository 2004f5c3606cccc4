#pragma once

// The route "memcache" of a linked filespace's local REST API: GET "perf" answers the memory
// cache's counters as one JSON object. The counters are asked of the file-store actor on every
// request, so the handler keeps nothing between requests and never touches the stage itself.

#include "Actors/ActorRef.h"
#include "Actors/BoundedExternalQuery.h"
#include "Rest/HttpHandler.h"

namespace BlockStore {

class MemCacheRest : public HttpHandler
{
public:
    // `fileStore` serves MemCacheControl.
    // A statistics request that gets no answer within `answerLimit` fails with the
    // time-out error naming the actor.
    explicit MemCacheRest(ActorRef fileStore,
                          std::chrono::milliseconds answerLimit = BoundaryAnswerLimit);
    ~MemCacheRest() override = default;

protected:
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;

private:
    ActorRef fileStore;
    const std::chrono::milliseconds answerLimit;
};

} // namespace BlockStore
