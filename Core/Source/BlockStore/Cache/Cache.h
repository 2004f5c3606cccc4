#pragma once

#include "Actors/Mutex.h"
#include "Actors/Semaphore.h"
#include "BlockStore/Cache/CacheAllocatorBase.h"
#include "BlockStore/Cache/CacheBase.h"
#include "BlockStore/Cache/CacheIdStore.h"
#include "BlockStore/Cache/CacheMapperBase.h"
#include "BlockStore/Cache/HeldLayoutRecords.h"
#include "BlockStore/Cache/Interfaces/CacheCollaborators.h"
#include "BlockStore/Cache/Interfaces/CacheSettings.h"
#include "BlockStore/Cache/Interfaces/GetRequest.h"
#include "BlockStore/Cache/Interfaces/TruncateRequest.h"
#include "BlockStore/Cache/InvalidationPersistence.h"
#include "BlockStore/Cache/PageSyncBeside.h"
#include "Common/Log/Logger.h"
#include "Common/Utils/TerminationPolicy.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

class ResettableKeyStore;
class Semaphore;
class SingleOperation;

namespace BlockStore {

class CacheIdStore;
class CacheInvalidator;
class CacheRangeLocks;
class CacheResizeHelper;
class CacheUpdaterBase;
class UseRecordingTransaction;

// The error with which a closing cache fails every operation waiting for pages.
class CacheStoppedException : public std::runtime_error
{
public:
    CacheStoppedException()
        : std::runtime_error("Cache stopping.")
    {}
};

// The components of one cache, filled by the cache factory and moved into the cache.
struct CacheParams
{
    std::shared_ptr<ResettableKeyStore> keyStore;
    std::shared_ptr<CacheTransactionBase> transaction;
    std::unique_ptr<CacheAllocatorBase> allocator;
    std::unique_ptr<CacheMapperBase> pageMap;
    std::unique_ptr<InvalidationPersistenceBase> invalidationPersistence;
    std::shared_ptr<CacheStoreBase> pageStore;
    // Absent for an in-memory cache.
    std::function<void(const std::string&)> failureHandler;
    std::unique_ptr<CacheIdStore> cacheIdStore;
    // Null in a cache without bookkeeping records of this kind.
    std::unique_ptr<HeldLayoutRecords> heldLayoutRecords;
    // The store below the cache, which its requests read from and upload to.
    ActorRef actorRef;
    EventTracer* eventTracer = nullptr;
};

// The local block cache ("DataCache"): blocks, already compressed and encrypted, in the pages of
// a page file, indexed by the page map, with every bookkeeping change inside a cache
// transaction. Owned by the block cache actor and used only on its fiber; holds no locks. Reads
// are served from pages whose checksums match, writes are kept as dirty pages until the
// write-back uploads them. Held by a shared pointer.
class Cache : public CacheBase, public TerminationPolicy, public std::enable_shared_from_this<Cache>
{
public:
    enum class OpenResult : std::uint8_t
    {
        Opened = 0,
        Failed = 1,
        ResetRequired = 2,
        UpgradeRequired = 3,
        ResetFailed = 4,
    };

    // The bytes written into pages after which a sync of the page file starts beside the
    // writes, unless one still runs: the device takes the pages while the chain goes on, and a
    // flush does not have to wait for a whole file's worth of them at its end.
    static constexpr std::uint64_t defaultSyncBesideBytes = std::uint64_t{32} << 20;

    explicit Cache(CacheParams&& params);
    // Closes the cache when it is still open (errors swallowed).
    ~Cache() override;
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;

    // ---- CacheInvalidatorBase: forwarded to the invalidator; nothing without one ----
    void AddInvalidation(const FileId& id) override;
    void ProcessPersistedInvalidations() override;
    void AwaitFileInvalidations(const VecINodeIds& ids) override;

