#pragma once

#include "Actors/Semaphore.h"
#include "Actors/SingleOperation.h"
#include "BlockStore/Cache/CacheResizeStatus.h"
#include "BlockStore/Cache/Interfaces/BlockInterval.h"
#include "BlockStore/Cache/PageDescriptor.h"
#include "BlockStore/Common/ExtendedObjectId.h"
#include "Common/Log/Logger.h"

#include <cstdint>
#include <memory>
#include <string>

namespace BlockStore {

struct Block;
struct CacheSettings;
class CacheAllocatorBase;
class CacheMapperBase;
class CacheResizeHelper;
class CacheStoreBase;
class PagesInUseGuard;

// What the page pools need from the cache that owns them: its open state, the cache updater's
// view of the store below, and the trimming and reclaiming of the page file.
class CacheReservationsHost
{
public:
    virtual ~CacheReservationsHost() = default;

    virtual bool IsOpen() = 0;
    virtual bool IsBackendAccessible() = 0;
    virtual bool AreBackendWritesEnabled() = 0;
    // Asks the cache updater to write dirty pages back as soon as it can.
    virtual void ScheduleUrgentWriteBack() = 0;
    // Frees up to `count` pages at the top of the page-id range; returns how many it freed.
    virtual std::uint64_t TryReclaimPages(std::uint64_t count) = 0;
    // Cuts the page file by `count` pages from the top, which must be unused.
    virtual void TrimCache(std::uint64_t count) = 0;
    // A contraction of the page file begins (for the statistics).
    virtual void OnContraction() = 0;
};

// The cache's pages as three pools (available pages, read reserve, write reserve) with target
// sizes, the sizing policy that grows and shrinks them with the page file, and the page services
// that requests reserve, add and give back pages through. Pools are counted in pages; every
// freed page returns through ReleasePages, which pays a waiting shrink first, then refills the
// read reserve, the write reserve and finally the available pool. Used from the cache actor's
// fiber only; the waits suspend that fiber.
class CacheReservations
{
public:
    CacheReservations(CacheReservationsHost& host, CacheStoreBase& pageStore,
                      CacheAllocatorBase& allocator, CacheMapperBase& pageMap,
                      CacheSettings& settings);
    ~CacheReservations();

    CacheReservations(const CacheReservations&) = delete;
    CacheReservations& operator=(const CacheReservations&) = delete;

    // REQUIRES: set before SetUpAvailablePages; lives as long as this object.
    void SetResizeHelper(CacheResizeHelper* helper) { m_resizeHelper = helper; }

    // --- Sizing and reservations ---

    // Creates the pools for the page file's pages (replacing earlier ones) and fills them with
    // the pages the allocator does not hold locked. Runs on the cache actor.
    void SetUpAvailablePages();
    // Fails every fiber waiting on a pool with CacheStoppedException and stops the resize gate;
    // the pools stay until the next SetUpAvailablePages.
    void Stop();
    bool ArePoolsSetUp() const { return m_availablePages != nullptr; }

    void ReleasePages(std::uint64_t count);
    // Waits for `count` units of the pool, which pages freed meanwhile go to first.
    void AwaitAcquireWithPriority(Semaphore* pool, std::uint64_t count);
    bool IsRunningLowOnPages() const;
    // True also when the disk space cannot be read.
    bool HasEnoughDiskSpace(std::uint64_t requiredBytes);
    CacheResizeStatus ExpandCache();
    void GrowPageReservations(std::uint64_t newPageCount);
    void IncreaseAvailablePages(std::uint64_t count);
    // False when interrupted or failed; everything taken is then given back.
    bool AwaitReducePageReserve(const char* name, std::uint64_t reduction, std::uint64_t* target,
                                Semaphore* pool);
    bool AwaitReduceAvailablePages(std::uint64_t reduction);
    // False when pinned data would not fit or a reduction failed; nothing changed then.
    bool ShrinkPageReservations(std::uint64_t newSizeBytes);
    CacheResizeStatus ShrinkCache(std::uint64_t newSizeBytes);
    // Brings the pools and the page file towards the configured size; one resize, prune or
    // contraction at a time.
    CacheResizeStatus ApplyConfiguredSize();

    // --- Page services for requests ---

