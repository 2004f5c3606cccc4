/*
 * Keeps eviction observers in a vector in registration order and passes an evicted range to those
 * whose filter accepts it.
 */
#include "MetaStore/MetaStoreCache/EvictionObserversManager.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <algorithm>

std::uint32_t EvictionObserversManager::RegisterEvictionObserver(StageEvictionFilter filter,
                                                                 StageEvictionNotice action)
{
    const std::uint32_t id = nextId++;
    observers.push_back(Observer{id, std::move(action), std::move(filter)});
    return id;
}

void EvictionObserversManager::DeregisterEvictionObserver(std::uint32_t id)
{
    const auto found = std::find_if(observers.begin(), observers.end(),
                                    [id](const Observer& observer) { return observer.id == id; });
    if (found == observers.end())
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid registration id"), id);
    }
    observers.erase(found);
}

void EvictionObserversManager::NotifyEvicted(const BoxedRange& range) const
{
    // The vector is walked in place, so a filter or action must not register or deregister
    // observers from here: push_back and erase can invalidate the loop's iterators.
    for (const Observer& observer : observers)
    {
        if (observer.filter(range))
        {
            observer.action(range);
        }
    }
}
