#pragma once

// The route "compressor" of a linked filespace: GET "info" answers the compression stage's
// settings in force, GET "perf" its byte totals and operations in progress, each as one JSON
// object asked of the "Compressor" actor on every request. Every other path and verb is refused
// with NotImplementedException (405).

#include "Actors/ActorRef.h"
#include "Actors/BoundedExternalQuery.h"
#include "Rest/HttpHandler.h"

namespace BlockStore {

class BlockCompressorRest : public HttpHandler
{
public:
    // `compressor` serves BlockCompressorControl.
    // A statistics request that gets no answer within `answerLimit` fails with the
    // time-out error naming the actor.
    explicit BlockCompressorRest(ActorRef compressor,
                                 std::chrono::milliseconds answerLimit = BoundaryAnswerLimit);
    ~BlockCompressorRest() override = default;

protected:
    // Waits at most the answer limit for the actor (then TimeoutException naming it); its error,
    // or the broken promise of a query it discarded, is rethrown unchanged.
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;

private:
    const ActorRef compressor;
    const std::chrono::milliseconds answerLimit;
};

} // namespace BlockStore
