/*
 * Hands out the page ids of a cache and takes them back, recording each returned page as a
 * free-page key in a key store. Ids below initializedPageCount have been brought into use, while
 * those from there up to the total are untouched. New pages come from the free list first, then
 * from raising that count, and finally from the eviction strategy, which tracks the pages in use
 * and whether they are locked. Open or OpenForRecovery must restore the count from the stored
 * records before pages are requested.
 */
#include "BlockStore/Cache/CacheAllocator.h"

#include "BlockStore/Cache/AllocatorRecords.h"
#include "BlockStore/Cache/EvictionRecords.h"
#include "BlockStore/Cache/Interfaces/CacheResizeHelper.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Profile/ProfileScope.h"
#include "KeyStore/Common/KeyStore.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

namespace BlockStore {

namespace CacheAllocatorLocal {

using AllocatorRecords::FreePageKey;
using AllocatorRecords::FreePageOf;

bool IsFree(const KeyStore& store, std::uint64_t page)
{
    // The key alone carries the state: MarkFree stores it with an empty value and Unmark deletes
    // it.
    return store.Exists(FreePageKey(page).GetMemRange());
}

void MarkFree(KeyStore& store, std::uint64_t page)
{
    store.Put(FreePageKey(page).GetMemRange(), MemRange());
}

void Unmark(KeyStore& store, std::uint64_t page)
{
    store.Delete(FreePageKey(page).GetMemRange());
}

} // namespace CacheAllocatorLocal

using namespace CacheAllocatorLocal;

CacheAllocator::CacheAllocator(Params params)
    : Logger("DataCache.PageAllocator")
    , version(params.version)
    , eviction(std::move(params.eviction))
    , store(std::move(params.store))
    , context(std::move(params.context))
{
    // The member's own address is registered, so the destructor has to take it out again before
    // the member is gone.
    context->AddListener(&initializedPageCount);
}

CacheAllocator::~CacheAllocator()
{
    context->RemoveListener(&initializedPageCount);
}

void CacheAllocator::SetEvictionFilter(EvictionStrategyBase::EvictionFilter filter)
{
    eviction->SetEvictionFilter(std::move(filter));
}

// Returns the version found in the store, which Upgrade takes to decide how much work is needed.
CacheVersion CacheAllocator::Open(bool reset)
{
    PROFILE_FUNCTION();
    ThrowIfOpened();
    CacheVersion stored = version;
    // A true answer forces a reset, even if the caller asked to keep the content.
    if (AllocatorRecords::ReadOrCreateVersion(*store, stored))
    {
        reset = true;
    }
    // The strategy must be open first, because the count below depends on its last used page.
    eviction->Open(reset);
    initializedPageCount.value = reset ? 0 : CalculateInitializedPageCount();
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Opening CacheAllocator with reset=", reset ? 1 : 0,
            " freePageCount=", GetFreePageCount(), " maxPageCount=", GetTotalPageCount(),
            " initializedPageCount=", initializedPageCount.value);
    }
    // Set last, so an Open that throws leaves the allocator unopened and RecoverFromRecords gets
    // past ThrowIfOpened.
    opened = true;
    return stored;
}

// Tries the normal open and rebuilds from the records if it throws. The returned check captures
// this object and must not be used after the allocator is destroyed.
std::pair<CacheVersion, CachePageCheck> CacheAllocator::OpenForRecovery()
{
    const CacheVersion stored =
        ExecuteGuarded([this] { return Open(false); },
                       [this](std::exception_ptr) { return RecoverFromRecords(); });
    return {stored, [this](const PageDescriptor& page, bool dirty) {
                return CheckRecoveredPage(page, dirty);
            }};
}

