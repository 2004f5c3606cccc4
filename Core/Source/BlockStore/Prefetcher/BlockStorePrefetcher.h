#pragma once

#include "Actors/ActorRef.h"
#include "Actors/RemoveLock.h"
#include "BlockStore/Common/BlockStoreBase.h"
#include "BlockStore/MemCache/MemCacheBlockStore.h"
#include "BlockStore/Prefetcher/Fetcher.h"
#include "BlockStore/Prefetcher/PrefetcherInfo.h"
#include "BlockStore/Prefetcher/PrefetcherPerformance.h"

#include <cstdint>
#include <vector>

class Actor;

namespace BlockStore {

// The top stage of the block-store chain inside the file-store actor: every block read, write,
// truncate and delete of the file store passes it on the way to the memory-cache stage, which it
// calls directly. It carries the prefetching switches and serves read-ahead reads (Fetcher).
//
// No prefetcher manager drives it yet, so nothing is read ahead on its own: the operations pass
// straight through, the switches are kept and reported, and the statistics are zeros. Reads
// handed to Fetch or FetchAsync are served like the manager's would be.
//
// A plain object of its owner actor: every call runs on the owner's fiber, and the calls below
// suspend it at the priority of the message being handled.
class BlockStorePrefetcher : public BlockStoreBase, public Fetcher
{
public:
    using CachedResult = MemCacheBlockStore::CachedResult;

    // `owner` serves Fetcher by forwarding to this stage (FetchAsync queues calls to it);
    // `next` is the memory-cache stage. Neither is owned; both outlive the stage. Prefetching
    // starts on.
    BlockStorePrefetcher(Actor* owner, MemCacheBlockStore* next);

    // Control (forwarded by the owner).
    void SetEnabled(bool enabled);
    void SetDataCacheEnabled(bool enabled);
    // Both switches on.
    bool IsEnabled() const { return enabled && dataCacheEnabled; }
    PrefetcherInfo GetInfo() const { return PrefetcherInfo{IsEnabled()}; }
    PrefetcherPerformance GetPerformance() const;
    void SetMaxPrefetchRequests(std::uint32_t count) { maxPrefetchRequests = count; }
    std::uint32_t GetMaxPrefetchRequests() const { return maxPrefetchRequests; }
    void SetFileSystemActor(ActorRef fileSystem) { this->fileSystem = std::move(fileSystem); }
    const ActorRef& GetFileSystemActor() const { return fileSystem; }

    // BlockStoreBase: the memory-cache stage's operations; failures propagate unchanged.
    void Put(PutRequest* request) override;
    std::vector<Block> Get(GetRequest* request) override;
    // Throws AssertionFailedException "Empty blocks" for a request without blocks, before
    // anything is read or sent.
    void Truncate(TruncateRequest* request) override;
    void Delete(const FileId& id) override;
    void FlushAll() override;
    void Flush(const VecINodeIds& ids) override;

    // The file store's read steps: the leading blocks the memory cache holds, the report of a
    // read served from them, and the fetch of the rest into the memory cache.
    CachedResult GetCached(GetRequest* request);
    void NotifyCachedHit(GetRequest* request, const CachedResult& cached);
    std::vector<Block> FetchAndFillCache(GetRequest* request);

    // Fetcher. Fetch reads a copy of the request through the memory-cache stage unless the
    // stage is closing; a failed read is logged and reported as the empty outcome, never
    // thrown. FetchAsync throws what building the message throws.
    void Fetch(const GetRequest& request, Done done) override;
    void FetchAsync(const GetRequest& request, Done done) override;

    // For the owner's stop: refuses read-ahead reads from now on and waits for the running
    // ones. Throws ActorStoppedException when the owner stopped while waiting.
    void AwaitFetchCompletion();
    // Read-ahead reads in progress.
    std::int32_t GetFetchesInProgress() const { return fetchIos.GetCount(); }

private:
    void LogSwitch(bool wasOn) const;

    Actor* owner;
    MemCacheBlockStore* next;
    bool enabled = true;
    bool dataCacheEnabled = true;
    // The built-in limit until the scheduler reports its window.
    std::uint32_t maxPrefetchRequests = 64;
    RemoveLock fetchIos;
    ActorRef fileSystem;
};

} // namespace BlockStore
