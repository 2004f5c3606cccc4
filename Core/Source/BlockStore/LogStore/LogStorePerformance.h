#pragma once

#include <cstdint>

namespace BlockStore {

// The log store's performance counters (times in microseconds). The layout helpers keep the
// layout counters through their manager context; the log store keeps the rest. Plain integers:
// only the log store actor changes them. The delete counters are left out of the performance
// report.
struct LogStorePerformance
{
    // Descriptor-object reads of the layout read helper and their bytes.
    std::uint64_t totalLayoutReads = 0;
    std::uint64_t totalLayoutBytesRead = 0;
    // Objects serialised for a write by the layout helpers and their header bytes.
    std::uint64_t totalLayoutWrites = 0;
    std::uint64_t totalLayoutBytesWritten = 0;
    // Descriptor look-ups of the read path served by the descriptor cache, and those it missed.
    std::uint64_t totalLayoutHits = 0;
    std::uint64_t totalLayoutMisses = 0;
    // Stored length of every block read that is scheduled.
    std::uint64_t totalBytesRead = 0;
    std::uint64_t totalReads = 0;
    std::uint64_t totalReadTime = 0;
    // Size of every object uploaded.
    std::uint64_t totalBytesWritten = 0;
    std::uint64_t totalWrites = 0;
    std::uint64_t totalWriteTime = 0;
    std::uint64_t totalDeletes = 0;
    std::uint64_t totalDeleteTime = 0;
    std::uint64_t totalWriteActiveTime = 0;
    std::uint64_t totalWritePendingCompletionTime = 0;
    // Refreshed from the operation set on each performance query.
    std::uint64_t scheduledWrites = 0;
    std::uint64_t activeWrites = 0;
    std::uint64_t pendingCompletionWrites = 0;
};

} // namespace BlockStore
