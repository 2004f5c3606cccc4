#pragma once

#include "Actors/ActorRef.h"
#include "BlockStore/Cache/Interfaces/AwaitableBlockRangeGuard.h"
#include "BlockStore/Cache/Interfaces/BlockInterval.h"
#include "BlockStore/Cache/Interfaces/CacheInvalidatorBase.h"
#include "BlockStore/Cache/Interfaces/CachePerformance.h"
#include "BlockStore/Cache/PageDescriptor.h"
#include "BlockStore/Common/Block.h"
#include "BlockStore/Common/ExtendedObjectId.h"
#include "Common/BasicTypes/SecureString.h"
#include "Common/FileId/FileId.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class Actor;
class EventTracer;
class Logger;

namespace BlockStore {

class BackendFaultTracker;
class CacheAllocatorBase;
class CacheMapperBase;
class CacheStoreBase;
class DeferredUpdateHelper;
class FileNodeUpdater;
class HeldLayoutRecords;
class CacheTransactionBase;
struct CacheSettings;

// A state per page: a default for pages without an entry, the entries, and a function told the
// page id of every entry removed. Used on the cache actor's fiber only.
template <typename State>
class PageStateTable
{
public:
    using RemovalHandler = std::function<void(std::uint64_t pageId)>;

    explicit PageStateTable(State defaultState = State{}, RemovalHandler onRemoved = {})
        : defaultState(defaultState)
        , onRemoved(std::move(onRemoved))
    {}

    // The page's entry, else the default.
    State Get(std::uint64_t pageId) const
    {
        auto it = states.find(pageId);
        return it == states.end() ? defaultState : it->second.state;
    }
    bool Contains(std::uint64_t pageId) const { return states.count(pageId) != 0; }
    // Keeps the entry's owner, if it has one.
    void Set(std::uint64_t pageId, State state)
    {
        const auto [it, inserted] = states.try_emplace(pageId, Entry{state});
        if (!inserted && it->second.state != state)
        {
            CountDeparture(pageId, it->second.state);
            it->second.state = state;
        }
    }
    // Removes the page's entry, if any, and tells the removal handler about it.
    void Erase(std::uint64_t pageId)
    {
        const auto it = states.find(pageId);
        if (it != states.end())
        {
            EraseEntry(it);
        }
    }
    // Makes the caller the owner of the page's existing entry, in place of any earlier owner, and
    // returns the owner's token; 0, which owns nothing, when the page has no entry. An entry is
    // keyed by the page id alone and outlives the content it was made for when the id is freed
    // and used again: its owner tells its own entry from one a later holder of the id claimed.
    std::uint64_t Claim(std::uint64_t pageId)
    {
        const auto it = states.find(pageId);
        if (it == states.end())
        {
            return 0;
        }
        it->second.owner = ++lastOwner;
        return it->second.owner;
    }
    // Erase, when the entry is still owned by `owner`; whether it was.
    bool EraseOwned(std::uint64_t pageId, std::uint64_t owner)
    {
        const auto it = states.find(pageId);
        if (owner == 0 || it == states.end() || it->second.owner != owner)
        {
            return false;
        }
        EraseEntry(it);
        return true;
    }
    std::size_t Size() const { return states.size(); }
    void SetRemovalHandler(RemovalHandler handler) { onRemoved = std::move(handler); }
    // How many times an entry has left `state` so far, changed to another state or removed.
    // While it stays the same, every page seen in `state` is still in it: a walk that passed
    // such pages need not look at them again.
    std::uint64_t GetDepartures(State state) const
    {
        const auto it = departures.find(state);
        return it == departures.end() ? 0 : it->second;
    }
    // From now on keeps the page ids of the latest departures from `state`, at least `capacity`
    // of them, for ForEachDepartureSince. One state at a time; a call forgets what was kept.
    void KeepDepartures(State state, std::size_t capacity)
    {
        kept = state;
        keptCapacity = std::max<std::size_t>(capacity, 1);
        keptLog.clear();
        keptStart = GetDepartures(state);
    }
    // Calls `visit(pageId)` for each departure from the kept state after its departure count was
    // `count`, oldest first (a page that left the state again is told again). False, calling
    // nothing, when some of those departures are no longer kept or no state is: the caller must
    // then look at every page it cares about.
    template <typename Visit>
    bool ForEachDepartureSince(std::uint64_t count, const Visit& visit) const
    {
        if (!kept || count < keptStart || count > keptStart + keptLog.size())
        {
            return false;
        }
        for (std::size_t n = static_cast<std::size_t>(count - keptStart); n < keptLog.size(); ++n)
        {
            visit(keptLog[n]);
        }
        return true;
    }

private:
    struct Entry
    {
        State state;
        // See Claim; 0 when nobody claimed the entry.
        std::uint64_t owner = 0;
    };

