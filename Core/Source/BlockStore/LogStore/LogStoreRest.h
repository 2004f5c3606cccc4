#pragma once

// The route "logstore" of a linked filespace's local REST API: GET "perf" answers the log store's
// counters as one JSON object. The counters are asked of the "LogStore" actor on every request;
// the handler keeps nothing between requests and never changes the log store.

#include "Actors/ActorRef.h"
#include "Actors/BoundedExternalQuery.h"
#include "Rest/HttpHandler.h"

namespace BlockStore {

class LogStoreRest : public HttpHandler
{
public:
    // `logStore` serves LogStoreControl.
    // A statistics request that gets no answer within `answerLimit` fails with the
    // time-out error naming the actor.
    explicit LogStoreRest(ActorRef logStore,
                          std::chrono::milliseconds answerLimit = BoundaryAnswerLimit);
    ~LogStoreRest() override = default;

protected:
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;
    // The log store takes no commands: every PUT is not implemented.
    void HttpPut(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;

private:
    ActorRef logStore;
    const std::chrono::milliseconds answerLimit;
};

} // namespace BlockStore
