#pragma once

#include "BlockStore/LogStore/LogStorePerformance.h"

namespace BlockStore {

// The log store's diagnostics.
class LogStoreControl
{
public:
    virtual ~LogStoreControl() = default;

    // A copy of the counters, the operation counts refreshed.
    virtual LogStorePerformance GetPerformance() = 0;
    // Writes the dirty IO statistics to the metadata store.
    virtual void FlushIOStats() = 0;
};

} // namespace BlockStore
