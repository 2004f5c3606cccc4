#pragma once

#include "MetaStore/Common/BoxedRange.h"
#include "MetaStore/Common/StageEvictionControl.h"

#include <cstdint>
#include <vector>

// The observers that want to hear which cached key ranges the evictor removed, so that holders of
// their own copies of metadata can drop them. Ids start at 1 and are never reused; observers are
// told in registration order. Used on the actor that hosts the cache only: no locks.
class EvictionObserversManager
{
public:
    // Returns the new registration's id.
    std::uint32_t RegisterEvictionObserver(StageEvictionFilter filter, StageEvictionNotice action);

    // Throws InvalidArgumentException "Invalid registration id" (the id attached) for an id not
    // registered; nothing changes then.
    void DeregisterEvictionObserver(std::uint32_t id);

    // Calls, in registration order, the action of every observer whose filter accepts the range.
    // An exception of a filter or action propagates and the later observers are not told.
    // An empty filter or action throws std::bad_function_call.
    void NotifyEvicted(const BoxedRange& range) const;

private:
    struct Observer
    {
        std::uint32_t id;
        StageEvictionNotice action;
        StageEvictionFilter filter;
    };

    std::uint32_t nextId = 1;
    std::vector<Observer> observers;
};
