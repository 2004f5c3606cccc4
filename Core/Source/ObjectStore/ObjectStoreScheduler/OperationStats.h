#pragma once

#include "Common/Containers/BandedCounter.h"

#include <cstdint>
#include <vector>

// The counters of one object-request kind (GET, PUT, DELETE, LIST) inside the scheduler. Kept on
// the scheduler's actor by its pipeline, its retry loop and the latency observer; never reset.
struct OperationStats
{
    // The lower limits, in milliseconds, of the request-time histogram's bands.
    static std::vector<std::uint64_t> LatencyLimits()
    {
        return {0, 5, 10, 25, 50, 100, 250, 500, 1000, 2500, 5000, 10000, 25000, 50000, 100000};
    }

    // Attempts of retrying operations running against the store now.
    std::uint64_t activeRequests = 0;
    // Operations inside the pipeline now, retries and waits included.
    std::uint64_t scheduledRequests = 0;
    std::uint64_t succeededRequests = 0;
    // Failed attempts that were retried plus operations that ended with an error.
    std::uint64_t failedRequests = 0;
    std::uint64_t canceledRequests = 0;
    // Microseconds measured at the store (kinds whose throttler has an observer only).
    std::uint64_t totalTime = 0;
    // Request times in milliseconds.
    BandedCounter<std::uint64_t> latencies{LatencyLimits()};
};
