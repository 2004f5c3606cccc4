#pragma once

#include "ObjectStore/ObjectStoreScheduler/OperationStats.h"

#include <cstdint>
#include <optional>

// A change of one request kind's limits; an empty member leaves that value as it is. The
// strategy values take effect only when both are given.
struct ObjectStoreSchedulerConfig
{
    std::optional<std::uint32_t> maxRequests;
    std::optional<double> increaseAddend;
    std::optional<double> decreaseFactor;
};

// The scheduler's state as the local REST service shows it.
struct ObjectStoreInfo
{
    // The connection state is not lost (an unknown state counts as accessible).
    bool accessible = false;
    // The integer congestion windows and their maxima.
    std::uint32_t getWindow = 0;
    std::uint32_t putWindow = 0;
    std::uint32_t getMaxRequests = 0;
    std::uint32_t putMaxRequests = 0;
    // The latency alert levels, 0 (normal) to 3 (above the high alert).
    std::uint8_t getLatencyLevel = 0;
    std::uint8_t putLatencyLevel = 0;
};

// A snapshot of the scheduler's statistics. In a snapshot, `activeRequests` of the GET and PUT
// records is the number of requests their throttlers have in flight at that moment.
struct ObjectStorePerformance
{
    OperationStats getStats;
    OperationStats putStats;
    OperationStats deleteStats;
    OperationStats listStats;
    std::uint64_t totalGetBytes = 0;
    std::uint64_t totalPutBytes = 0;
    std::uint64_t totalListEntries = 0;
};
