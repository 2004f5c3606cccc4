#pragma once

#include <cstdint>

namespace BlockStore {

// The read-ahead statistics of a file store, returned by value. All zeros while prefetching is
// off. "Active" sums run over the prefetchers in use, "total" ones add the retired ones.
struct PrefetcherPerformance
{
    std::uint64_t activeProductivePrefetches = 0;
    std::uint64_t activeProductiveBytes = 0;
    std::uint64_t activeUnproductivePrefetches = 0;
    std::uint64_t activeUnproductiveBytes = 0;
    std::uint64_t activeTotalBytes = 0;
    std::uint64_t activeTotalPrefetches = 0;
    std::uint64_t totalProductivePrefetches = 0;
    std::uint64_t totalProductiveBytes = 0;
    std::uint64_t totalUnproductivePrefetches = 0;
    std::uint64_t totalUnproductiveBytes = 0;
    std::uint64_t totalPrefetchBytes = 0;
    std::uint64_t totalPrefetches = 0;
    // Bytes that client reads had to fetch from below the block cache.
    std::uint64_t totalCacheMissBytes = 0;
    std::uint32_t streams = 0;
    // Prefetch reads in flight: into the data cache, into the memory cache, overlapping a
    // data-cache stream, and the rest (the ones the limit counts).
    std::uint32_t outstandingIos = 0;
    std::uint32_t outstandingMemPrefetches = 0;
    std::uint32_t outstandingOverlapPrefetches = 0;
    std::uint32_t outstandingPrefetches = 0;
    // Client blocks offered to the prefetchers.
    std::uint64_t totalReads = 0;
    // Finished prefetch reads that fetched at least one block from below.
    std::uint64_t totalPrefetchIos = 0;
    std::uint64_t directoryHits = 0;
    std::uint64_t objectHits = 0;
    std::uint64_t hits = 0;
    std::uint32_t prefetchers = 0;
    // The limit of outstanding prefetch reads.
    std::uint32_t maxIos = 0;

    friend bool operator==(const PrefetcherPerformance&, const PrefetcherPerformance&) = default;
};

} // namespace BlockStore