    // ---- CacheBase ----
    CachePerformance GetPerformance() override;
    Logger& GetLogger() override;
    std::uint64_t GetPageCount() override;
    std::uint64_t GetUsedBytes() override;
    std::uint64_t GetActualSize() override;
    CacheTransactionBase* GetTransactionContext() override;
    CacheStoreBase* GetPageStore() override;
    CacheAllocatorBase* GetAllocator() override;
    CacheMapperBase* GetPageMap() override;
    ActorRef GetActorRef() override;
    Actor* GetActorContext() override;
    DeferredUpdateHelper* GetDeferredUpdateHelper() override;
    FileNodeUpdater* GetFileNodeUpdater() override;
    HeldLayoutRecords* GetHeldLayoutRecords() override { return heldLayoutRecords.get(); }
    PagesInUseTable& GetPagesInUse() override;
    FlushingPagesTable& GetFlushingPages() override;
    const FlushingPagesTable& GetFlushingPages() const override;
    const CacheSettings& GetSettings() override;
    AwaitableBlockRangeGuard LockFrontend(const ExtendedObjectId& id,
                                          const BlockInterval& range) override;
    AwaitableBlockRangeGuard LockBackend(const ExtendedObjectId& id,
                                         const BlockInterval& range) override;
    std::uint64_t TryReserveReadPages(const BlockInterval& blocks) override;
    std::uint64_t AwaitReserveWritePages(const BlockInterval& blocks) override;
    std::uint64_t TryReservePinnedPages(const BlockInterval& blocks) override;
    void ReleasePages(std::uint64_t count) override;
    void RecordPageUse(const PageDescriptors& pages) override;
    bool MayHoldStoredPages(std::size_t pages) override;
    std::uint64_t GetPinnedPages(const ExtendedObjectId& id) override;
    PageDescriptors AddMissingPages(const ExtendedObjectId& id, PageDescriptors* existing,
                                    const BlockInterval& blocks, PagesInUseGuard* guard) override;
    void RemovePages(const ExtendedObjectId& id, const BlockInterval& blocks) override;
    void UnmapUnusedPages(const ExtendedObjectId& id, PageDescriptors& pages) override;
    void InvalidateRange(const FileId& id, const BlockInterval& blocks,
                         InvalidationStrategy strategy) override;
    std::uint64_t PersistBlockCheck(const FileId& id) override;
    void WithdrawBlockCheck(const FileId& id, std::uint64_t check) override;
    void ReleaseBlockCheck(const FileId& id) override;
    void OnInvalidateRequest() override;
    void AddBackendBytesWritten(std::uint64_t bytes) override;
    void AddBackendWriteTime(std::uint64_t microseconds) override;
    void OnBackendWriteCompleted() override;
    void OnBackendWriteFailed() override;
    void AddOutstandingStoreReads(std::int64_t delta) override;
    void AddOutstandingStoreWrites(std::int64_t delta) override;
    EventTracer* GetEventTracer() override;
    // On a worker of the actor system while the calling fiber waits and the actor serves the
    // others (on the calling thread outside an actor): the sync waits for the device, which takes
    // hundreds of milliseconds behind the page file's write-back, and on the actor's thread it
    // held up every write and upload of the cache for as long.
    void FlushKeyStore() override;
    void ContinueContraction() override;
    bool VerifyChecksum(const std::string& checksum, const Block& block) override;
    void DiscardPage(const PageDescriptor& page) override;
    void CheckBackendAccessible() const override;
    void AwaitHeldLayout(const FileId& id) override;
    std::uint64_t GetParkedGeneration(const FileId& id) override;
    void OnHeldLayoutCommitted(const FileId& id, std::uint64_t generation) override;
    void CheckShrink() override;
    void FailWaitingWrites(const BackendFaultTracker& faults) override;
    bool AreWritesWaitingForPages() const override;

    // ---- TerminationPolicy: the process ends on a failed page-file operation while open ----
    bool ShouldTerminate() const override;
    int GetExitCode() const override;

    // ---- Request entry points ----
    // Reads the request's interval, in pieces of at most the read-reserve target.
    BlockVector Retrieve(GetRequest* request);
    // Writes the request's blocks, in pieces of at most the write-reserve target, each cut at
    // gaps of the block indexes.
    void Update(PutRequest* request);
    // Drops the pages past the new end and writes the request's single block. Throws
    // InvalidArgumentException "pin blocks when truncating" for a pinning request.
    void Truncate(TruncateRequest* request);
    // Uploads every dirty page, then flushes the page file; a sync of the page file runs beside
    // the uploads. Rethrows the failure of a sync that ran beside the writes since the last
    // flush, after its own steps.
    void FlushAll();
    // Uploads the dirty pages of each object, one after another.
    void Flush(const VecINodeIds& ids);
    // CacheControl::HoldTruncationUntilStored for the open cache.
    bool HoldTruncationUntilStored(const FileId& objectId, const FileMetadataOperation& operation);
    // A commit below failed for these files (null: for any file) and may have dropped the
    // uploads it held of them: the pages waiting for their file's commit go again.
    void ReleaseHeldUploads(const VecINodeIds* ids);
    bool IsPersistent();
    CacheInfo GetCacheInfo();

