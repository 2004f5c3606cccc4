/*
 * Records accesses in a bounded LRU and hands out its front entries, removing them as it goes.
 * Touch feeds the LRU, and both take methods drain it through Take, which widens single keys to
 * their registered ranges where bounds are given.
 */
#include "MetaStore/MetaStoreCache/LruAccessTimeCache.h"

#include <algorithm>

LruAccessTimeCache::LruAccessTimeCache(std::uint64_t capacity, std::uint8_t sharePercent,
                                       const RangeBoundingHierarchy* bounds)
    : bounds(bounds)
    , sharePercent(sharePercent)
    , lru(std::make_unique<RangeLru>(capacity))
{}

void LruAccessTimeCache::Touch(const BoxedRange& range)
{
    if (range.IsSingleKey())
    {
        lru->TouchKey(range);
    }
    else
    {
        lru->TouchRange(range);
    }
}

bool LruAccessTimeCache::IsRecentlyUsed(const BoxedRange& range) const
{
    return lru->IsRecentlyUsed(range);
}

std::vector<BoxedRange> LruAccessTimeCache::TakeRecentlyUsed()
{
    return Take(sharePercent);
}

std::vector<BoxedRange> LruAccessTimeCache::TakeAllRecentlyUsed()
{
    return Take(100);
}

std::vector<BoxedRange> LruAccessTimeCache::Take(std::uint64_t percent)
{
    std::vector<BoxedRange> taken;
    if (lru->IsEmpty())
    {
        return taken;
    }
    const std::uint64_t capacity = lru->GetCapacity();
    // Integer division rounds down: a capacity of 50 at 1 percent gives 0 and is raised to 1,
    // while 1000 at 5 percent gives 50.
    const std::uint64_t limit =
        percent >= 100 ? capacity : std::max<std::uint64_t>(1, capacity * percent / 100);
    while (taken.size() < limit && !lru->IsEmpty())
    {
        if (bounds != nullptr && lru->Front().IsSingleKey())
        {
            // A key read inside a registered range stands for the whole range, which is what the
            // registry can re-time; the range then sits at the front.
            const BoxedRange bounding = bounds->GetBoundingRange(lru->Front());
            // An empty begin key means that no registered range bounds this key, which is then
            // taken as it is.
            if (!bounding.begin.GetBoxedKey().IsEmpty())
            {
                Touch(bounding);
            }
        }
        taken.push_back(lru->Front());
        lru->PopFront();
    }
    return taken;
}

void LruAccessTimeCache::Clear()
{
    lru->Clear();
}
