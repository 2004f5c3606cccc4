#pragma once

#include "BlockStore/Cache/Interfaces/GetRequest.h"
#include "BlockStore/Prefetcher/PrefetchOutcome.h"

#include <functional>

namespace BlockStore {

// How read-ahead reads reach the file store: served by the file-store actor, which forwards to
// its prefetching stage. Never deleted through this interface, so it has no virtual destructor.
class Fetcher
{
public:
    using Done = std::function<void(PrefetchOutcome)>;

    // Reads the request's blocks now, on the file-store actor, and calls `done` exactly once
    // with the outcome (the empty outcome when the read fails or is refused).
    virtual void Fetch(const GetRequest& request, Done done) = 0;
    // Queues a Fetch with copies of both arguments to the file-store actor, at the priority of
    // the message being handled, and returns at once: a read-ahead never waits inside the client
    // call that caused it.
    virtual void FetchAsync(const GetRequest& request, Done done) = 0;

protected:
    ~Fetcher() = default;
};

} // namespace BlockStore
