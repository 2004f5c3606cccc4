#include "BlockStore/Cache/UpdateRequest.h"

#include "Actors/Actor.h"
#include "Actors/ActorHost.h"
#include "Actors/ResumableActor.h"
#include "Actors/ResumableActorHostBase.h"
#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheAllocatorBase.h"
#include "BlockStore/Cache/CacheMapperBase.h"
#include "BlockStore/Cache/CacheRequestSupport.h"
#include "BlockStore/Cache/CacheStoreBase.h"
#include "BlockStore/Cache/TransactionScope.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "DevSupport/DebugPointManager.h"

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace BlockStore {

namespace UpdateRequestLocal {

std::atomic<std::uint64_t> updateSequence{0};

} // namespace UpdateRequestLocal

using namespace UpdateRequestLocal;

UpdateRequest::UpdateRequest(CacheBase* cache, const UpdateParams& params)
    : cache(cache)
    , objectId(params.objectId)
    , blocks(params.blocks)
    , count(params.blockCount)
    , truncate(params.truncateWrite)
    , pin(params.pin)
    , lockFrontend(params.lockFrontend)
{
    if (count != 0)
    {
        interval.first = static_cast<std::uint32_t>(blocks[0].index);
        interval.end = static_cast<std::uint32_t>(blocks[count - 1].index) + 1;
    }
}

UpdateRequest::~UpdateRequest()
{
    ReturnRequestPages(cache, reservedPages, pinnedPages);
}

UpdateOutcome UpdateRequest::AwaitExecute()
{
    PROFILE_FUNCTION();
    // The id's text is made only for a tracer that records: it costs an allocation a write.
    EventTracer* const tracer = cache->GetEventTracer();
    const bool traced = tracer != nullptr && tracer->IsRecording();
    RequestTrace trace(tracer, updateSequence, "UpdateRequest::AwaitExecute",
                       traced ? objectId.ToString() : std::string(), interval.first, interval.end,
                       static_cast<std::uint32_t>(pin), count == 0 ? 0u : StoredBytesOf(blocks[0]));
    const ExtendedObjectId id(objectId);
    std::optional<AwaitableBlockRangeGuard> frontend;
    if (lockFrontend)
    {
        frontend.emplace(cache->LockFrontend(id, interval));
    }
    ReservePages();

    PageDescriptors pages;
    PageDescriptors newPages;
    PagesInUseGuard guard(cache->GetPagesInUse());
    {
        const std::uint64_t evictedBefore = cache->GetAllocator()->GetEvictedPageCount();
        TransactionScope scope(cache->GetTransactionContext());
        pages = cache->GetPageMap()->GetPages(id, interval);
        guard.Add(pages);
        newPages = cache->AddAllMissingPages(id, &pages, interval, &guard);
        // Every block needs its own page: written into a neighbour's page, a block would later
        // be served as that neighbour. Should pages still be missing, the mapping is rolled back.
        if (pages.size() != count)
        {
            THROW_EXCEPTION(
                InvalidStateException("Cache could not get a page for every block of the write"),
                objectId, interval, pages.size());
        }
        MoveDirtyPagesAside(&pages, &guard);
        // The mapping goes to the bookkeeping database with the records of the written pages,
        // in one commit: a process that dies before it leaves the blocks as they were, and the
        // pages this write took, free or never used before, named by no record. A page taken
        // from another block is the exception: that block's records, still naming it, would
        // then meet this write's data, so its move to this block is made durable first.
        if (cache->GetAllocator()->GetEvictedPageCount() == evictedBefore)
        {
            scope.Hold();
        }
        else
        {
            scope.Commit();
        }
        // The fresh pages came locked: each holds one of the reserved units from now on.
        reservedPages -= std::min<std::uint64_t>(replacements.size(), reservedPages);
    }
    DEBUG_POINT("Cache.UpdateRequest.mappedButNotUpdated");

    const AwaitableBlockRangeGuard backend = cache->LockBackend(id, interval);
    PageDescriptors saved;
    std::exception_ptr error;
    try
    {
        AwaitStoreBlocks(&pages, &saved, &newPages, SavePolicy::OneAtATime);
    }
    catch (...)
    {
        error = std::current_exception();
    }
    // What was written is recorded whatever ended the writing.
    try
    {
        UpdatePagesMetadata(&saved);
    }
    catch (...)
    {
        // Unless its commit went through, nothing of the recording is kept, and the blocks are
        // put back as they were before the write, in one commit that also makes the mapping's
        // held records durable. No record names a fresh page: locked since the mapping, each
        // would stay out of use, unit and all, until the cache is next checked. The other pages
        // the write reached are mapped with records that do not describe their bytes: a page
        // this write added has no size, and a clean page it went over holds the new bytes under
        // the old size and tag, which a read discards only because the tags differ. Both are
        // unmapped: a clean block's data is still below.
        ExecuteSafe([this, &id, &saved, &newPages] {
            if (recorded)
            {
                return;
            }
            TransactionScope scope(cache->GetTransactionContext());
            PageDescriptors fresh;
            for (const Replacement& replacement : replacements)
            {
                fresh.push_back(PageOnlyDescriptor(replacement.fresh));
            }
            FreeUnwrittenFreshPages(fresh);
            PageDescriptors undescribed = newPages;
            for (const PageDescriptor& page : saved)
            {
                if (FindReplacement(page.pageId) == nullptr)
                {
                    undescribed.push_back(page);
                }
            }
            if (!undescribed.empty())
            {
                cache->UnmapUnusedPages(id, undescribed);
            }
            scope.Commit();
        });
        throw;
    }
    if (error)
    {
        Logger& log = cache->GetLogger();
        if (log.IsEnabled(LogLevel::Warning))
        {
            log.Log(LogLevel::Warning, "Unexpected error while writing new data for ", objectId,
                    " [", interval.first, ",", interval.end,
                    ") to the cache file: ", ExceptionToString(error));
        }
        TransactionScope scope(cache->GetTransactionContext());
        if (!newPages.empty())
        {
            cache->UnmapUnusedPages(id, newPages);
        }
        FreeUnwrittenFreshPages(pages);
        scope.Commit();
        std::rethrow_exception(error);
    }
    Logger& log = cache->GetLogger();
    if (log.IsEnabled(LogLevel::Trace))
    {
        log.Log(LogLevel::Trace, "Cache update: ", objectId, "->", "(", interval.first, ", ",
                interval.end, ")");
    }
    UpdateOutcome outcome;
    outcome.values[0] = blocksWritten;
    outcome.values[1] = bytesWritten;
    outcome.values[2] = pinnedPages;
    outcome.values[3] = pinFailedPages;
    outcome.pinned = pinned;
    return outcome;
}

void UpdateRequest::ReservePages()
{
    PROFILE_FUNCTION();
    if (pin)
    {
        reservedPages = cache->TryReservePinnedPages(interval);
        if (reservedPages != 0)
        {
            pinned = true;
            return;
        }
        Logger& log = cache->GetLogger();
        if (log.IsEnabled(LogLevel::Trace))
        {
            log.Log(LogLevel::Trace, "Failed to pin ", interval.Size(), " pages when updating ",
                    objectId);
        }
        pinFailedPages += interval.Size();
    }
    reservedPages = cache->AwaitReserveWritePages(interval);
}

void UpdateRequest::MoveDirtyPagesAside(PageDescriptors* pages, PagesInUseGuard* guard)
{
    CacheMapperBase* pageMap = cache->GetPageMap();
    // Most writes are of one block: its index needs no allocation.
    boost::container::small_vector<std::size_t, 4> dirty;
    for (std::size_t i = 0; i < pages->size(); ++i)
    {
        if (pageMap->IsDirty((*pages)[i].pageId))
        {
            dirty.push_back(i);
        }
    }
    if (dirty.empty())
    {
        return;
    }
    // Locked at once: a fresh page is written and locked by this request, and as an evictable
    // page first it would take a place in the eviction order only to leave it at the lock.
    PageDescriptors fresh = cache->GetAllocator()->NewLocked(dirty.size());
    if (fresh.size() > dirty.size())
    {
        fresh.resize(dirty.size());
    }
    if (fresh.size() < dirty.size())
    {
        // The transaction that the caller rolls back gives the pages taken so far back.
        THROW_EXCEPTION(InvalidStateException("Cache could not get a page for every block of the "
                                              "write"),
                        objectId, interval, fresh.size(), dirty.size());
    }
    guard->Add(fresh);
    replacements.reserve(replacements.size() + dirty.size());
    for (std::size_t k = 0; k < dirty.size(); ++k)
    {
        PageDescriptor& page = (*pages)[dirty[k]];
        replacements.push_back(Replacement{page, fresh[k].pageId});
        page.pageId = fresh[k].pageId;
    }
}

const UpdateRequest::Replacement* UpdateRequest::FindReplacement(std::uint64_t pageId) const
{
    const auto found = std::find_if(
        replacements.begin(), replacements.end(),
        [pageId](const Replacement& replacement) { return replacement.fresh == pageId; });
    return found == replacements.end() ? nullptr : &*found;
}

void UpdateRequest::FreeUnwrittenFreshPages(const PageDescriptors& unrecorded)
{
    PageDescriptors unused;
    for (const PageDescriptor& page : unrecorded)
    {
        if (FindReplacement(page.pageId) != nullptr)
        {
            unused.push_back(PageOnlyDescriptor(page.pageId));
        }
    }
    if (!unused.empty())
    {
        // Never mapped, locked since they were taken: their units go back to the reservation.
        reservedPages += cache->GetAllocator()->Delete(unused);
    }
}

void UpdateRequest::AwaitStoreBlocks(PageDescriptors* pages, PageDescriptors* saved,
                                     PageDescriptors* newPages, SavePolicy policy)
{
    PROFILE_FUNCTION();
    CacheStorePageCheck* check = cache->GetPageStore();
    if (check->checkPagesEnabled)
    {
        const std::lock_guard lock(check->checkedPagesMutex);
        for (const PageDescriptor& page : *pages)
        {
            check->checkedPages.insert(page.pageId);
        }
        for (const PageDescriptor& page : *pages)
        {
            check->checkedPages.erase(page.pageId);
        }
    }
    if (pages->size() != count)
    {
        THROW_EXCEPTION(InvalidStateException("Pages and blocks of the write differ in number"),
                        objectId, pages->size(), count);
    }
    for (std::size_t i = 0; i < count; ++i)
    {
        PageDescriptor& page = (*pages)[i];
        if (page.blockId != static_cast<std::uint32_t>(blocks[i].index))
        {
            THROW_EXCEPTION(InvalidStateException("Page of another block in the write"), objectId,
                            page, blocks[i].index);
        }
        page.storedBytes = StoredBytesOf(blocks[i]);
        page.checksum = BlockTag(blocks[i]);
    }
    if (policy == SavePolicy::OneAtATime)
    {
        SavePages(pages, saved, newPages);
    }
    else
    {
        SavePagesAsync(pages, saved, newPages);
    }
    DEBUG_POINT("Cache.UpdateRequest.updatedInStoreButNotInLMDB");
}

void UpdateRequest::SavePages(PageDescriptors* pages, PageDescriptors* saved,
                              PageDescriptors* newPages)
{
    std::int64_t unwritten = static_cast<std::int64_t>(count);
    cache->AddOutstandingStoreWrites(unwritten);
    ScopedAction settle([this, &unwritten] {
        if (unwritten != 0)
        {
            cache->AddOutstandingStoreWrites(-unwritten);
        }
    });
    CacheStoreControl* store = cache->GetPageStore();
    Actor* context = cache->GetActorContext();
    std::size_t next = 0;
    while (next < count)
    {
        // The pages ahead whose numbers follow each other go as one write: a write each cost a
        // hand-off to the file threads and a wake-up of this fiber per page.
        std::vector<MemRange> ranges{RawRangeOf(next)};
        while (next + ranges.size() < count &&
               (*pages)[ranges.size()].pageId == (*pages)[ranges.size() - 1].pageId + 1)
        {
            ranges.push_back(RawRangeOf(next + ranges.size()));
        }
        const PageRunWrite write = store->SaveRun(pages->front().pageId, ranges);
        if (write.pages == 0 || write.pages > ranges.size())
        {
            THROW_EXCEPTION(InvalidStateException("The page file took no or too many pages"),
                            objectId, static_cast<std::uint64_t>(write.pages));
        }
        bool pageByPage = false;
        try
        {
            context->Await(write.written);
        }
        catch (...)
        {
            if (write.pages == 1)
            {
                throw;
            }
            // A failed run does not say which of its pages landed: written again one at a time,
            // the pages saved are exactly those before the first write that fails, as when
            // every page went alone.
            pageByPage = true;
        }
        for (std::size_t page = 0; page < write.pages; ++page, ++next)
        {
            if (pageByPage)
            {
                context->Await(store->Save(pages->front().pageId, 0, RawRangeOf(next)));
            }
            --unwritten;
            cache->AddOutstandingStoreWrites(-1);
            OnPageSaved(next, pages, saved, newPages);
        }
    }
}

MemRange UpdateRequest::RawRangeOf(std::size_t blockIndex) const
{
    return blocks[blockIndex].buffer.GetRawBuffer().GetMemRange();
}

void UpdateRequest::SavePagesAsync(PageDescriptors* pages, PageDescriptors* saved,
                                   PageDescriptors* newPages)
{
    std::int64_t unwritten = static_cast<std::int64_t>(count);
    cache->AddOutstandingStoreWrites(unwritten);
    ScopedAction settle([this, &unwritten] {
        if (unwritten != 0)
        {
            cache->AddOutstandingStoreWrites(-unwritten);
        }
    });
    std::vector<std::uint64_t> pageIds(count);
    std::vector<MemRange> ranges(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        pageIds[i] = (*pages)[i].pageId;
        ranges[i] = RawRangeOf(i);
    }
    // A write that fails to start counts as that page's failure; the writes started before it
    // still hold pointers into the blocks and are awaited like all the others.
    const std::vector<std::exception_ptr> errors = SavePagesTogether(cache, pageIds, ranges);
    std::exception_ptr firstError;
    const PageDescriptors written = *pages;
    for (std::size_t i = 0; i < count; ++i)
    {
        --unwritten;
        cache->AddOutstandingStoreWrites(-1);
        if (errors[i])
        {
            Logger& log = cache->GetLogger();
            if (log.IsEnabled(LogLevel::Error))
            {
                log.Log(LogLevel::Error, "Failed to save page ", written[i].pageId, " for ",
                        objectId, ": ", ExceptionToString(errors[i]));
            }
            if (!firstError)
            {
                firstError = errors[i];
            }
            continue;
        }
        const auto page = std::find_if(pages->begin(), pages->end(), [&](const PageDescriptor& p) {
            return p.pageId == written[i].pageId;
        });
        std::rotate(pages->begin(), page, page + 1);
        OnPageSaved(i, pages, saved, newPages);
    }
    if (firstError)
    {
        std::rethrow_exception(firstError);
    }
}

void UpdateRequest::OnPageSaved(std::size_t blockIndex, PageDescriptors* pages,
                                PageDescriptors* saved, PageDescriptors* newPages)
{
    const std::uint64_t pageId = pages->front().pageId;
    // Written pages leave the new ones, so a failure unmaps only pages without their data.
    std::erase_if(*newPages,
                  [pageId](const PageDescriptor& added) { return added.pageId == pageId; });
    ++blocksWritten;
    bytesWritten += blocks[blockIndex].buffer.GetSize();
    // Moved, not copied: a copy of a descriptor allocates its checksum again.
    if (saved->empty())
    {
        saved->reserve(count);
    }
    saved->push_back(std::move(pages->front()));
    pages->erase(pages->begin());
}

void UpdateRequest::UpdatePagesMetadata(PageDescriptors* saved)
{
    PROFILE_FUNCTION();
    if (saved->empty())
    {
        return;
    }
    const ExtendedObjectId id(objectId);
    CacheMapperBase* pageMap = cache->GetPageMap();
    CacheAllocatorBase* allocator = cache->GetAllocator();
    TransactionScope scope(cache->GetTransactionContext());
    for (PageDescriptor& page : *saved)
    {
        page.modTime = pageMap->NextModTime();
    }
    // A fresh page takes its block over from the dirty page it replaces (whatever the block is
    // mapped to by now) in the transaction that makes its data current; the page it leaves is
    // freed with it.
    // A write of a few blocks needs no allocation for the pages whose uploads it looks at: its
    // own pages and those their fresh pages replace.
    boost::container::small_vector<std::uint64_t, 8> uploading;
    PageDescriptors inPlace;
    PageDescriptors repin;
    std::uint64_t freedLocked = 0;
    PageDescriptors left;
    for (PageDescriptor& page : *saved)
    {
        uploading.push_back(page.pageId);
        if (FindReplacement(page.pageId) == nullptr)
        {
            // Without a replacement among them, every page is recorded in place: they go as
            // they are instead of as copies.
            if (!replacements.empty())
            {
                inPlace.push_back(page);
            }
            continue;
        }
        left.clear();
        pageMap->ReplaceBlockPage(id, page,
                                  [&left](const PageDescriptor& old) { left.push_back(old); });
        const bool wasPinned = std::any_of(left.begin(), left.end(),
                                           [](const PageDescriptor& old) { return old.pinned; });
        for (const PageDescriptor& old : left)
        {
            uploading.push_back(old.pageId);
        }
        if (!left.empty())
        {
            freedLocked += allocator->Delete(left);
        }
        page.pinned = false;
        if (wasPinned)
        {
            repin.push_back(page);
        }
    }
    const PageDescriptors& recordedInPlace = replacements.empty() ? *saved : inPlace;
    if (!recordedInPlace.empty())
    {
        pageMap->UpdateStoredSize(id, recordedInPlace);
        pageMap->MarkPagesDirty(recordedInPlace);
    }
    if (!repin.empty())
    {
        pageMap->PinPages(repin);
        for (PageDescriptor& page : *saved)
        {
            page.pinned = page.pinned || std::any_of(repin.begin(), repin.end(),
                                                     [&page](const PageDescriptor& pinnedPage) {
                                                         return pinnedPage.pageId == page.pageId;
                                                     });
        }
    }
    CacheBase::FlushingPagesTable& flushing = cache->GetFlushingPages();
    for (const std::uint64_t pageId : uploading)
    {
        const CacheBase::FlushingState state = flushing.Get(pageId);
        if (state == CacheBase::FlushingState::Idle || state == CacheBase::FlushingState::Removed)
        {
            continue;
        }
        // The running upload carries the old data: its completion must not mark the page clean.
        if (truncate)
        {
            flushing.Set(pageId, CacheBase::FlushingState::Removed);
        }
        else if (state == CacheBase::FlushingState::Sent || state == CacheBase::FlushingState::Held)
        {
            flushing.Set(pageId, CacheBase::FlushingState::KeepDirty);
        }
    }
    DEBUG_POINT("Cache.UpdateRequest.recordingWrittenPages");
    const std::uint64_t locked = allocator->Lock(*saved);
    if (pinned)
    {
        pinnedPages += pageMap->PinPages(*saved);
    }
    reservedPages -= std::min(locked, reservedPages);
    scope.Commit();
    recorded = true;
    // A locked page that was left returns its unit; an evictable one counted as available.
    if (freedLocked != 0)
    {
        cache->ReleasePages(freedLocked);
    }
}

UpdateOutcome Cache::AwaitUpdateRequest(const UpdateParams& params)
{
    // The request gives back its unused reservation when it goes, also after a failure.
    UpdateRequest request(this, params);
    return request.AwaitExecute();
}

} // namespace BlockStore
