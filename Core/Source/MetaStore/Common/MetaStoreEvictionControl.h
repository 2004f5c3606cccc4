#pragma once

#include "KeyStore/Common/TupleRange.h"

#include <cstdint>
#include <functional>
#include <memory>

class ActorRefBase;

// Controls the eviction of cached metadata in the store users' terms.
class MetaStoreEvictionControl
{
public:
    virtual ~MetaStoreEvictionControl() = default;

    // Makes every eviction evict all it may (true) or only what the limits ask for (false).
    virtual void SetEvictAll(bool evictAll) = 0;
    // Runs one eviction step.
    virtual void EvictMetadata() = 0;
    // Tells the observer actor (offering MetaStoreEvictionObserver) of every evicted range that
    // the filter accepts; returns the registration's id (0: nothing was registered).
    virtual std::uint32_t
    RegisterEvictionObserver(const std::function<bool(const TupleRange&)>& filter,
                             std::shared_ptr<ActorRefBase> observer) = 0;
    virtual void DeregisterEvictionObserver(std::uint32_t id) = 0;
};
