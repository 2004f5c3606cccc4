#include "Actors/ResumableActor.h"
#include "Actors/SingleOperation.h"
#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheAllocatorBase.h"
#include "BlockStore/Cache/CacheMapperBase.h"
#include "BlockStore/Cache/Interfaces/BlockInterval.h"
#include "BlockStore/Cache/Interfaces/CacheUpdaterBase.h"
#include "BlockStore/Cache/TransactionScope.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Profile/EventTracer.h"
#include "Common/Profile/ProfileScope.h"

#include <string>
#include <vector>

namespace BlockStore {

namespace CacheRemovalLocal {

constexpr std::uint64_t unpinBatchSize = 10000;

} // namespace CacheRemovalLocal

using CacheRemovalLocal::unpinBatchSize;

void Cache::InvalidateRange(const FileId& id, const BlockInterval& blocks,
                            InvalidationStrategy strategy)
{
    if (blocks.IsEmpty())
    {
        return;
    }
    ExecuteGuardedAndRethrow([&] { DoInvalidateRange(id, blocks, strategy); }, true);
}

void Cache::DoInvalidateRange(const INodeId& id, const BlockInterval& blocks,
                              InvalidationStrategy strategy)
{
    PROFILE_FUNCTION();
    const ExtendedObjectId live(id);
    AwaitableBlockRangeGuard frontend = LockFrontend(live, blocks);
    AwaitableBlockRangeGuard backend = LockBackend(live, blocks);
    DoRemovePages(live, blocks, strategy);
    // Only the whole file's removal (it was deleted) forgets what the write-back keeps of it: a
    // removal of some blocks, the first among them (a read found it undecodable), leaves the
    // parked layout, the one place the acknowledged blocks of its clean pages are, and the
    // held change, which the file's next commit gives.
    if (updater && blocks.first == 0 && blocks.end == WholeObjectBlockInterval.end &&
        strategy == InvalidationStrategy::RemoveAllPages)
    {
        updater->ForgetHeldMetadata(id);
        updater->ForgetParked(id);
    }
    if (logger.IsEnabled(LogLevel::Debug))
    {
        logger.Log(LogLevel::Debug, "Cache invalidated ", id, ":", blocks);
    }
    ++performance.invalidatedRanges;
}

void Cache::DoRemovePages(const ExtendedObjectId& id, const BlockInterval& blocks,
                          InvalidationStrategy strategy)
{
    if (eventTracer != nullptr && eventTracer->IsRecording())
    {
        eventTracer->Trace(std::string("Cache::DoRemovePages(const ExtendedObjectId &, const "
                                       "BlockInterval &, InvalidationStrategy)"),
                           id.ToString(), blocks.first, blocks.end);
    }
    PageDescriptors removed;
    std::uint64_t pinned = 0;
    std::uint64_t freed = 0;
    {
        TransactionScope scope(transaction.get());
        pageMap->TryUnmapPages(id, blocks, [&](const PageDescriptor& page) {
            if (strategy == InvalidationStrategy::KeepDirtyPages && page.modTime != 0)
            {
                return false;
            }
            if (page.pinned)
            {
                ++pinned;
            }
            removed.push_back(page);
            return true;
        });
        if (!removed.empty())
        {
            freed = allocator->Delete(removed);
        }
        scope.Commit();
    }
    // Only a committed removal frees anything: a rolled-back one leaves the pages mapped, so the
    // pools must not count them, nor may their running uploads be discarded.
    for (const PageDescriptor& page : removed)
    {
        const FlushingState state = flushingPages.Get(page.pageId);
        if (state == FlushingState::Sent || state == FlushingState::KeepDirty ||
            state == FlushingState::Held)
        {
            flushingPages.Set(page.pageId, FlushingState::Removed);
        }
    }
    if (freed != 0)
    {
        ReleasePages(freed);
    }
    performance.totalUnpins += pinned;
}

void Cache::RemovePages(const ExtendedObjectId& id, const BlockInterval& blocks)
{
    DoRemovePages(id, blocks, InvalidationStrategy::RemoveAllPages);
}

void Cache::DiscardPage(const PageDescriptor& page)
{
    logger.Log(LogLevel::Warning, "Discarding page ", page);
    DoRemovePages(ExtendedObjectId(page.objectId, static_cast<std::int32_t>(page.snapshotId)),
                  BlockInterval{page.blockId, page.blockId + 1},
                  InvalidationStrategy::RemoveAllPages);
    logger.Log(LogLevel::Warning, "Page was discarded: ", page);
}

namespace CacheRemovalLocal {

// Counts what an unpinning does; clean pages become evictable at once, dirty ones once they are
// written back.
struct UnpinCount
{
    std::uint64_t unpinned = 0;
    std::uint64_t dirty = 0;
    std::uint64_t released = 0;
};

// The observer an unpinning hands the page map: counts each page and unlocks the clean ones.
PinnedPageObserver CountAndUnlock(UnpinCount& count, CacheAllocatorBase& allocator)
{
    return [&count, &allocator](const PageDescriptor& page, const bool& dirty) {
        ++count.unpinned;
        if (dirty)
        {
            ++count.dirty;
            return;
        }
        allocator.Unlock(PageDescriptors{page});
        ++count.released;
    };
}

} // namespace CacheRemovalLocal

using CacheRemovalLocal::CountAndUnlock;
using CacheRemovalLocal::UnpinCount;

void Cache::Unpin(const FileId& id)
{
    const ExtendedObjectId live(id);
    AwaitableBlockRangeGuard frontend = LockFrontend(live, WholeObjectBlockInterval);
    UnpinCount count;
    {
        TransactionScope scope(transaction.get());
        pageMap->UnpinPages(id, CountAndUnlock(count, *allocator));
        scope.Commit();
    }
    // The unlocked pages join the pools only once the unlock is committed.
    if (count.released != 0)
    {
        ReleasePages(count.released);
    }
    performance.totalUnpins += count.unpinned;
    if (logger.IsEnabled(LogLevel::Debug))
    {
        logger.Log(LogLevel::Debug, "Unpinned ", id, " with ", count.unpinned,
                   " pinned pages, of which ", count.dirty, " were dirty.");
    }
}

void Cache::UnpinAll()
{
    if (logger.IsEnabled(LogLevel::Debug))
    {
        logger.Log(LogLevel::Debug, "Unpinning all ", pageMap->GetPinnedPageCount(), " pages ...");
    }
    if (unpinAllGate->IsRunning())
    {
        THROW_EXCEPTION(InvalidStateException("UnpinAll is already running"));
    }
    unpinAllGate->AwaitBegin();
    ScopedAction end([this] { unpinAllGate->End(); });
    ExtendedObjectId cursor;
    while (!unpinAllGate->IsStopping())
    {
        UnpinCount count;
        std::uint64_t visited = 0;
        {
            TransactionScope scope(transaction.get());
            visited =
                pageMap->UnpinNextPages(cursor, unpinBatchSize, CountAndUnlock(count, *allocator));
            scope.Commit();
        }
        if (count.released != 0)
        {
            ReleasePages(count.released);
        }
        performance.totalUnpins += count.unpinned;
        const std::uint64_t remaining = pageMap->GetPinnedPageCount();
        if (remaining == 0 || visited < unpinBatchSize)
        {
            break;
        }
        // Let the actor's other messages run between batches.
        CurrentActor()->Sleep(0);
    }
    if (logger.IsEnabled(LogLevel::Debug))
    {
        logger.Log(LogLevel::Debug, "All pages unpinned.");
    }
}

bool Cache::IsUnpinAllRunning()
{
    return unpinAllGate->IsRunning();
}

} // namespace BlockStore