    // The pages an interval needs. Throws InvalidArgumentException "The request is too big to
    // fit in the cache." when it is more than the page file holds.
    std::uint64_t CalculateRequiredPages(const BlockInterval& interval);
    // Never waits; 0 when the pages are not there (and write-back is hurried when enabled).
    std::uint64_t TryReserveReadPages(const BlockInterval& interval);
    // Waits for the write reserve when it must. Throws ObjectStoreInaccessibleException or
    // ObjectStoreException "Offline mode - cache full!" when a full cache cannot be emptied;
    // nothing stays reserved on any failure.
    std::uint64_t AwaitReserveWritePages(const BlockInterval& interval);
    // All or nothing from the available pool alone.
    std::uint64_t TryReservePinnedPages(const BlockInterval& interval);
    // Allocates pages for the blocks of the interval that `existing` (sorted by block id) lacks,
    // holds them in the guard, inserts them into `existing` in order and maps them. The allocator
    // may hand out fewer pages than asked (pages that running requests hold are not evicted):
    // then the lowest missing blocks get pages and the others none, so callers pair blocks with
    // pages by block id. With `requireAll`, a short allocation frees what it got, maps nothing
    // and throws InvalidStateException instead. Runs inside the caller's cache transaction.
    PageDescriptors AddMissingPages(const ExtendedObjectId& id, PageDescriptors* existing,
                                    const BlockInterval& interval, PagesInUseGuard* guard,
                                    bool requireAll = false);
    // Unmaps each page's block, frees the page and returns it to the pools.
    void UnmapUnusedPages(const ExtendedObjectId& id, PageDescriptors& pages);
    // Whether the block's "tag" entry equals the checksum. A block whose aux area or "metadata"
    // entry does not parse fails too. Logs the failure; never throws.
    bool VerifyChecksum(const std::string& checksum, const Block& block) const;
    // Throws ObjectStoreInaccessibleException while the store below cannot be reached.
    void CheckBackendAccessible() const;
    // Fails a shrink waiting on the available pool that the pinned pages no longer leave room
    // for.
    void CheckShrink();
    void ContinueContraction();

    // --- State ---

    Semaphore* GetAvailablePool() const { return m_availablePages.get(); }
    Semaphore* GetReadReserve() const { return m_readReserve.get(); }
    Semaphore* GetWriteReserve() const { return m_writeReserve.get(); }
    std::uint64_t GetAvailablePagesTarget() const { return m_availablePagesTarget; }
    std::uint64_t GetReadReserveTarget() const { return m_readReserveTarget; }
    std::uint64_t GetWriteReserveTarget() const { return m_writeReserveTarget; }
    std::uint64_t GetTotalTarget() const;
    CacheResizeStatus GetLastResizeStatus() const { return m_lastResizeStatus; }
    std::uint64_t GetResizeAttempts() const { return m_resizeAttempts; }
    SingleOperation& GetResizeGate();

    // A pool's count, or 0 while anyone waits on it (or when it does not exist).
    static std::uint64_t GetAvailableCount(const Semaphore* pool);
    // One tenth of the page count, at least 1.
    static std::uint64_t GetReserveSize(std::uint64_t pageCount);

private:
    void OnPoolExhausted();
    std::uint64_t GetConfiguredPageBytes() const;
    // Brings the page file down to the settings' page count as far as pages can be freed.
    CacheResizeStatus Contract();
    void RequirePools() const;

    CacheReservationsHost& m_host;
    CacheStoreBase& m_pageStore;
    CacheAllocatorBase& m_allocator;
    CacheMapperBase& m_pageMap;
    CacheSettings& m_settings;
    CacheResizeHelper* m_resizeHelper = nullptr;
    Logger m_logger;

    std::unique_ptr<Semaphore> m_availablePages;
    std::unique_ptr<Semaphore> m_readReserve;
    std::unique_ptr<Semaphore> m_writeReserve;
    std::uint64_t m_availablePagesTarget = 0;
    std::uint64_t m_readReserveTarget = 0;
    std::uint64_t m_writeReserveTarget = 0;
    Semaphore* m_priorityPool = nullptr;
    std::uint64_t m_pagesOwed = 0;
    CacheResizeStatus m_lastResizeStatus = CacheResizeStatus::ResizeDone;
    std::uint64_t m_resizeAttempts = 0;
    std::unique_ptr<SingleOperation> m_resizeGate;
};

} // namespace BlockStore