    void EraseEntry(typename std::map<std::uint64_t, Entry>::iterator it)
    {
        const std::uint64_t pageId = it->first;
        CountDeparture(pageId, it->second.state);
        states.erase(it);
        if (onRemoved)
        {
            onRemoved(pageId);
        }
    }

    void CountDeparture(std::uint64_t pageId, State state)
    {
        ++departures[state];
        if (kept && *kept == state)
        {
            // Halved when full, so that keeping costs a constant a departure.
            if (keptLog.size() >= 2 * keptCapacity)
            {
                const std::size_t dropped = keptLog.size() - keptCapacity;
                keptLog.erase(keptLog.begin(),
                              keptLog.begin() + static_cast<std::ptrdiff_t>(dropped));
                keptStart += dropped;
            }
            keptLog.push_back(pageId);
        }
    }

    State defaultState;
    std::map<std::uint64_t, Entry> states;
    std::uint64_t lastOwner = 0;
    RemovalHandler onRemoved;
    std::map<State, std::uint64_t> departures;
    // See KeepDepartures: the page ids of departures keptStart, keptStart + 1, ... from `kept`.
    std::optional<State> kept;
    std::size_t keptCapacity = 0;
    std::vector<std::uint64_t> keptLog;
    std::uint64_t keptStart = 0;
};

// Which pages running requests hold; the eviction filter leaves a page marked true alone.
using PagesInUseTable = PageStateTable<bool>;

// The pages one request holds in use (no eviction takes them meanwhile). Releasing clears their
// marks; the destructor releases. Not copyable.
class PagesInUseGuard
{
public:
    explicit PagesInUseGuard(PageStateTable<bool>* table)
        : table(table)
    {}
    explicit PagesInUseGuard(PageStateTable<bool>& table)
        : table(&table)
    {}
    ~PagesInUseGuard() { Release(); }
    PagesInUseGuard(const PagesInUseGuard&) = delete;
    PagesInUseGuard& operator=(const PagesInUseGuard&) = delete;

    // Marks the pages in use and holds them.
    void Add(const PageDescriptors& added)
    {
        for (const PageDescriptor& page : added)
        {
            table->Set(page.pageId, true);
            pages.push_back(page);
        }
    }
    // Clears the mark of one page it holds and stops holding it; nothing for another page.
    void Release(std::uint64_t pageId)
    {
        for (auto it = pages.begin(); it != pages.end(); ++it)
        {
            if (it->pageId == pageId)
            {
                pages.erase(it);
                table->Erase(pageId);
                return;
            }
        }
    }
    const PageDescriptors& GetPages() const { return pages; }
    std::size_t GetCount() const { return pages.size(); }
    // Clears the marks of every page held; never throws.
    void Release() noexcept
    {
        for (const PageDescriptor& page : pages)
        {
            try
            {
                table->Erase(page.pageId);
            }
            catch (...)
            {
                // A removal handler that fails must not keep the other pages marked.
            }
        }
        pages.clear();
    }

private:
    PageStateTable<bool>* table;
    PageDescriptors pages;
};

// The parameters of one read piece.
struct RetrieveParams
{
    SecureString key;
    ExtendedObjectId id;
    BlockInterval blocks;
    bool fetchOnly = false;
    bool prefetch = false;
    bool pin = false;
};

// The result of a read.
struct RetrieveOutcome
{
    // One byte per block: 1 when the cache served it.
    std::vector<std::uint8_t> servedFromCache;
    std::uint64_t cacheHitBlocks = 0;
    std::uint64_t cacheMissBlocks = 0;
    std::uint64_t cacheHitBytes = 0;
    std::uint64_t cacheMissBytes = 0;
    bool pinned = true;
};

// The parameters of one write piece. The blocks stay in the request that owns them.
struct UpdateParams
{
    FileId objectId;
    Block* blocks = nullptr;
    std::size_t blockCount = 0;
    // True only for the truncate request's own block write.
    bool truncateWrite = false;
    bool pin = false;
    // The update request takes the frontend lock of its interval itself.
    bool lockFrontend = true;
};

// The result of a write piece: four counters the update request reports (the third pages pinned,
// the fourth pin failures) and whether every page could be pinned.
struct UpdateOutcome
{
    std::uint64_t values[4] = {0, 0, 0, 0};
    bool pinned = false;