    // ---- Invalidation, page removal and unpinning ----
    void DoInvalidateRange(const INodeId& id, const BlockInterval& blocks,
                           InvalidationStrategy strategy);
    void DoRemovePages(const ExtendedObjectId& id, const BlockInterval& blocks,
                       InvalidationStrategy strategy);
    // Unpins every page of the file: clean pages become evictable and go back to the pools.
    void Unpin(const FileId& id);
    // Unpins every pinned page in batches, yielding between them. Throws InvalidStateException
    // "UnpinAll is already running" while another runs.
    void UnpinAll();
    bool IsUnpinAllRunning();

    // ---- Page services for requests ----
    // The pages an interval needs. Throws InvalidArgumentException "The request is too big to
    // fit in the cache." when they exceed the page file.
    std::uint64_t CalculateRequiredPages(const BlockInterval& blocks);

    // ---- Sizing and page reservations ----
    void SetUpAvailablePages();
    void AwaitAcquireWithPriority(Semaphore* pool, std::uint64_t count);
    bool IsRunningLowOnPages();
    // Whether the cache's volume has `requiredBytes` free; `available`, when given, receives the
    // free bytes (untouched when the volume cannot be asked, which counts as enough).
    bool HasEnoughDiskSpace(std::uint64_t requiredBytes, std::uint64_t* available = nullptr);
    CacheResizeStatus ExpandCache();
    void GrowPageReservations(std::uint64_t newPageCount);
    void IncreaseAvailablePages(std::uint64_t count);
    bool AwaitReducePageReserve(const char* name, std::uint64_t reduction, std::uint64_t* target,
                                Semaphore* pool);
    bool AwaitReduceAvailablePages(std::uint64_t reduction);
    bool ShrinkPageReservations(std::uint64_t newSizeBytes);
    CacheResizeStatus ShrinkCache(std::uint64_t newSizeBytes);
    CacheResizeStatus ApplyConfiguredSize();

    // ---- Opening, recovery and upgrade ----
    // True when the cache is open afterwards.
    bool Open(CacheSettings settings, CacheCollaborators collaborators, bool reset);
    void Close();
    OpenResult DoOpen(bool reset);
    void DoClose();
    bool Recover();
    bool ShouldUpgrade(CacheVersion storeVersion, CacheVersion allocatorVersion);
    bool Upgrade(CacheUpgradeHelper* helper);
    void PopulateLocalMetadata();
    std::string GetCacheId();

    // ---- Trimming, reclaiming, pruning and dropping ----
    void TrimCache(std::uint64_t count);
    std::uint64_t TryReclaimPages(std::uint64_t count);
    void OnTryReclaimFinished(const CacheMapperBase::TryUnmapResult& result);
    void DropCache();
    PruneResult PruneCache();
    // Whether the page may be taken for reuse.
    bool IsEvictable(std::uint64_t pageId);

    // ---- Backend limits, backend writes and statistics ----
    void SetBackendPutLimit(std::uint32_t limit);
    void SetBackendGetLimit(std::uint32_t limit);
    void EnableBackendWrites();
    void DisableBackendWrites();
    // Fails every writer waiting for write-reserve pages with a copy of `error`; returns how
    // many. Nothing before the pools are set up.
    template <typename Exception>
    std::uint64_t RejectWaitingWriteIos(Exception error);
    void ReportFailure(const std::string& text);

