#pragma once

#include "Actors/ActorRef.h"
#include "Actors/RemoveLock.h"
#include "BlockStore/Common/BlockStoreBase.h"
#include "BlockStore/MemCache/MemCacheBlockStore.h"
#include "BlockStore/Prefetcher/DirectoryProvider.h"
#include "BlockStore/Prefetcher/Fetcher.h"
#include "BlockStore/Prefetcher/PrefetcherConfig.h"
#include "BlockStore/Prefetcher/PrefetcherInfo.h"
#include "BlockStore/Prefetcher/PrefetcherManagerBase.h"
#include "BlockStore/Prefetcher/PrefetcherPerformance.h"

#include <cstdint>
#include <memory>
#include <vector>

class Actor;

namespace BlockStore {

// The top stage of the block-store chain inside the file-store actor: every block read, write,
// truncate and delete of the file store passes it on the way to the memory-cache stage, which it
// calls directly. It tells its prefetcher manager about the client's accesses and serves the
// manager's read-ahead reads (Fetcher) and directory lookups (DirectoryProvider, answered by the
// file-system actor); it carries the prefetching switches and statistics.
//
// A plain object of its owner actor: every call runs on the owner's fiber, and the calls below
// suspend it at the priority of the message being handled.
class BlockStorePrefetcher : public BlockStoreBase, public Fetcher, public DirectoryProvider
{
public:
    using CachedResult = MemCacheBlockStore::CachedResult;

    // `owner` serves Fetcher by forwarding to this stage (FetchAsync queues calls to it);
    // `next` is the memory-cache stage. Neither is owned; both outlive the stage. The manager is
    // built over `config` (the built-in one by default) and the filespace's block size, which
    // must be set. Prefetching starts on.
    BlockStorePrefetcher(Actor* owner, MemCacheBlockStore* next,
                         const PrefetcherConfig& config = DefaultPrefetcherConfig());
    ~BlockStorePrefetcher() override;

    // Control (forwarded by the owner). A switch that changes nothing calls nothing.
    void SetEnabled(bool enabled);
    void SetDataCacheEnabled(bool enabled);
    // Both switches on.
    bool IsEnabled() const { return enabled && dataCacheEnabled; }
    PrefetcherInfo GetInfo() const { return PrefetcherInfo{IsEnabled()}; }
    // The manager's statistics while prefetching is on, else all zeros.
    PrefetcherPerformance GetPerformance() const;
    // Passed to the manager whether prefetching is on or not.
    void SetMaxPrefetchRequests(std::uint32_t count);
    void SetFileSystemActor(ActorRef fileSystem) { this->fileSystem = std::move(fileSystem); }
    const ActorRef& GetFileSystemActor() const { return fileSystem; }

    // BlockStoreBase: the memory-cache stage's operations; failures propagate unchanged and the
    // manager's callbacks run only after success and only while prefetching is still on.
    void Put(PutRequest* request) override;
    std::vector<Block> Get(GetRequest* request) override;
    // Throws AssertionFailedException "Empty blocks" for a request without blocks, before
    // anything is read or sent.
    void Truncate(TruncateRequest* request) override;
    void Delete(const FileId& id) override;
    void FlushAll() override;
    void Flush(const VecINodeIds& ids) override;

    // The file store's read steps: the leading blocks the memory cache holds, the report of a
    // read served from them (first reads of a block only), and the fetch of the rest into the
    // memory cache.
    CachedResult GetCached(GetRequest* request);
    void NotifyCachedHit(GetRequest* request, const CachedResult& cached);
    std::vector<Block> FetchAndFillCache(GetRequest* request);

    // Fetcher. Fetch reads a copy of the request through the memory-cache stage unless the
    // stage is closing; a failed read is logged and reported as the empty outcome, never
    // thrown. FetchAsync throws what building the message throws.
    void Fetch(const GetRequest& request, Done done) override;
    void FetchAsync(const GetRequest& request, Done done) override;

    // DirectoryProvider, answered by the file-system actor. Without one: the nil id and an empty
    // list, without a call. Its failures propagate.
    ExtendedObjectId AwaitGetParentDirectory(const ExtendedObjectId& objectId) override;
    std::shared_ptr<std::vector<FileId>> AwaitReadDirFiles(const ExtendedObjectId& directoryId,
                                                           std::uint32_t maxCount) override;

    // For the owner's stop: refuses read-ahead reads from now on and waits for the running
    // ones. Throws ActorStoppedException when the owner stopped while waiting.
    void AwaitFetchCompletion();
    // Read-ahead reads in progress.
    std::int32_t GetFetchesInProgress() const { return fetchIos.GetCount(); }

    // Replaces the manager (tests drive the stage over a recording one). The new manager is
    // switched to the stage's current state.
    void SetManager(std::unique_ptr<PrefetcherManagerBase> manager);

private:
    void SwitchManager();

    Actor* owner;
    MemCacheBlockStore* next;
    std::unique_ptr<PrefetcherManagerBase> manager;
    bool enabled = false;
    bool dataCacheEnabled = true;
    RemoveLock fetchIos;
    ActorRef fileSystem;
};

} // namespace BlockStore
