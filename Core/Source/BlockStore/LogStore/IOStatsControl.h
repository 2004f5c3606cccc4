#pragma once

#include "ObjectLayout/IOStats.h"

namespace BlockStore {

// The filespace's IO statistics as the log store keeps them.
class IOStatsControl
{
public:
    virtual ~IOStatsControl() = default;

    // Flushes this node's counters, then sums every node's stored counters.
    virtual IOStats GetIOStats() = 0;
    // Flushes this node's counters and schedules the next periodic flush.
    virtual void PeriodicIOStatsFlush() = 0;
};

} // namespace BlockStore