    PageDescriptors AddAllMissingPages(const ExtendedObjectId& id, PageDescriptors* existing,
                                       const BlockInterval& blocks,
                                       PagesInUseGuard* guard) override;
    // Takes the settings, the collaborators and the write-back engine as Open does and counts
    // as open, over stores the owner has opened itself; SetUpAvailablePages follows. Lets tests
    // drive the request and sizing services without the open path.
    void AdoptOpenedStores(const CacheSettings& openedSettings,
                           const CacheCollaborators& openedCollaborators,
                           std::shared_ptr<CacheUpdaterBase> openedUpdater);
    // Fails every fiber waiting on a page pool with CacheStoppedException (the close).
    void RejectPageWaiters();
    // One tenth of the page count, at least 1.
    static std::uint64_t GetReserveSize(std::uint64_t pageCount);
    // A pool's count, or 0 while anyone waits on it (or when it does not exist).
    static std::uint64_t GetAvailableCount(const Semaphore* pool);
    std::uint64_t GetTotalTarget() const;
    std::uint64_t GetAvailablePagesTarget() const { return availablePagesTarget; }
    std::uint64_t GetReadReserveTarget() const { return readReserveTarget; }
    std::uint64_t GetWriteReserveTarget() const { return writeReserveTarget; }
    Semaphore* GetAvailablePool() const { return availablePages.get(); }
    Semaphore* GetReadReserve() const { return readReserve.get(); }
    Semaphore* GetWriteReserve() const { return writeReserve.get(); }
    CacheResizeStatus GetLastResizeStatus() const { return lastResizeStatus; }

private:
    friend class CacheTestAccess;

    void TraceRejectedWriteIos(std::uint64_t rejected);
    // Unmaps through `unmap` with the reclaim handler, which refuses pages in use and frees the
    // others; freed locked pages return to the pools after the commit. Returns what `unmap`
    // answers.
    std::uint64_t ReclaimPages(const std::function<std::uint64_t(const TryUnmapHandler&)>& unmap);
    // Runs one read piece and adds its flags, counters and pin outcome to `outcome`.
    BlockVector DoRetrieve(const RetrieveParams& params, RetrieveOutcome& outcome);
    UpdateOutcome DoUpdate(const UpdateParams& params);
    UpdateOutcome AwaitUpdateRequest(const UpdateParams& params);
    // Drops the pages past the new last block and writes it, through a truncate request.
    void AwaitTruncateRequest(const FileId& objectId, Block&& lastBlock);
    // The watermark test of removed dirty pages and of pages leaving the in-use table.
    void OnPageReleased(std::uint64_t pageId);

    Logger logger;

    std::shared_ptr<ResettableKeyStore> keyStore;
    // Held by a bookkeeping flush running on a worker: a reset of the key store replaces the
    // store that flush reads, so it waits for it. Made by the first such flush, on the actor.
    std::shared_ptr<Mutex> keyStoreFlushes;
    // What a bookkeeping sync on a worker may reach: the store, until the cache begins to close.
    // The worker syncs holding the mutex, so the close waits for a sync under way, and a worker
    // that comes later finds nothing: the store, and the LMDB environment under it, never outlive
    // the cache, which would leave them open beside those of the next cache on the same files.
    struct BesideFlushTarget
    {
        std::mutex mutex;
        KeyStore* store = nullptr;
    };
    const std::shared_ptr<BesideFlushTarget> besideFlush = std::make_shared<BesideFlushTarget>();
    // The transaction every bookkeeping change of the cache runs in, with reads' use records
    // folded in (useRecords is the same object, null without a transaction).
    std::shared_ptr<CacheTransactionBase> transaction;
    UseRecordingTransaction* useRecords = nullptr;
    std::shared_ptr<CacheStoreBase> pageStore;
    std::unique_ptr<CacheAllocatorBase> allocator;
    std::unique_ptr<CacheMapperBase> pageMap;
    std::unique_ptr<InvalidationPersistenceBase> invalidationPersistence;
    std::unique_ptr<CacheInvalidator> invalidator;
    std::function<void(const std::string&)> failureHandler;
    std::unique_ptr<CacheIdStore> cacheIdStore;
    std::unique_ptr<HeldLayoutRecords> heldLayoutRecords;
    ActorRef actorRef;
    std::unique_ptr<CacheRangeLocks> rangeLocks;
    PagesInUseTable pagesInUse;
    FlushingPagesTable flushingPages;
    CacheSettings settings;
    CacheCollaborators collaborators;
    std::shared_ptr<CacheUpdaterBase> updater;
    bool opened = false;
    CachePerformance performance;