CacheVersion CacheAllocator::RecoverFromRecords()
{
    ThrowIfOpened();
    const std::uint64_t total = GetTotalPageCount();
    if (IsEnabled(LogLevel::Warning))
    {
        Log(LogLevel::Warning, "Allocator ReOpen failed. Doing a thorough recovery for ", total,
            " pages.");
    }
    // Pages reported by the strategy are put on the free list unless they are there already. With
    // a total of 100 the valid ids are 0 to 99, so page 100 is ignored.
    eviction->OpenForRecovery(total, [this, total](std::uint64_t page) {
        if (page < total && !IsFree(*store, page))
        {
            MarkFree(*store, page);
        }
    });
    // Has to follow the rebuild, since the free records just added can raise the count.
    initializedPageCount.value = CalculateInitializedPageCount();
    CacheVersion stored = 1;
    AllocatorRecords::ReadOrCreateVersion(*store, stored);
    opened = true;
    return stored;
}

// Accepts a page only if it is not free, the strategy holds it and its lock state fits. A dirty or
// pinned page must not be evictable: with dirty set, expected is false, and an evictable page is
// rejected.
bool CacheAllocator::CheckRecoveredPage(const PageDescriptor& page, bool dirty)
{
    if (IsFree(*store, page.pageId))
    {
        if (IsEnabled(LogLevel::Warning))
        {
            Log(LogLevel::Warning, "Allocator knows page ", page.pageId, " as free");
        }
        return false;
    }
    const bool expected = !dirty && !page.pinned;
    // A page the eviction strategy does not hold is not in use: asked first, so that the miss
    // never passes the store's termination guard.
    const bool inUse = store->Exists(EvictionRecords::PageSequenceKey(page.pageId).GetMemRange());
    if (!inUse || eviction->IsEvictable(page.pageId) != expected)
    {
        if (IsEnabled(LogLevel::Warning))
        {
            Log(LogLevel::Warning, "Locked state ", expected ? 1 : 0, " for page ", page.pageId,
                " disagrees with the allocator");
        }
        return false;
    }
    return true;
}

void CacheAllocator::Close()
{
    PROFILE_FUNCTION();
    // Closing twice, or without a successful open, does nothing.
    if (!opened)
    {
        return;
    }
    eviction->Close();
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info,
            "Closing CacheAllocator with initializedPageCount=", initializedPageCount.value,
            ", maxPageCount=", GetTotalPageCount());
    }
    opened = false;
}

// Takes the new size, not the number of pages to drop: going from 100 to 80 calls Trim(20). An
// equal or larger size changes nothing.
void CacheAllocator::Shrink(std::uint64_t pageCount)
{
    if (!opened)
    {
        THROW_EXCEPTION(InvalidStateException("Cache allocator not opened."));
    }
    const std::uint64_t total = GetTotalPageCount();
    if (pageCount < total)
    {
        Trim(total - pageCount);
    }
}

// Gives up untouched pages first, then free ones from the top. With a total of 100, a count of 90
// and 20 pages to drop, 10 are spare, so pages 89 down to 80 must all be free and the count
// becomes 80.
void CacheAllocator::Trim(std::uint64_t pages)
{
    const std::uint64_t spare = GetTotalPageCount() - initializedPageCount.value;
    if (pages <= spare)
    {
        return;
    }
    const std::uint64_t need = pages - spare;
    std::vector<std::uint64_t> taken;
    {
        auto iterator = store->GetReverseIterator(AllocatorRecords::AllFreePages());
        for (; taken.size() < need && iterator->IsValid(); iterator->MoveNext())
        {
            // The free pages must run down from the top without a gap; a page still in use there
            // shows up as a mismatch and throws.
            const std::uint64_t expected = initializedPageCount.value - 1 - taken.size();
            const std::uint64_t found = FreePageOf(ConstTuple(iterator->GetKey()));
            if (found != expected)
            {
                THROW_EXCEPTION(InvalidStateException("Expected page id is not on the free list"),
                                expected, found);
            }
            taken.push_back(found);
        }
    }
    if (taken.size() < need)
    {
        THROW_EXCEPTION(InvalidStateException("There were not enough pages on the free list"),
                        taken.size(), need);
    }
    // Deleting starts only after all checks have passed and the iterator is gone, so a throw above
    // leaves the free list as it was.
    for (const std::uint64_t page : taken)
    {
        Unmark(*store, page);
    }
    initializedPageCount.value -= need;
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "Free pages removed: ", need);
    }
}

