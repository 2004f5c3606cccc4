#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheMapperBase.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

// Trimming, reclaiming, pruning and dropping pages.

namespace BlockStore {

void Cache::TrimCache(std::uint64_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

std::uint64_t Cache::TryReclaimPages(std::uint64_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

void Cache::OnTryReclaimFinished(const CacheMapperBase::TryUnmapResult&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void Cache::DropCache()
{
    THROW_EXCEPTION(NotImplementedException());
}

PruneResult Cache::PruneCache()
{
    THROW_EXCEPTION(NotImplementedException());
}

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
