#include "BlockStore/Cache/CacheAdapter.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

// Bodies that have not landed yet; each owner deletes its lines when its own file defines them.

namespace BlockStore {

#define ZT_CACHE_ADAPTER_PENDING THROW_EXCEPTION(NotImplementedException())

// invalidations
void CacheAdapter::Invalidate(const FileId&, BlockInterval, bool)
{
    ZT_CACHE_ADAPTER_PENDING;
}
void CacheAdapter::AwaitInvalidations()
{
    ZT_CACHE_ADAPTER_PENDING;
}
void CacheAdapter::AwaitFileInvalidations(const VecINodeIds&)
{
    ZT_CACHE_ADAPTER_PENDING;
}
std::list<BlockInterval> CacheAdapter::GetInvalidationIntervals(const INodeId&)
{
    ZT_CACHE_ADAPTER_PENDING;
}
void CacheAdapter::ProcessInvalidations()
{
    ZT_CACHE_ADAPTER_PENDING;
}
void CacheAdapter::ScheduleInvalidationProcessing(std::uint64_t)
{
    ZT_CACHE_ADAPTER_PENDING;
}

} // namespace BlockStore
