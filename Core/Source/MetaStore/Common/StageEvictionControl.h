#pragma once

#include "MetaStore/Common/BoxedRange.h"

#include <cstdint>
#include <functional>

// Which evicted ranges an eviction observer wants to hear of.
using StageEvictionFilter = std::function<bool(const BoxedRange&)>;
// Told of one evicted range.
using StageEvictionNotice = std::function<void(const BoxedRange&)>;

// A stage that evicts cached metadata.
class StageEvictionControl
{
public:
    virtual ~StageEvictionControl() = default;

    virtual void SetEvictAll(bool evictAll) = 0;
    virtual void EvictMetadata() = 0;
    // Returns the registration's id.
    virtual std::uint32_t RegisterEvictionObserver(StageEvictionFilter filter,
                                                   StageEvictionNotice notice) = 0;
    virtual void DeregisterEvictionObserver(std::uint32_t id) = 0;
};