PageDescriptors CacheAllocator::New(std::uint64_t count)
{
    return DoNew(count, false);
}

PageDescriptors CacheAllocator::NewLocked(std::uint64_t count)
{
    return DoNew(count, true);
}

// With a total of 100, a count of 95 and two free pages, a request for 10 takes those two, then
// the untouched pages 95 to 99, and evicts three. The evicted ones come last in the result.
PageDescriptors CacheAllocator::DoNew(std::uint64_t count, bool locked)
{
    PROFILE_FUNCTION();
    const std::uint64_t total = GetTotalPageCount();
    if (count > total)
    {
        THROW_EXCEPTION(InvalidArgumentException("Too many pages requested"), count, total);
    }
    PageDescriptors pages;
    pages.reserve(count);

    // A count of 0 would make the subtraction below wrap round to the largest id.
    if (count > 0 && initializedPageCount.value > 0)
    {
        // The keys are read before they are deleted: the iterator walks the same range.
        auto iterator =
            store->GetIterator(AllocatorRecords::FreePagesUpTo(initializedPageCount.value - 1));
        for (; pages.size() < count && iterator->IsValid(); iterator->MoveNext())
        {
            pages.push_back(PageOnlyDescriptor(FreePageOf(ConstTuple(iterator->GetKey()))));
        }
        iterator.reset();
        for (const PageDescriptor& page : pages)
        {
            Unmark(*store, page.pageId);
        }
    }

    if (pages.size() < count)
    {
        // The resize is only scheduled; this request goes on with the total read at the start.
        if (resizeHelper != nullptr &&
            resizeHelper->CanExpand(initializedPageCount.value, total, nullptr))
        {
            resizeHelper->ScheduleResize(0);
        }
        // Capped at the total, so that whatever is still lacking must come from eviction.
        const std::uint64_t bound =
            std::min(initializedPageCount.value + (count - pages.size()), total);
        for (std::uint64_t page = initializedPageCount.value; page < bound; ++page)
        {
            pages.push_back(PageOnlyDescriptor(page));
        }
        initializedPageCount.value = bound;
    }

    PageDescriptors evicted;
    if (pages.size() < count)
    {
        // Evicted pages are locked or touched rather than added like the others, which the
        // strategy does not hold yet.
        evicted = eviction->EvictPages(count - pages.size());
        evictedPageCount += evicted.size();
        if (locked)
        {
            Lock(evicted);
        }
        else
        {
            Touch(evicted);
        }
    }
    // Added only after the eviction, so a request cannot evict pages it has just obtained.
    for (const PageDescriptor& page : pages)
    {
        if (locked)
        {
            eviction->AddLocked(page.pageId);
        }
        else
        {
            eviction->Add(page.pageId);
        }
    }
    pages.insert(pages.end(), evicted.begin(), evicted.end());
    return pages;
}

void CacheAllocator::Touch(const PageDescriptors& pages)
{
    PROFILE_FUNCTION();
    for (const PageDescriptor& page : pages)
    {
        eviction->Touch(page.pageId);
    }
}

std::uint64_t CacheAllocator::Delete(const PageDescriptors& pages)
{
    PROFILE_FUNCTION();
    std::uint64_t locked = 0;
    for (const PageDescriptor& page : pages)
    {
        // A false answer is counted as a locked page, but the page is put on the free list either
        // way.
        if (!eviction->Delete(page.pageId))
        {
            ++locked;
        }
        MarkFree(*store, page.pageId);
    }
    return locked;
}

std::uint64_t CacheAllocator::Lock(const PageDescriptors& pages)
{
    PROFILE_FUNCTION();
    std::uint64_t changed = 0;
    for (const PageDescriptor& page : pages)
    {
        // Counts only the pages for which the strategy answers true, so the result can be smaller
        // than the list.
        changed += eviction->Lock(page.pageId) ? 1 : 0;
    }
    return changed;
}

