#include "BlockStore/Cache/Cache.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

// Opening, closing, recovery and upgrade of the cache.

namespace BlockStore {

bool Cache::Open(CacheSettings, CacheCollaborators, bool)
{
    THROW_EXCEPTION(NotImplementedException());
}

void Cache::Close()
{
    THROW_EXCEPTION(NotImplementedException());
}

Cache::OpenResult Cache::DoOpen(bool)
{
    THROW_EXCEPTION(NotImplementedException());
}

void Cache::DoClose()
{
    THROW_EXCEPTION(NotImplementedException());
}

bool Cache::Recover()
{
    THROW_EXCEPTION(NotImplementedException());
}

bool Cache::ShouldUpgrade(CacheVersion, CacheVersion)
{
    THROW_EXCEPTION(NotImplementedException());
}

bool Cache::Upgrade(CacheUpgradeHelper*)
{
    THROW_EXCEPTION(NotImplementedException());
}

void Cache::PopulateLocalMetadata()
{
    THROW_EXCEPTION(NotImplementedException());
}

std::string Cache::GetCacheId()
{
    THROW_EXCEPTION(NotImplementedException());
}

} // namespace BlockStore
