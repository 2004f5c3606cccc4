#pragma once

// The route "compressor" of a linked filespace: GET "info" answers the compression stage's
// settings in force, GET "perf" its byte totals and operations in progress, each as one JSON
// object asked of the "Compressor" actor on every request. Every other path and verb is refused
// with NotImplementedException (405).

#include "Actors/ActorRef.h"
#include "Rest/HttpHandler.h"

namespace BlockStore {

class BlockCompressorRest : public HttpHandler
{
public:
    // `compressor` serves BlockCompressorControl.
    explicit BlockCompressorRest(ActorRef compressor);
    ~BlockCompressorRest() override = default;

protected:
    // Blocks without time-out until the actor answers; its error, or the broken promise of a
    // query it discarded, is rethrown unchanged.
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;

private:
    const ActorRef compressor;
};

} // namespace BlockStore