void CacheAllocator::Unlock(const PageDescriptors& pages)
{
    for (const PageDescriptor& page : pages)
    {
        eviction->Unlock(page.pageId);
    }
}

std::uint64_t CacheAllocator::GetFreePageCount()
{
    // Includes untouched pages: with a total of 100, 10 locked and 60 evictable, the answer is 30
    // even if the free list holds only 5 records.
    return GetTotalPageCount() -
           (eviction->GetLockedPageCount() + eviction->GetEvictablePageCount());
}

std::uint64_t CacheAllocator::GetLockedPageCount()
{
    return eviction->GetLockedPageCount();
}

std::uint64_t CacheAllocator::GetEvictablePageCount()
{
    return eviction->GetEvictablePageCount();
}

std::uint64_t CacheAllocator::GetInitializedPageCount()
{
    return initializedPageCount.value;
}

void CacheAllocator::Upgrade(CacheVersion storedVersion)
{
    AllocatorRecords::WriteVersion(*store, version);
    // Stores above version 2 need just the new version number.
    if (storedVersion > 2)
    {
        return;
    }
    const std::uint64_t lastUsed = eviction->GetLastUsedPageId();
    if (lastUsed != PageDescriptor::noPage)
    {
        // Older versions left free-page records above the pages in use; they are never-used
        // pages now.
        std::vector<std::uint64_t> above;
        // Walks down from the highest record, so the first page at or below the last used one ends
        // the search. With page 40 last used and 12, 41 and 57 free, 57 and 41 go and 12 stays.
        for (auto iterator = store->GetReverseIterator(AllocatorRecords::AllFreePages());
             iterator->IsValid(); iterator->MoveNext())
        {
            const std::uint64_t page = FreePageOf(ConstTuple(iterator->GetKey()));
            if (page <= lastUsed)
            {
                break;
            }
            above.push_back(page);
        }
        for (const std::uint64_t page : above)
        {
            Unmark(*store, page);
        }
    }
    // The removed records may have set the old count; in that example it falls from 58 to 41,
    // given a large enough total.
    initializedPageCount.value = CalculateInitializedPageCount();
}

std::uint64_t CacheAllocator::GetLastUsedPageId()
{
    return eviction->GetLastUsedPageId();
}

void CacheAllocator::SetResizeHelper(CacheResizeHelper* helper)
{
    // Null is allowed and means that DoNew never asks for a resize.
    resizeHelper = helper;
}

void CacheAllocator::SetPageCountProvider(CachePageCountProvider* provider)
{
    // Must be set before anything that needs the total, such as DoNew. The provider is asked on
    // each use, so the total can change between calls.
    pageCountProvider = provider;
}

void CacheAllocator::ThrowIfOpened() const
{
    if (opened)
    {
        THROW_EXCEPTION(InvalidStateException("The cache allocator is already opened."));
    }
}

std::uint64_t CacheAllocator::GetTotalPageCount() const
{
    return pageCountProvider->GetPageCount();
}

// One more than the highest id that is free or in use, capped at the total. With page 57 free and
// page 40 last used the result is 58, or 50 if the total is 50; with no records at all it is 0.
std::uint64_t CacheAllocator::CalculateInitializedPageCount()
{
    std::uint64_t lastFreePageId = PageDescriptor::noPage;
    std::uint64_t count = 0;
    {
        auto iterator = store->GetReverseIterator(AllocatorRecords::AllFreePages());
        if (iterator->IsValid())
        {
            lastFreePageId = FreePageOf(ConstTuple(iterator->GetKey()));
            count = lastFreePageId + 1;
        }
    }
    const std::uint64_t lastUsedPageId = eviction->GetLastUsedPageId();
    const std::uint64_t total = GetTotalPageCount();
    // All ones (none in use) wraps to 0.
    count = std::min(std::max(lastUsedPageId + 1, count), total);
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Calculated initializedPages=", count,
            " based on lastFreePageId=", lastFreePageId, " and lastUsedPageId=", lastUsedPageId,
            " and total page count ", total);
    }
    return count;
}

} // namespace BlockStore
