#pragma once

#include <cstdint>

// The metadata cache's figures: fetches and prefetches with their failures and times (µs), the
// data sets and keys they applied, hits, then the evictor's figures (eviction time in ms, sizes
// in bytes), and how many more ranges may be pinned.
struct MetaStoreCachePerformanceInfo
{
    std::uint64_t totalCacheFetches = 0;
    std::uint64_t totalFailedCacheFetches = 0;
    std::uint64_t totalCacheFetchTime = 0;
    std::uint64_t totalCachePrefetches = 0;
    std::uint64_t totalFailedCachePrefetches = 0;
    std::uint64_t totalCachePrefetchTime = 0;
    std::uint64_t totalCacheFetchedRanges = 0;
    std::uint64_t totalCachePrefetchedRanges = 0;
    std::uint64_t totalCacheFetchedRangesTime = 0;
    std::uint64_t totalCachePrefetchedRangesTime = 0;
    std::uint64_t totalCacheFetchedKeys = 0;
    std::uint64_t totalCachePrefetchedKeys = 0;
    std::uint64_t totalCacheHits = 0;
    std::uint64_t totalEvictedRanges = 0;
    std::uint64_t totalEvictedKeys = 0;
    std::uint64_t totalEvictionTime = 0;
    std::uint64_t totalStaleMetaEvictions = 0;
    std::uint64_t maxCacheSize = 0;
    std::uint64_t currentCacheSize = 0;
    std::uint64_t cacheTime = 0;
    std::uint64_t pinnedRangesCount = 0;
    std::uint64_t totalRangesCount = 0;
    std::uint64_t pinnedRangesLimit = 0;
};

// A stage that reports the metadata cache's figures.
class MetaStoreCachePerformance
{
public:
    virtual ~MetaStoreCachePerformance() = default;

    virtual MetaStoreCachePerformanceInfo GetPerformance() = 0;
};
