#pragma once

#include <exception>

class RemoteRequest;

// What a RemoteRequest reports its answer to: called on the store actor, at most once per send,
// and only while the cache is alive.
class CachePrefetchManagerInternal
{
public:
    virtual ~CachePrefetchManagerInternal() = default;

    // The request received an answer, which its response now holds.
    virtual void FetchRequestCompleted(RemoteRequest* request) = 0;

    // The hub or the transport failed the request.
    virtual void FetchRequestFailed(RemoteRequest* request, std::exception_ptr error) = 0;
};
