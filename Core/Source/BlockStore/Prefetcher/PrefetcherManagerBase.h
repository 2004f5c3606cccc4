#pragma once

#include "BlockStore/Cache/Interfaces/GetRequest.h"
#include "BlockStore/Cache/Interfaces/PutRequest.h"
#include "BlockStore/Prefetcher/Prefetcher.h"
#include "BlockStore/Prefetcher/PrefetcherPerformance.h"
#include "Common/FileId/FileId.h"

#include <cstdint>

namespace BlockStore {

// What the prefetching stage tells its read-ahead engine and asks of it. Everything runs on the
// file-store actor; OnGet may suspend the caller's fiber, nothing else does.
class PrefetcherManagerBase
{
public:
    // Before a client read goes down; the stage runs the callback (never empty for a read the
    // manager looked at) with the request and the returned blocks after the read.
    virtual Prefetcher::GetFinishedCallback OnGet(const GetRequest& request) = 0;
    // Before a write goes down; the callback runs after it.
    virtual Prefetcher::PutFinishedCallback OnPut(const PutRequest& request) = 0;
    // After a file's blocks were deleted.
    virtual void OnDelete(const FileId& fileId) = 0;
    // After a truncate, with the file's new block bound.
    virtual void OnTruncate(const FileId& fileId, std::uint32_t blockBound) = 0;
    virtual void Enable() = 0;
    virtual void Disable() = 0;
    // The limit of outstanding prefetch reads (the scheduler's GET window); 0 pauses issuing.
    virtual void SetMaxPrefetchRequests(std::uint32_t count) = 0;
    virtual PrefetcherPerformance GetPerformance() = 0;

    virtual ~PrefetcherManagerBase() = default;
};

} // namespace BlockStore
