#pragma once

#include <cstdint>
#include <string>

namespace BlockStore {

// The outcome of a cache resize.
enum class CacheResizeStatus : std::uint8_t
{
    ResizeDone = 0,
    Shrinking = 1,
    ShrinkFailed = 2,
    ContractionPending = 3,
    ExpandFailed = 4,
};

// The statistics of the local block cache. The request path keeps the counters; the computed
// values after them are filled only in the copy GetPerformance returns. Field names are the
// keys the local REST service reports them under.
struct CachePerformance
{
    std::uint64_t totalBytesRead = 0;
    std::uint64_t totalBytesHit = 0;
    std::uint64_t totalBytesMissed = 0;
    std::uint64_t totalReads = 0;
    std::uint64_t totalHits = 0;
    std::uint64_t totalMisses = 0;
    std::uint64_t totalReadTime = 0;
    std::uint64_t totalHitTime = 0;
    std::uint64_t totalMissTime = 0;
    std::uint64_t outstandingReads = 0;

    std::uint64_t prefetchBytes = 0;
    std::uint64_t prefetchBytesHit = 0;
    std::uint64_t prefetchBytesMissed = 0;
    std::uint64_t prefetches = 0;
    std::uint64_t prefetchHits = 0;
    std::uint64_t prefetchMisses = 0;
    std::uint64_t prefetchTime = 0;
    std::uint64_t prefetchHitTime = 0;
    std::uint64_t prefetchMissTime = 0;
    std::uint64_t outstandingPrefetches = 0;

    std::uint64_t totalBytesWritten = 0;
    std::uint64_t totalBytesWrittenBackend = 0;
    std::uint64_t totalWrites = 0;
    std::uint64_t totalBackendWrites = 0;
    std::uint64_t failedBackendRequests = 0;
    std::uint64_t invalidateRequests = 0;
    std::uint64_t invalidatedRanges = 0;
    std::uint64_t totalWriteTime = 0;
    std::uint64_t totalBackendWriteTime = 0;
    std::uint64_t totalPins = 0;
    std::uint64_t totalUnpins = 0;
    std::uint64_t totalFailedPins = 0;
    std::uint64_t resizeAttempts = 0;
    std::uint64_t contractions = 0;
    std::uint64_t outstandingWrites = 0;
    std::uint64_t outstandingStoreReads = 0;
    std::uint64_t outstandingStoreWrites = 0;

    std::uint64_t outstandingBackendWrites = 0;
    std::uint64_t backendWritesLimit = 0;
    std::uint64_t outstandingInvalidations = 0;
    std::uint64_t persistedInvalidations = 0;
    std::uint64_t dirtyBytes = 0;
    std::uint64_t cachedBytes = 0;
    std::uint64_t usedPages = 0;
    std::uint64_t initializedPages = 0;
    std::uint64_t pinnedPages = 0;
};

// What the cache reports about itself; all zero or empty while it is not open.
struct CacheInfo
{
    bool opened = false;
    bool backendWritesEnabled = false;
    std::uint64_t pageSize = 0;
    std::uint64_t maxPinnableSize = 0;
    std::uint64_t maxConfiguredSize = 0;
    std::uint64_t readReserveTarget = 0;
    std::uint64_t writeReserveTarget = 0;
    std::uint64_t availablePagesTarget = 0;
    std::uint64_t totalPages = 0;
    std::string cacheId;
};

// The answer of a prune.
struct PruneResult
{
    // Pages cut from the page file.
    std::uint64_t reclaimedPages = 0;
    // The page file's page count afterwards.
    std::uint64_t pageCount = 0;
    std::uint64_t pageSize = 0;
};

} // namespace BlockStore
