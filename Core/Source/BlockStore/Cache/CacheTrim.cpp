#include "BlockStore/Cache/Cache.h"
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

bool Cache::IsEvictable(std::uint64_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

} // namespace BlockStore
