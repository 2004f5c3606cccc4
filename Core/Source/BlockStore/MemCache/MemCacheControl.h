#pragma once

#include "BlockStore/MemCache/MemCachePerformance.h"

namespace BlockStore {

// The memory cache's control, served by the file-store actor, which forwards each call to its
// memory-cache stage.
class MemCacheControl
{
public:
    virtual ~MemCacheControl() = default;

    // A copy of the stage's counters.
    virtual MemCachePerformance GetMemCachePerformance() = 0;
    // Starts (with the configured size) or stops the memory cache.
    virtual void SetMemCacheEnabled(bool enabled) = 0;
};

} // namespace BlockStore
