/*
 * Requests pay for pages in units before they touch pages: a reservation takes units from the
 * semaphores availablePages, readReserve and writeReserve, and the adding methods then allocate
 * pages and map them to blocks. A reservation that fails gives its partial units back through
 * ReleasePages. When units run short, the updater is asked to schedule updates; a read then gives
 * up, while a write may wait on writeReserve. Shrinking works on the same page store:
 * ContinueContraction runs ContractPageFile inside resizeGate and keeps the outcome in
 * lastResizeStatus.
 */
#include "Actors/Semaphore.h"
#include "Actors/SingleOperation.h"
#include "BlockStore/Cache/BackendFaultTracker.h"
#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheAllocatorBase.h"
#include "BlockStore/Cache/CacheMapperBase.h"
#include "BlockStore/Cache/CacheStoreBase.h"
#include "BlockStore/Cache/Interfaces/CacheResizeHelper.h"
#include "BlockStore/Cache/Interfaces/CacheUpdaterBase.h"
#include "BlockStore/Cache/TransactionScope.h"
#include "BlockStore/Cache/UseRecordingTransaction.h"
#include "BlockStore/Common/Block.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/InvalidConfigException.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Utils/StringUtils.h"
#include "ConfigManager/FormatDataSize.h"
#include "Metadata/FileMetadataOperation.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include <algorithm>
#include <string>

// Page services of the request path: reserving, adding and freeing pages, checksums, and the
// contraction of the page file.

