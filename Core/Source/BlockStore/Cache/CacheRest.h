#pragma once

// The route "cache" of a linked filespace's local REST API, over its local block cache actor
// ("DataCache"): GET "info" and "perf" answer the cache's information and counters as JSON; PUT
// "on", "off", "drop", "prune", "writeBack" and "repinAll" switch and maintain the cache. Every
// request becomes one or two blocking calls through CacheControl; the handler keeps nothing
// between requests. Sub-paths are compared exactly; anything else is refused as not implemented.

#include "Actors/ActorRef.h"
#include "Actors/BoundedExternalQuery.h"
#include "Rest/HttpHandler.h"

namespace BlockStore {

class CacheRest : public HttpHandler
{
public:
    // `cache` serves CacheControl.
    // A statistics request that gets no answer within `answerLimit` fails with the
    // time-out error naming the actor.
    explicit CacheRest(ActorRef cache, std::chrono::milliseconds answerLimit = BoundaryAnswerLimit);
    ~CacheRest() override = default;

protected:
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;
    void HttpPut(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;

private:
    // Only the first query parameter counts: "state" with "enabled" or "disabled". Throws
    // InvalidArgumentException otherwise, before the cache is asked anything.
    void ChangeWriteBackState(const HttpParameters& parameters);

    ActorRef cache;
    const std::chrono::milliseconds answerLimit;
};

} // namespace BlockStore
