#pragma once

#include "Common/BasicTypes/Version.h"

#include <cstdint>

// The synchroniser's figures (times in µs) and the version up to which the store is
// synchronised.
struct MetaStoreSynchronizerPerformanceInfo
{
    std::uint64_t totalPushes = 0;
    std::uint64_t totalPushTime = 0;
    std::uint64_t totalPushedKeys = 0;
    std::uint64_t totalPulls = 0;
    std::uint64_t totalPullTime = 0;
    std::uint64_t totalPulledKeys = 0;
    std::uint64_t totalLocalUpdates = 0;
    std::uint64_t totalRemoteUpdates = 0;
    std::uint64_t totalLocalUpdateKeys = 0;
    std::uint64_t totalRemoteUpdateKeys = 0;
    std::uint64_t totoalFetchDataKeys = 0;
    std::uint64_t totalFetchDataSize = 0;
    std::uint8_t currentFetchDataPercentage = 0;
    Version syncTime;
};

// A stage that reports the synchroniser's figures.
class MetaStoreSynchronizerPerformance
{
public:
    virtual ~MetaStoreSynchronizerPerformance() = default;

    virtual MetaStoreSynchronizerPerformanceInfo GetPerformance() = 0;
};