    std::unique_ptr<Semaphore> availablePages;
    std::unique_ptr<Semaphore> readReserve;
    std::unique_ptr<Semaphore> writeReserve;
    std::uint64_t availablePagesTarget = 0;
    std::uint64_t readReserveTarget = 0;
    std::uint64_t writeReserveTarget = 0;
    // The page file's sync that runs beside the writes and uploads, the bytes written into pages
    // since the last one started, and the failure of an ended one for the next FlushAll.
    std::unique_ptr<PageSyncBeside> pageSync;
    std::uint64_t syncBesideBytes = defaultSyncBesideBytes;
    std::uint64_t bytesSinceSync = 0;
    std::exception_ptr pageSyncFailure;
    Semaphore* priorityPool = nullptr;
    std::uint64_t pagesOwed = 0;

    EventTracer* eventTracer = nullptr;
    std::unique_ptr<SingleOperation> resizeGate;
    CacheResizeStatus lastResizeStatus = CacheResizeStatus::ResizeDone;
    // Whether the cache's failure to grow for lack of disk space has been logged since it last
    // grew.
    bool shortOfDiskLogged = false;
    // A dry pool asked for the cache to grow and that resize has not run yet: pages are coming.
    bool growthAwaited = false;
    // The last growth was refused (disk space) or failed: until one succeeds, pages come only
    // from uploads and commits.
    bool growthRefused = false;
    std::uint64_t reclaimWatermark = PageDescriptor::noPage;
    std::uint64_t reclaimedPages = 0;
    std::uint64_t unpinnedInPass = 0;
    std::unique_ptr<SingleOperation> unpinAllGate;
    // A weak reference to the cache's own actor, locked at open for the invalidator.
    ActorRefWeak selfRef;

    static std::uint64_t SubtractOrZero(std::uint64_t left, std::uint64_t right)
    {
        return left > right ? left - right : 0;
    }
    bool ArePoolsSetUp() const { return availablePages != nullptr; }
    // Throws InvalidStateException before SetUpAvailablePages.
    void RequirePools() const;
    // The configured size rounded down to whole pages, in bytes.
    std::uint64_t GetConfiguredPageBytes() const;
    // Any pool ran dry: asks for a resize while the page file may still grow.
    void OnPoolExhausted();
    // A growth asked for by a dry pool will still run and no other sizing operation holds the
    // gate (a shrink or a contraction may itself wait for pages the write-back frees).
    bool IsGrowthAwaited() const;
    // The end of a resize: a growth no longer awaited leaves any waiting write to the write-back.
    void EndAwaitedGrowth();
    // Brings the page file down to the settings' page count as far as pages can be freed.
    CacheResizeStatus ContractPageFile();
    PageDescriptors DoAddMissingPages(const ExtendedObjectId& id, PageDescriptors* existing,
                                      const BlockInterval& blocks, PagesInUseGuard* guard,
                                      bool requireAll);
    // The id to open with: the persisted one when it matches the configured one, a new one on a
    // reset or first use, empty on a mismatch (the cache must be reset).
    std::string UpdateCacheId(bool reset);
    // Makes, persists and adopts a new random id.
    std::string GenerateCacheId();
    // Brings the records and the page file written by `version` up to the current format.
    void UpgradeFromVersion(CacheUpgradeHelper* upgradeHelper, CacheVersion version);
    // The recovery's check of one mapped page against the page file's and the allocator's.
    bool IsPageConsistent(const PageDescriptor& page, bool dirty);
    // Closes the bookkeeping in one transaction, puts its records on disk, then closes the page
    // file, whose clean mark vouches for those records.
    void CloseStores();
    // Syncs the bookkeeping on the calling thread: a close must have its records on disk before
    // the page file's clean mark, also on an actor that can no longer wait.
    void FlushKeyStoreHere();
    // Starts a sync of the page file beside the actor unless one still runs; an ended one's
    // failure is kept for the next FlushAll.
    void SyncPagesBeside();
};

template <typename Exception>
std::uint64_t Cache::RejectWaitingWriteIos(Exception error)
{
    if (!writeReserve)
    {
        return 0;
    }
    const std::uint64_t rejected = writeReserve->RejectWaiting(std::move(error));
    TraceRejectedWriteIos(rejected);
    return rejected;
}

} // namespace BlockStore