    // Counters summed, pinned ANDed.
    UpdateOutcome& operator+=(const UpdateOutcome& other)
    {
        for (int i = 0; i < 4; ++i)
        {
            values[i] += other.values[i];
        }
        pinned = pinned && other.pinned;
        return *this;
    }
};

// The cache as its requests, its write-back and its invalidator work against it. Every operation
// runs on the cache actor's fiber; those named Await, Lock and Reserve may suspend it. Every
// implementation keeps the operations in this order.
class CacheBase : public CacheInvalidatorBase
{
public:
    // Whether a removal keeps the dirty pages of the range.
    enum class InvalidationStrategy : std::uint8_t
    {
        RemoveAllPages = 0,
        KeepDirtyPages = 1,
    };

    // The upload state of a page.
    enum class FlushingState : std::uint8_t
    {
        // No upload running (the state of a new entry).
        Idle = 0,
        // An update of the page was sent.
        Sent = 1,
        // Keep the page dirty after the upload: it was written meanwhile.
        KeepDirty = 2,
        // The page was removed while its update ran; the upload's result is discarded.
        Removed = 3,
        // Uploaded, and held below with the file's other uploads until the file's last dirty page
        // is up and the store below commits them together. The page stays dirty until then; a
        // write or a removal of it meanwhile turns it KeepDirty or Removed as for Sent.
        Held = 4,
    };

    using PagesInUseTable = PageStateTable<bool>;
    using FlushingPagesTable = PageStateTable<FlushingState>;

    ~CacheBase() override = default;

