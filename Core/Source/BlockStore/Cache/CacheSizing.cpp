#include "BlockStore/Cache/Cache.h"

// The sizing of the cache and its page pools lives in the cache's reservations.

namespace BlockStore {

void Cache::SetUpAvailablePages()
{
    reservations->SetUpAvailablePages();
}

void Cache::ReleasePages(std::uint64_t count)
{
    reservations->ReleasePages(count);
}

void Cache::AwaitAcquireWithPriority(Semaphore* pool, std::uint64_t count)
{
    reservations->AwaitAcquireWithPriority(pool, count);
}

bool Cache::IsRunningLowOnPages()
{
    return reservations->IsRunningLowOnPages();
}

bool Cache::HasEnoughDiskSpace(std::uint64_t requiredBytes)
{
    return reservations->HasEnoughDiskSpace(requiredBytes);
}

CacheResizeStatus Cache::ExpandCache()
{
    return reservations->ExpandCache();
}

void Cache::GrowPageReservations(std::uint64_t newPageCount)
{
    reservations->GrowPageReservations(newPageCount);
}

void Cache::IncreaseAvailablePages(std::uint64_t count)
{
    reservations->IncreaseAvailablePages(count);
}

bool Cache::AwaitReducePageReserve(const char* name, std::uint64_t reduction, std::uint64_t* target,
                                   Semaphore* pool)
{
    return reservations->AwaitReducePageReserve(name, reduction, target, pool);
}

bool Cache::AwaitReduceAvailablePages(std::uint64_t reduction)
{
    return reservations->AwaitReduceAvailablePages(reduction);
}

bool Cache::ShrinkPageReservations(std::uint64_t newSizeBytes)
{
    return reservations->ShrinkPageReservations(newSizeBytes);
}

CacheResizeStatus Cache::ShrinkCache(std::uint64_t newSizeBytes)
{
    return reservations->ShrinkCache(newSizeBytes);
}

CacheResizeStatus Cache::ApplyConfiguredSize()
{
    return reservations->ApplyConfiguredSize();
}

} // namespace BlockStore
