#pragma once

#include "BlockStore/Prefetcher/ObjectPrefetcher.h"
#include "BlockStore/Prefetcher/Prefetcher.h"
#include "BlockStore/Prefetcher/PrefetcherConfig.h"

#include <memory>

namespace BlockStore {

// Two object prefetchers over one stream, seen by the manager as one: a memory-cache one that
// reads the next blocks into the memory cache, decrypted and ready, and a data-cache one that
// fetches the blocks beyond into the local data cache. As soon as either half retires its stream
// the pair stops serving, and the manager starts a new pair for the next read of the object.
// Lives inside the file-store actor; no locking.
class CombinedObjectPrefetcher : public Prefetcher
{
public:
    // Both halves over the stream starting with `request`, each with its own copy of `config`.
    CombinedObjectPrefetcher(const PrefetcherConfig& config, const GetRequest& request);

    // Taken when the data half takes the read; the memory half is offered it all the same.
    GetFinishedCallback OnGet(const GetRequest& request, const IoPrefetchContext& context) override;
    PutFinishedCallback OnPut(const PutRequest& request) override;
    // The memory half's blocks first; memory ranges whose blocks the data half is fetching
    // already are flagged `overlap`.
    std::vector<PrefetchRange> GetNextPrefetchIos(std::uint32_t count) override;
    void OnDelete(const FileId& fileId) override;
    void OnTruncate(const FileId& fileId, std::uint32_t blockBound) override;
    // To the half of the range's kind, also once the pair stopped serving.
    void OnPrefetchFinished(const PrefetchRange& range, const PrefetchOutcome& outcome) override;
    void SetPrefetchHorizon(const std::uint64_t& bytes) override;
    std::uint32_t GetStreamCount() override { return 1; }
    // The data half's: the memory half's blocks are counted by the memory cache.
    PrefetcherStats GetStats() override;
    std::uint64_t GetHits(const GetRequest& request, const IoPrefetchContext& context) override;
    const std::string& GetName() override;
    void Reset() override;
    bool IsActive() override;

    ObjectPrefetcher& GetDataPrefetcher() { return *data; }
    ObjectPrefetcher& GetMemPrefetcher() { return *mem; }

private:
    std::shared_ptr<ObjectPrefetcher> data;
    std::shared_ptr<ObjectPrefetcher> mem;
};

} // namespace BlockStore
