#pragma once

// The route "prefetcher" of a linked filespace's local REST API: GET "info" answers whether
// prefetching runs, GET "perf" the prefetcher's statistics, and PUT "on" and "off" switch
// prefetching. Each request is one call of PrefetcherControl on the file-store actor, which
// forwards it to its prefetching stage; the switch lives there, not in the handler.

#include "Actors/ActorRef.h"
#include "Actors/BoundedExternalQuery.h"
#include "Rest/HttpHandler.h"

namespace BlockStore {

class BlockStorePrefetcherRest : public HttpHandler
{
public:
    // `fileStore` serves PrefetcherControl.
    // A statistics request that gets no answer within `answerLimit` fails with the
    // time-out error naming the actor.
    explicit BlockStorePrefetcherRest(ActorRef fileStore,
                                      std::chrono::milliseconds answerLimit = BoundaryAnswerLimit);
    ~BlockStorePrefetcherRest() override = default;

protected:
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;
    // Returns once the file store has applied the switch; the reply body stays empty.
    void HttpPut(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;

private:
    ActorRef fileStore;
    const std::chrono::milliseconds answerLimit;
};

} // namespace BlockStore
