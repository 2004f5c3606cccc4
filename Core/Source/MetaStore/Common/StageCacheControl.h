#pragma once

#include "MetaStore/Common/BoxedRange.h"

#include <cstdint>

// A stage that controls the local metadata cache (or passes the control on to it).
class StageCacheControl
{
public:
    virtual ~StageCacheControl() = default;

    // Stops (true) or resumes (false) fetching from the hub.
    virtual void SetOfflineMode(bool offline) = 0;
    virtual void SetEvictorEnabled(bool enabled) = 0;
    // Evicts every cached range.
    virtual void DropCache() = 0;
    virtual std::uint64_t GetPinnedRangesCount() const = 0;
    // Fetches the range from the hub now.
    virtual void FetchRange(const BoxedRange& range) = 0;
};
