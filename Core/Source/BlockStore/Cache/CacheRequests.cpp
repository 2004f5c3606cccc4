#include "BlockStore/Cache/Cache.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

// The request entry points: reads, writes, truncates and flushes.

namespace BlockStore {

BlockVector Cache::Retrieve(GetRequest*)
{
    THROW_EXCEPTION(NotImplementedException());
}

void Cache::Update(PutRequest*)
{
    THROW_EXCEPTION(NotImplementedException());
}

void Cache::Truncate(TruncateRequest*)
{
    THROW_EXCEPTION(NotImplementedException());
}

void Cache::FlushAll()
{
    THROW_EXCEPTION(NotImplementedException());
}

void Cache::Flush(const VecINodeIds&)
{
    THROW_EXCEPTION(NotImplementedException());
}

CacheInfo Cache::GetCacheInfo()
{
    THROW_EXCEPTION(NotImplementedException());
}

RetrieveOutcome Cache::DoRetrieve(const RetrieveParams&)
{
    THROW_EXCEPTION(NotImplementedException());
}

UpdateOutcome Cache::DoUpdate(const UpdateParams&)
{
    THROW_EXCEPTION(NotImplementedException());
}

} // namespace BlockStore