namespace BlockStore {

std::uint64_t Cache::CalculateRequiredPages(const BlockInterval& interval)
{
    // The end is exclusive, so blocks 5 to 8 need 3 pages and an empty interval needs 0. An end
    // below first, such as 5 to 3, counts as 4294967296 pages instead of wrapping round in the
    // subtraction, so the size check below meets a huge request.
    const std::uint64_t count =
        interval.end >= interval.first ? interval.end - interval.first : std::uint64_t{1} << 32;
    if (count > pageStore->GetPageCount())
    {
        THROW_EXCEPTION(InvalidArgumentException("The request is too big to fit in the cache."),
                        interval);
    }
    return count;
}

// Never waits. The result is either the full page count or 0, and 0 stands for an empty interval
// as well as for a failed reservation.
std::uint64_t Cache::TryReserveReadPages(const BlockInterval& interval)
{
    const std::uint64_t count = CalculateRequiredPages(interval);
    if (count == 0)
    {
        return 0;
    }
    RequirePools();
    // May take fewer units than asked; the shortfall is handled next.
    const std::uint64_t got = availablePages->TryAcquire(count, true);
    // The reserve must supply the whole shortfall or nothing: for 8 pages with 5 units taken here,
    // it has to give 3. When got already equals count, the reserve is left untouched.
    if (got == count || readReserve->TryAcquire(count - got, false) == count - got)
    {
        return count;
    }
    // A failed attempt must not keep its partial units, or they would be lost to other requests.
    ReleasePages(got);
    if ((updater && updater->AreBackendWritesEnabled()))
    {
        updater->ScheduleUpdates(true);
    }
    return 0;
}

std::uint64_t Cache::TryReservePinnedPages(const BlockInterval& interval)
{
    const std::uint64_t count = CalculateRequiredPages(interval);
    if (count == 0)
    {
        return 0;
    }
    RequirePools();
    // All or nothing from the common pool alone: pinned pages never draw on the read or write
    // reserve, and there is no partial amount to hand back.
    return availablePages->TryAcquire(count, false) == count ? count : 0;
}

// Unlike the read variant, this one keeps its partial units and suspends until the write reserve
// covers the rest. It returns the full count, 0 for an empty interval, or throws with the partial
// units given back.
std::uint64_t Cache::AwaitReserveWritePages(const BlockInterval& interval)
{
    const std::uint64_t count = CalculateRequiredPages(interval);
    if (count == 0)
    {
        return 0;
    }
    RequirePools();
    const std::uint64_t got = availablePages->TryAcquire(count, true);
    if (got == count || writeReserve->TryAcquire(count - got, false) == count - got)
    {
        return count;
    }
    try
    {
        if ((updater && updater->IsBackendAccessible()) &&
            (updater && updater->AreBackendWritesEnabled()))
        {
            // Uploads that keep failing on a full disk free no page: waiting would not end.
            updater->CheckWritesMayWait();
            // Scheduled before the wait below, because written-back pages are what can refill the
            // reserve.
            updater->ScheduleUpdates(true);
        }
        else if (pageStore->GetCapacity() >= GetConfiguredPageBytes())
        {
            // Reached when no updates can run and the page file already has its configured size,
            // so neither would bring new units. An inaccessible backend gets its own exception
            // first; the offline error remains for a backend that is accessible but has writes
            // disabled. A file still below its configured size skips this branch and waits for
            // growth.
            CheckBackendAccessible();
            THROW_EXCEPTION(ObjectStoreException("Offline mode - cache full!", true));
        }
        writeReserve->AwaitAcquire(count - got);
    }
    catch (...)
    {
        // Covers every failure after the first acquire: the refusals above as well as a rejected
        // wait.
        ReleasePages(got);
        throw;
    }
    return count;
}

void Cache::FailWaitingWrites(const BackendFaultTracker& faults)
{
    // A shrink waiting on the write reserve fails as well; it is retried like any failed shrink.
    if (writeReserve)
    {
        faults.RejectWaiting(*writeReserve);
    }
}

bool Cache::AreWritesWaitingForPages() const
{
    // Writers that wait while growth is awaited are not reported.
    return writeReserve && writeReserve->HasWaiters() && !IsGrowthAwaited();
}

PageDescriptors Cache::AddMissingPages(const ExtendedObjectId& id, PageDescriptors* existing,
                                       const BlockInterval& interval, PagesInUseGuard* guard)
{
    return DoAddMissingPages(id, existing, interval, guard, false);
}

PageDescriptors Cache::AddAllMissingPages(const ExtendedObjectId& id, PageDescriptors* existing,
                                          const BlockInterval& interval, PagesInUseGuard* guard)
{
    return DoAddMissingPages(id, existing, interval, guard, true);
}

PageDescriptors Cache::DoAddMissingPages(const ExtendedObjectId& id, PageDescriptors* existing,
                                         const BlockInterval& interval, PagesInUseGuard* guard,
                                         bool requireAll)
{
    const std::uint64_t size = interval.Size();
    // Counting by size relies on existing holding only pages of this interval, at most one per
    // block. The walk further down also needs them sorted by block id.
    const std::uint64_t missing = SubtractOrZero(size, existing->size());
    if (missing == 0)
    {
        return {};
    }
    PageDescriptors added = allocator->New(missing);
    if (added.size() > missing)
    {
        added.resize(missing);
    }
    if (requireAll && added.size() < missing)
    {
        // Nothing has been mapped or inserted into existing yet, so deleting the allocated pages
        // undoes the attempt completely.
        const std::uint64_t got = added.size();
        if (!added.empty())
        {
            allocator->Delete(added);
        }
        THROW_EXCEPTION(InvalidStateException("Not enough cache pages for the blocks of " +
                                              id.ToString() + ": got " + std::to_string(got) +
                                              " of " + std::to_string(missing) + "."));
    }

    // Each new page takes the block id of a block without a page, lowest first, so a short
    // allocation leaves the highest blocks without one rather than pairing pages and blocks by
    // position.
    auto nextAdded = added.begin();
    auto position = existing->begin();
    // For blocks 10 to 14 with a page for 11, three pages are missing. If the allocator gives two,
    // they go to 10 and 12, and 13 stays without a page.
    for (std::uint32_t block = interval.first; block < interval.end && nextAdded != added.end();
         ++block)
    {
        while (position != existing->end() && position->blockId < block)
        {
            ++position;
        }
        if (position != existing->end() && position->blockId == block)
        {
            continue;
        }
        nextAdded->objectId = id.fileId;
        nextAdded->snapshotId = static_cast<std::uint32_t>(id.snapshotId);
        nextAdded->blockId = block;
        // Inserting invalidates iterators into existing, so the walk goes on from the returned
        // one, stepping past the new page. This also keeps existing sorted.
        position = existing->insert(position, *nextAdded);
        ++position;
        ++nextAdded;
    }
    added.erase(nextAdded, added.end());
    // The guard takes the pages before they are mapped, so it already covers them if mapping
    // throws.
    guard->Add(added);
    pageMap->MapPages(id, added);
    return added;
}

void Cache::RecordPageUse(const PageDescriptors& pages)
{
    if (useRecords != nullptr && useRecords->Record(pages))
    {
        // Nothing else to change: the transaction's begin touches what waits.
        TransactionScope scope(transaction.get());
        scope.Commit();
    }
}

void Cache::UnmapUnusedPages(const ExtendedObjectId& id, PageDescriptors& pages)
{
    for (const PageDescriptor& page : pages)
    {
        // Each page is unmapped as an interval of one block, for example 7 to 8, so blocks lying
        // between the given pages keep their mapping.
        pageMap->UnmapPages(id, BlockInterval{page.blockId, page.blockId + 1},
                            [this](const PageDescriptor& unmapped) {
                                // An evictable page (every page a request added is one) counts
                                // as available already and its unit is still the request's,
                                // given back with its reservation: only a locked page's unit
                                // returns here.
                                ReleasePages(allocator->Delete(PageDescriptors{unmapped}));
                            });
    }
}

bool Cache::VerifyChecksum(const std::string& checksum, const Block& block)
{
    std::string tag;
    try
    {
        const AuxData entries = block.GetAuxData();
        if (const auto found = entries.find("tag"); found != entries.end())
        {
            tag = found->second;
        }
        // A metadata entry that does not parse damages the area as much as one that is cut.
        FileMetadataOperation operation;
        // The parsed operation is discarded; the call is here for the exception it throws on a
        // damaged entry.
        Block::GetMetadataOperation(entries, operation);
    }
    catch (const std::exception& error)
    {
        // A damaged aux area must not fail every read of the block: the page counts as
        // mismatching, so the block is fetched again or its upload discards the page.
        logger.Log(LogLevel::Error, "Checksum mismatch. Damaged aux area of block ", block.index,
                   ": ", error.what());
        return false;
    }
    if (tag.size() == checksum.size() && tag == checksum)
    {
        return true;
    }
    logger.Log(LogLevel::Error, "Checksum mismatch. Expected= ", ToHexString(tag),
               ", actual= ", ToHexString(checksum));
    return false;
}

void Cache::AwaitHeldLayout(const FileId& id)
{
    if (updater)
    {
        updater->AwaitHeldLayout(id);
    }
}

std::uint64_t Cache::GetParkedGeneration(const FileId& id)
{
    // Generation 0 is also the answer when there is no updater.
    return updater ? updater->GetParkedGeneration(id) : 0;
}

void Cache::OnHeldLayoutCommitted(const FileId& id, std::uint64_t generation)
{
    if (updater)
    {
        updater->OnHeldLayoutCommitted(id, generation);
    }
}

void Cache::CheckBackendAccessible() const
{
    // A missing updater counts as an inaccessible backend.
    if (!(updater && updater->IsBackendAccessible()))
    {
        THROW_EXCEPTION(ObjectStoreInaccessibleException());
    }
}

void Cache::CheckShrink()
{
    if (priorityPool == nullptr || priorityPool != availablePages.get() || pagesOwed == 0)
    {
        return;
    }
    const std::uint64_t pinned = pageMap->GetPinnedPageCount();
    // With a target of 100, 80 pinned pages and 30 pages owed, 110 exceeds 100, so waiting could
    // not succeed and the waiters are rejected.
    if (availablePagesTarget < pinned + pagesOwed)
    {
        logger.Log(LogLevel::Warning, "Cannot shrink cache due to ", pinned, " pinned pages.");
        availablePages->RejectWaiting(
            InvalidConfigException("Cannot shrink cache due to pinned pages"));
    }
}

void Cache::ContinueContraction()
{
    SingleOperation& gate = *resizeGate;
    // A resize that is already running is left to finish; this call returns without waiting for
    // it.
    if (gate.IsRunning())
    {
        return;
    }
    gate.AwaitBegin();
    // Ends the gate on every way out, including an exception from the contraction, which would
    // otherwise block later resizes.
    ScopedAction endGate([&gate] { gate.End(); });
    const CacheResizeStatus status = ContractPageFile();
    // Only a pending contraction is updated, so another recorded result is not overwritten.
    if (lastResizeStatus == CacheResizeStatus::ContractionPending)
    {
        lastResizeStatus = status;
    }
}

CacheResizeStatus Cache::ContractPageFile()
{
    const std::uint64_t target = settings.pageCount;
    const std::uint64_t current = pageStore->GetPageCount();
    if (target >= current)
    {
        return CacheResizeStatus::ResizeDone;
    }
    ++performance.contractions;
    const std::uint64_t excess = current - target;
    const std::uint64_t lastUsed = allocator->GetLastUsedPageId();
    // Only the free tail of the file can be cut directly. With 100 pages and last used id 79, 20
    // are free at the top; with no page in use, all 100 are.
    const std::uint64_t freeAtTop =
        lastUsed == PageDescriptor::noPage ? current : SubtractOrZero(current, lastUsed + 1);
    std::uint64_t trimmed = std::min(excess, freeAtTop);
    if (excess > trimmed)
    {
        // Going from 100 pages to 60 with 20 free at the top leaves 20 to reclaim. If only 15 are
        // reclaimed, 35 are trimmed and the contraction stays pending.
        trimmed += TryReclaimPages(excess - trimmed);
    }
    if (trimmed > 0)
    {
        TrimCache(trimmed);
        pageStore->Flush();
    }
    // Judged by the store's actual page count, so a partial trim is reported as pending and can be
    // continued later.
    if (pageStore->GetPageCount() > target)
    {
        return CacheResizeStatus::ContractionPending;
    }
    logger.Log(LogLevel::Info, "Cache contracted to its configured size of ",
               FormatDataSize(pageStore->GetCapacity(), false));
    return CacheResizeStatus::ResizeDone;
}

} // namespace BlockStore
