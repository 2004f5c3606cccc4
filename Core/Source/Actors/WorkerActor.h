#pragma once

#include "Actors/ResumableActor.h"

#include <memory>

// A worker of the worker pool: runs the function carried by each query it receives
// (AsyncFunctionMessage) and answers the query with its result or failure. One call at a time;
// the pool gets parallelism from having several workers.
class WorkerActor : public ResumableActor
{
public:
    // Runs the query's function and answers the query: a standard exception as it is, any other
    // as std::runtime_error "Unknown non-standard error occurred.". A query without a function is
    // failed with InvalidArgumentException; a message that is no query is dropped.
    void OnReceive(std::unique_ptr<Message> message) override;
};
