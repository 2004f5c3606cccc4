#pragma once

#include "Actors/ActorRef.h"
#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/Interfaces/CacheCollaborators.h"
#include "BlockStore/Cache/Interfaces/CacheResizeHelper.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class MemKeyStore;
class TransactionKeyStore;

namespace BlockStore {

class CacheObserver;

// Reaches into a cache for tests: opens and closes its components as the cache's open and close
// do, without an invalidator; `updater` may be null. Runs on the cache actor's fiber.
class CacheTestAccess
{
public:
    static void OpenComponents(Cache& cache, const CacheSettings& settings,
                               const CacheCollaborators& collaborators,
                               std::shared_ptr<CacheUpdaterBase> updater = nullptr);
    static void CloseComponents(Cache& cache);
    static void SetUpdater(Cache& cache, std::shared_ptr<CacheUpdaterBase> updater)
    {
        cache.updater = std::move(updater);
    }
    static void SetReclaimWatermark(Cache& cache, std::uint64_t pageId)
    {
        cache.reclaimWatermark = pageId;
    }
    static std::uint64_t GetReclaimWatermark(Cache& cache) { return cache.reclaimWatermark; }
    static const CachePerformance& GetCounters(Cache& cache) { return cache.performance; }
    static void SetSyncBesideBytes(Cache& cache, std::uint64_t bytes)
    {
        cache.syncBesideBytes = bytes;
    }
};

} // namespace BlockStore

namespace BlockStoreTest {

// The parts of a cache over the given bookkeeping store and page store, as the cache factory
// builds them: the cache transaction, LRU eviction, allocator, page map, invalidation persistence
// and the cache-id accessor. `below` is the store the cache's requests read from and upload to;
// may be null. Lets a test or benchmark choose what lies under the bookkeeping (an LMDB store
// that records its commits, say).
BlockStore::CacheParams MakeCacheParams(std::shared_ptr<TransactionKeyStore> keyStore,
                                        std::shared_ptr<BlockStore::CacheStoreBase> pageStore,
                                        ActorRef below = nullptr,
                                        BlockStore::CacheObserver* observer = nullptr);

// The parts of an in-memory cache, as the cache factory builds them: an in-memory bookkeeping
// store behind the transactional key store, the cache transaction, LRU eviction, allocator,
// page map, invalidation persistence, an in-memory page file and the cache-id accessor. `below`
// is the store the cache's requests read from and upload to; may be null. A reset of the key
// store keeps its one in-memory base.
BlockStore::CacheParams MakeInMemoryCacheParams(std::uint64_t pageSize, std::uint64_t pageCount,
                                                ActorRef below = nullptr,
                                                BlockStore::CacheObserver* observer = nullptr);

// The actor that hosts a cache in tests, standing in for the block cache actor: it runs test
// scripts on its fiber and implements the cache's five collaborators, recording what the cache
// asks of them.
class CacheHostActor : public ScriptedActor,
                       public BlockStore::DeferredUpdateHelper,
                       public BlockStore::CacheUpgradeHelper,
                       public BlockStore::FileNodeUpdater,
                       public BlockStore::CacheResizeHelper,
                       public BlockStore::InvalidationScheduler
{
public:
    // DeferredUpdateHelper: the delays asked for; runs nothing (tests drive the write-back).
    void ScheduleDeferredUpdate(std::uint64_t delayMilliseconds,
                                std::shared_ptr<BlockStore::CacheUpdater> updater) override;
    void RunDeferredUpdate(std::shared_ptr<BlockStore::CacheUpdater> updater) override;
    // CacheUpgradeHelper.
    void UpgradeCacheSize(CacheVersion oldVersion, std::uint64_t capacityBytes) override;
    // FileNodeUpdater: records the files.
    void ClearLocalMetadata() override;
    void UpdateLocalMetadata(const FileId& id, const FileMetadataOperation& operation) override;
    void UpdateGlobalMetadata(const FileId& id, const FileMetadataOperation& operation) override;
    // CacheResizeHelper: records the requests; answers from the fields below.
    void ScheduleResize(std::uint64_t delayMilliseconds) override;
    void NotifyUnpinned(bool pinnedPagesGivenUp) override;
    bool CanExpand(std::uint64_t initializedPages, std::uint64_t filePages,
                   std::uint64_t* newPageCount) override;
    std::uint64_t GetConfiguredSize() override;
    bool GetDiskSpace(std::uint64_t* available, std::uint64_t* total) override;
    // InvalidationScheduler.
    void ScheduleInvalidationProcessing(std::uint64_t delayMilliseconds) override;

    BlockStore::CacheCollaborators GetCollaborators();

    std::shared_ptr<BlockStore::Cache> cache;

    std::vector<std::uint64_t> deferredUpdateDelays;
    std::vector<std::uint64_t> resizeRequests;
    std::vector<bool> unpinnedNotifications;
    std::vector<FileId> localMetadataUpdates;
    std::vector<FileId> globalMetadataUpdates;
    std::uint64_t localMetadataClears = 0;
    std::uint64_t invalidationSchedules = 0;
    std::vector<CacheVersion> upgrades;

    std::uint64_t configuredSize = 0;
    bool canExpand = false;
    // When not 0, the page count an expansion grows to.
    std::uint64_t expandTo = 0;
    std::uint64_t diskAvailable = 1ull << 40;
    std::uint64_t diskTotal = 1ull << 41;
};

// A test actor system with one cache host. Run executes a function on the host's fiber and
// steps the system until it finished (30 seconds at most), returning its result or rethrowing.
class CacheTestHost
{
public:
    CacheTestHost();
    ~CacheTestHost();

    template <typename Function>
    auto Run(Function function)
    {
        auto future = ActorsTest::SendScript(actor, std::move(function));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline)
        {
            if (system.RunUntilIdle() == 0)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return future.get();
    }

    // Builds an in-memory cache of `pageCount` pages on the host and opens its components with
    // the host's collaborators. The configured size is the page file's size.
    void CreateOpenInMemoryCache(std::uint64_t pageSize, std::uint64_t pageCount,
                                 ActorRef below = nullptr);

    BlockStore::Cache& GetCache() { return *host->cache; }

    TestActorSystem system;
    ActorRef actor;
    CacheHostActor* host = nullptr;
};

} // namespace BlockStoreTest
