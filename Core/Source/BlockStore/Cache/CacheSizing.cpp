#include "BlockStore/Cache/Cache.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

// Sizing of the cache and its three page pools.

namespace BlockStore {

void Cache::SetUpAvailablePages()
{
    THROW_EXCEPTION(NotImplementedException());
}

void Cache::ReleasePages(std::uint64_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

void Cache::AwaitAcquireWithPriority(Semaphore*, std::uint64_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

bool Cache::IsRunningLowOnPages()
{
    THROW_EXCEPTION(NotImplementedException());
}

bool Cache::HasEnoughDiskSpace(std::uint64_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

CacheResizeStatus Cache::ExpandCache()
{
    THROW_EXCEPTION(NotImplementedException());
}

void Cache::GrowPageReservations(std::uint64_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

void Cache::IncreaseAvailablePages(std::uint64_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

bool Cache::AwaitReducePageReserve(const char*, std::uint64_t, std::uint64_t*, Semaphore*)
{
    THROW_EXCEPTION(NotImplementedException());
}

bool Cache::AwaitReduceAvailablePages(std::uint64_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

bool Cache::ShrinkPageReservations(std::uint64_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

CacheResizeStatus Cache::ShrinkCache(std::uint64_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

CacheResizeStatus Cache::ApplyConfiguredSize()
{
    THROW_EXCEPTION(NotImplementedException());
}

} // namespace BlockStore
