#pragma once

#include <cstdint>

namespace BlockStore {

// The memory-cache stage's counters; all start at 0 and are never reset. Byte counts are block
// counts times the filespace block size, not data sizes.
struct MemCachePerformance
{
    // Blocks served from memory.
    std::uint64_t hitBlocks = 0;
    std::uint64_t hitBytes = 0;
    // Blocks fetched from below for reads that are not prefetches.
    std::uint64_t missBlocks = 0;
    std::uint64_t missBytes = 0;
    // Blocks stored into memory.
    std::uint64_t memCachePuts = 0;
    // Blocks fetched from below for prefetch reads.
    std::uint64_t prefetchBlocks = 0;
    std::uint64_t prefetchBytes = 0;
    // Prefetch fetches in flight, and fetch-only ones (gauges).
    std::uint64_t outstandingPrefetches = 0;
    std::uint64_t outstandingPrefetchesFO = 0;
    // Blocks of reads that waited for an overlapping fetch: fetched after the wait, or found in
    // memory after it; then the same for prefetch reads.
    std::uint64_t missAfterLock = 0;
    std::uint64_t hitAfterLock = 0;
    std::uint64_t prefMissAfterLock = 0;
    std::uint64_t prefHitAfterLock = 0;

    friend bool operator==(const MemCachePerformance&, const MemCachePerformance&) = default;
};

} // namespace BlockStore
