/*
 * Gives cached pages back, either to the allocator for reuse or by making the page file smaller.
 * Reclaiming, dropping and pruning all go through ReclaimPages, which lets the page map pick
 * candidates, refuses pages in use and frees the rest in one transaction. TrimCache cuts the
 * file's tail directly, while PruneCache first lowers the pool targets and the configured size
 * under the resize gate. Bookkeeping is committed before semaphores or the file follow, so a
 * failed transaction leaves those untouched.
 */
#include "Actors/Semaphore.h"
#include "Actors/SingleOperation.h"
#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheAllocatorBase.h"
#include "BlockStore/Cache/CacheMapperBase.h"
#include "BlockStore/Cache/CacheStoreBase.h"
#include "BlockStore/Cache/Interfaces/CacheResizeHelper.h"
#include "BlockStore/Cache/TransactionScope.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Profile/EventTracer.h"
#include "ConfigManager/FormatDataSize.h"

#include <algorithm>
#include <string>

// Trimming, reclaiming, pruning and dropping pages.

namespace BlockStore {

namespace CacheTrimLocal {

// The smallest page file a prune keeps: 200 MiB of pages and one more.
constexpr std::uint64_t pruneFloorBytes = 200ull * 1024 * 1024;

} // namespace CacheTrimLocal

// The unmap callback walks the page map and offers each candidate to the handler; true hands the
// page over, false leaves it mapped. Nothing here may suspend before the commit, because the
// transaction must not span an await. Returns the callback's own count, which may be 0.
std::uint64_t Cache::ReclaimPages(const std::function<std::uint64_t(const TryUnmapHandler&)>& unmap)
{
    PageDescriptors freed;
    std::uint64_t unmapped = 0;
    {
        TransactionScope scope(transaction.get());
        const TryUnmapHandler handler = [&](const PageDescriptor& page) {
            // The flag is looked up now: requests change it while they are suspended.
            if (pagesInUse.Get(page.pageId))
            {
                return false;
            }
            freed.push_back(page);
            return true;
        };
        unmapped = unmap(handler);
        std::uint64_t locked = 0;
        if (!freed.empty())
        {
            locked = allocator->Delete(freed);
        }
        scope.Commit();
        // Evictable pages already count as available; locked ones return to the pools, but only
        // once the commit made their removal real.
        if (locked != 0)
        {
            ReleasePages(locked);
        }
    }
    return unmapped;
}

void Cache::TrimCache(std::uint64_t count)
{
    const std::uint64_t before = pageStore->GetPageCount();
    // A count above the file's size cuts to 0 instead of wrapping: with 100 pages, 30 leaves 70
    // and 200 leaves 0.
    const std::uint64_t newPages = before - std::min(count, before);
    {
        TransactionScope scope(transaction.get());
        allocator->Shrink(newPages);
        scope.Commit();
    }
    // Resized only after the commit: if the shrink fails, the file still holds every page the
    // allocator knows.
    pageStore->Resize(newPages);
    if (eventTracer != nullptr && eventTracer->IsRecording())
    {
        eventTracer->Trace(std::string("Cache::TrimCache"), before, newPages);
    }
    if (logger.IsEnabled(LogLevel::Debug))
    {
        logger.Log(LogLevel::Debug, "Free pages trimmed = ", count, ", to a total of ",
                   pageStore->GetPageCount());
    }
}

std::uint64_t Cache::TryReclaimPages(std::uint64_t count)
{
    CacheMapperBase::TryUnmapResult result;
    ReclaimPages([&](const TryUnmapHandler& handler) {
        result = pageMap->TryUnmapSection(count, handler);
        return result.reclaimedPages;
    });
    // Reached only once the reclaim has committed; a throw above leaves the watermark and the pass
    // counters as they were.
    OnTryReclaimFinished(result);
    return result.reclaimedPages;
}

void Cache::OnTryReclaimFinished(const CacheMapperBase::TryUnmapResult& result)
{
    if (eventTracer != nullptr && eventTracer->IsRecording())
    {
        eventTracer->Trace(std::string("Cache::OnTryReclaimFinished"), result.stopPageId,
                           result.unpinnedPages);
    }
    if (result.reclaimedPages != 0 && logger.IsEnabled(LogLevel::Debug))
    {
        logger.Log(LogLevel::Debug, "Reclaimed evictable pages = ", result.reclaimedPages);
    }
    performance.totalUnpins += result.unpinnedPages;
    unpinnedInPass += result.unpinnedPages;
    // A pass may span several calls, and noPage ends it. If three calls unpin 0, 5 and 0 pages and
    // the last one stops at noPage, the helper is told true, and the sum starts again at 0.
    if (result.stopPageId == PageDescriptor::noPage)
    {
        if (collaborators.resizeHelper != nullptr)
        {
            collaborators.resizeHelper->NotifyUnpinned(unpinnedInPass != 0);
        }
        reclaimWatermark = PageDescriptor::noPage;
        unpinnedInPass = 0;
        return;
    }
    reclaimWatermark = result.stopPageId;
}

void Cache::DropCache()
{
    logger.Log(LogLevel::Notice, "Dropping cache...");
    const std::uint64_t reclaimed = ReclaimPages(
        [this](const TryUnmapHandler& handler) { return pageMap->UnmapAllEvictable(handler); });
    if (reclaimed != 0)
    {
        logger.Log(LogLevel::Info, "Reclaimed evictable pages = ", reclaimed);
    }
    logger.Log(LogLevel::Notice, "Cache dropped.");
}

PruneResult Cache::PruneCache()
{
    logger.Log(LogLevel::Notice, "Pruning cache...");
    SingleOperation& gate = *resizeGate;
    gate.AwaitBegin();
    // Opens the gate again on every way out, exceptions included; otherwise the next resize would
    // wait forever.
    ScopedAction endGate([&gate] { gate.End(); });

    const std::uint64_t pageSize = settings.pageSize;
    const std::uint64_t before = pageStore->GetPageCount();
    ReclaimPages(
        [this](const TryUnmapHandler& handler) { return pageMap->UnmapAllEvictable(handler); });

    const std::uint64_t lastUsed = allocator->GetLastUsedPageId();
    // Page ids start at 0, so a last used id of 499 means 500 pages must stay. An empty allocator
    // answers noPage, which must not be counted as an id.
    const std::uint64_t usedPages = lastUsed == PageDescriptor::noPage ? 0 : lastUsed + 1;
    const std::uint64_t floorPages =
        pageSize > CacheTrimLocal::pruneFloorBytes ? 0 : CacheTrimLocal::pruneFloorBytes / pageSize;
    // With 1 MiB pages the floor is 200, so at least 201 pages stay even when none is used.
    const std::uint64_t minPages = std::max(usedPages, floorPages + 1);
    const std::uint64_t total = GetTotalTarget();
    if (minPages < total)
    {
        const std::uint64_t cut = total - minPages;
        const std::uint64_t reserve = GetReserveSize(minPages);
        const std::uint64_t readCut = SubtractOrZero(readReserveTarget, reserve);
        const std::uint64_t writeCut = SubtractOrZero(writeReserveTarget, reserve);
        // Keeps the unsigned subtraction below from wrapping. The three cuts add up to cut: for
        // 799 with 80 from each reserve, 639 come from the available pages.
        if (cut >= readCut + writeCut)
        {
            const std::uint64_t availableCut = cut - readCut - writeCut;
            // All three pools are checked before the first is touched, so that none is reduced
            // when another cannot give its share. In that case targets and settings stay as they
            // are.
            if (GetAvailableCount(readReserve.get()) >= readCut &&
                GetAvailableCount(writeReserve.get()) >= writeCut &&
                GetAvailableCount(availablePages.get()) >= availableCut)
            {
                readReserve->TryAcquire(readCut, false);
                writeReserve->TryAcquire(writeCut, false);
                availablePages->TryAcquire(availableCut, false);
                readReserveTarget -= readCut;
                writeReserveTarget -= writeCut;
                availablePagesTarget -= availableCut;
                // The configured size never goes below four pages: with 100 MiB pages and none
                // used, minPages is 3 but the size becomes 400 MiB.
                settings.size = std::max(minPages, std::uint64_t{4}) * pageSize;
                settings.pageCount = settings.size / pageSize;
            }
        }
    }
    ContractPageFile();

    const std::uint64_t after = pageStore->GetPageCount();
    // Counts how far the file shrank, not how many pages were unmapped; a file that did not shrink
    // reports 0.
    const std::uint64_t reclaimed = SubtractOrZero(before, after);
    logger.Log(LogLevel::Info, "Pruned cache: reclaimed ", reclaimed, " pages");
    logger.Log(LogLevel::Notice, "Cache pruned to ", FormatDataSize(after * pageSize, false), " (",
               after, " pages).");
    return PruneResult{reclaimed, after, pageSize};
}

// More than a query: on true the page has also lost its block mapping, so call it only when the
// page is really to be taken. A page without a block is true at once.
bool Cache::IsEvictable(std::uint64_t pageId)
{
    if (pagesInUse.Get(pageId))
    {
        return false;
    }
    // The allocator takes the page over; its block must no longer point at it.
    const PageDescriptor page = pageMap->LookupPage(pageId);
    if (page.pageId != PageDescriptor::noPage)
    {
        pageMap->UnmapPages(
            ExtendedObjectId(page.objectId, static_cast<std::int32_t>(page.snapshotId)),
            BlockInterval{page.blockId, page.blockId + 1}, [](const PageDescriptor&) {});
    }
    return true;
}

} // namespace BlockStore
