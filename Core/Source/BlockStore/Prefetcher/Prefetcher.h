#pragma once

#include "BlockStore/Cache/Interfaces/GetRequest.h"
#include "BlockStore/Cache/Interfaces/PutRequest.h"
#include "BlockStore/Common/Block.h"
#include "BlockStore/Prefetcher/IoPrefetchContext.h"
#include "BlockStore/Prefetcher/PrefetchOutcome.h"
#include "BlockStore/Prefetcher/PrefetchRange.h"
#include "BlockStore/Prefetcher/PrefetcherStats.h"
#include "Common/FileId/FileId.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace BlockStore {

// One read-ahead strategy as the prefetcher manager drives it: it is offered the client's reads,
// writes, deletes and truncates, proposes ranges to fetch and learns how they went. Held by
// std::shared_ptr; the callbacks a prefetcher returns keep it alive. Lives inside the file-store
// actor: no call is thread-safe, none suspends.
class Prefetcher
{
public:
    // Run by the prefetching stage after the downstream read with the request and the blocks it
    // returned. Empty: the prefetcher is not interested in the read.
    using GetFinishedCallback = std::function<void(const GetRequest&, const std::vector<Block>&)>;
    // Run after the downstream write. Empty: not interested.
    using PutFinishedCallback = std::function<void(const PutRequest&)>;

    // Offers a client read; a non-empty callback means the prefetcher took it (its stream goes
    // on).
    virtual GetFinishedCallback OnGet(const GetRequest& request,
                                      const IoPrefetchContext& context) = 0;
    virtual PutFinishedCallback OnPut(const PutRequest& request) = 0;
    // At most `count` blocks (object prefetchers) or ranges (directory prefetcher) to fetch now.
    virtual std::vector<PrefetchRange> GetNextPrefetchIos(std::uint32_t count) = 0;
    virtual void OnDelete(const FileId& fileId) = 0;
    // The file's block bound changed to `blockBound`.
    virtual void OnTruncate(const FileId& fileId, std::uint32_t blockBound) = 0;
    // A range this prefetcher proposed was fetched (the empty outcome when that failed).
    virtual void OnPrefetchFinished(const PrefetchRange& range, const PrefetchOutcome& outcome) = 0;
    // The new data-cache horizon.
    virtual void SetPrefetchHorizon(const std::uint64_t& bytes) = 0;
    virtual std::uint32_t GetStreamCount() = 0;
    virtual PrefetcherStats GetStats() = 0;
    // Blocks of the read that this prefetcher had prefetched.
    virtual std::uint64_t GetHits(const GetRequest& request, const IoPrefetchContext& context) = 0;
    // Its description for the logs.
    virtual const std::string& GetName() = 0;
    // Retires the current stream.
    virtual void Reset() = 0;
    // Whether it still serves.
    virtual bool IsActive() = 0;

    virtual ~Prefetcher() = default;
};

} // namespace BlockStore