    virtual CachePerformance GetPerformance() = 0;
    virtual Logger& GetLogger() = 0;
    virtual std::uint64_t GetPageCount() = 0;
    // The bytes of initialized pages while open, the actual size otherwise.
    virtual std::uint64_t GetUsedBytes() = 0;
    virtual std::uint64_t GetActualSize() = 0;
    // The cache's transaction; scopes over it bracket every bookkeeping change.
    virtual CacheTransactionBase* GetTransactionContext() = 0;
    virtual CacheStoreBase* GetPageStore() = 0;
    virtual CacheAllocatorBase* GetAllocator() = 0;
    virtual CacheMapperBase* GetPageMap() = 0;
    // The store below the cache.
    virtual ActorRef GetActorRef() = 0;
    // The records of the files whose uploaded pages the write-back turned clean before their
    // commit; null for a cache that keeps none (its write-back then commits instead).
    virtual HeldLayoutRecords* GetHeldLayoutRecords() = 0;
    // The actor running on the current thread; cache transactions are begun with it.
    virtual Actor* GetActorContext() = 0;
    virtual DeferredUpdateHelper* GetDeferredUpdateHelper() = 0;
    virtual FileNodeUpdater* GetFileNodeUpdater() = 0;
    virtual PagesInUseTable& GetPagesInUse() = 0;
    virtual FlushingPagesTable& GetFlushingPages() = 0;
    virtual const FlushingPagesTable& GetFlushingPages() const = 0;
    virtual const CacheSettings& GetSettings() = 0;
    virtual AwaitableBlockRangeGuard LockFrontend(const ExtendedObjectId& id,
                                                  const BlockInterval& range) = 0;
    virtual AwaitableBlockRangeGuard LockBackend(const ExtendedObjectId& id,
                                                 const BlockInterval& range) = 0;
    // Pages reserved for a read, 0 when none could be had at once.
    virtual std::uint64_t TryReserveReadPages(const BlockInterval& blocks) = 0;
    // Pages reserved for a write; waits for the write reserve when needed.
    virtual std::uint64_t AwaitReserveWritePages(const BlockInterval& blocks) = 0;
    // Pages reserved for pinning, all or none.
    virtual std::uint64_t TryReservePinnedPages(const BlockInterval& blocks) = 0;
    // Gives reserved or freed pages back to the pools.
    virtual void ReleasePages(std::uint64_t count) = 0;
    // Moves the pages, which a read was served from and which stay in use, to the recent end of
    // the eviction order. Outside a transaction; the records may wait for a later commit.
    virtual void RecordPageUse(const PageDescriptors& pages) = 0;
    // Asked inside a read's transaction: whether the records of the `pages` clean pages it stored
    // may reach the bookkeeping database with a later commit (the read then ends its transaction
    // with Hold) rather than with a commit of their own. A cache that does not fold reads' records
    // answers false.
    virtual bool MayHoldStoredPages(std::size_t /*pages*/) { return false; }
    virtual std::uint64_t GetPinnedPages(const ExtendedObjectId& id) = 0;
    // Allocates and maps pages for the blocks of `blocks` that `existing` (sorted by block index)
    // does not cover, marks them in use with `guard`, inserts them into `existing` in order and
    // returns them.
    virtual PageDescriptors AddMissingPages(const ExtendedObjectId& id, PageDescriptors* existing,
                                            const BlockInterval& blocks,
                                            PagesInUseGuard* guard) = 0;
    // Removes every page of the range, dirty or not.
    virtual void RemovePages(const ExtendedObjectId& id, const BlockInterval& blocks) = 0;
    // Unmaps and frees the pages, one by one.
    virtual void UnmapUnusedPages(const ExtendedObjectId& id, PageDescriptors& pages) = 0;
    virtual void InvalidateRange(const FileId& id, const BlockInterval& blocks,
                                 InvalidationStrategy strategy) = 0;
    // Persists a check of the file's cached blocks against the store below without asking for it
    // to be done, so that a start after a kill does it before the file is read: for a change
    // below that the cache follows only afterwards. Returns what WithdrawBlockCheck takes; 0
    // when there is nothing to withdraw (no invalidations are kept, or the file had one pending
    // already, which stays as this check). Until WithdrawBlockCheck or ReleaseBlockCheck, no
    // processing of the file's invalidations removes one: done meanwhile, it saw the store below
    // from before the change.
    virtual std::uint64_t PersistBlockCheck(const FileId& id) = 0;
    // Removes the check unless the file was invalidated again since it was made, and lets the
    // processing remove the file's invalidations again.
    virtual void WithdrawBlockCheck(const FileId& id, std::uint64_t check) = 0;
    // Lets the processing remove the file's invalidations again, the check staying pending (the
    // change below failed and may have been stored all the same). Does not throw.
    virtual void ReleaseBlockCheck(const FileId& id) = 0;
    virtual void OnInvalidateRequest() = 0;
    virtual void AddBackendBytesWritten(std::uint64_t bytes) = 0;
    virtual void AddBackendWriteTime(std::uint64_t microseconds) = 0;
    virtual void OnBackendWriteCompleted() = 0;
    virtual void OnBackendWriteFailed() = 0;
    virtual void AddOutstandingStoreReads(std::int64_t delta) = 0;
    virtual void AddOutstandingStoreWrites(std::int64_t delta) = 0;
    virtual EventTracer* GetEventTracer() = 0;
    virtual void FlushKeyStore() = 0;
    virtual void ContinueContraction() = 0;
    // Whether `checksum` equals the block's "tag"; a mismatch is logged, never thrown.
    virtual bool VerifyChecksum(const std::string& checksum, const Block& block) = 0;
    // Removes a page that failed its checksum.
    virtual void DiscardPage(const PageDescriptor& page) = 0;
    // Throws ObjectStoreInaccessibleException when the store below cannot be reached.
    virtual void CheckBackendAccessible() const = 0;
    // Returns once the store below holds the layout of the file's blocks whose pages the
    // write-back turned clean before the file's commit (CacheUpdaterBase::AwaitHeldLayout).
    virtual void AwaitHeldLayout(const FileId& /*id*/) {}
    // See CacheUpdaterBase::GetParkedGeneration and OnHeldLayoutCommitted.
    virtual std::uint64_t GetParkedGeneration(const FileId& /*id*/) { return 0; }
    virtual void OnHeldLayoutCommitted(const FileId& /*id*/, std::uint64_t /*generation*/) {}
    virtual void CheckShrink() = 0;
    // Fails the writes waiting for pages with the fault the write-back keeps failing on.
    virtual void FailWaitingWrites(const BackendFaultTracker& faults) = 0;
    // Whether a write waits for pages that only the write-back can free: not while the cache is
    // growing to give it pages.
    virtual bool AreWritesWaitingForPages() const = 0;

    // As AddMissingPages, all or nothing: when the allocator hands out fewer pages than the
    // blocks lack (it does not evict pages that running requests hold), frees what it got, maps
    // nothing and throws InvalidStateException. For writes, none of whose blocks may go missing.
    virtual PageDescriptors AddAllMissingPages(const ExtendedObjectId& id,
                                               PageDescriptors* existing,
                                               const BlockInterval& blocks,
                                               PagesInUseGuard* guard) = 0;
};

} // namespace BlockStore
