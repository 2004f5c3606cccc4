#pragma once

#include "Actors/ActorRef.h"

#include <cstdint>
#include <functional>

class ConstTuple;

// Served by the metadata store actor: observers register a filter over unboxed keys and receive
// MetaStoreObserver::OnRemoteUpdates for the committed remote updates it accepts.
class MetaStoreObservable
{
public:
    enum class Scope : std::uint8_t
    {
        // Every remote update, as it arrives.
        AllKeys = 0,
        // Only updates of keys the client caches, after their commit, with previous values.
        CachedKeys = 1,
    };

    virtual ~MetaStoreObservable() = default;

    // Returns the registration id; ids start at 1 and are never handed out twice.
    virtual std::uint32_t RegisterObserver(const std::function<bool(const ConstTuple&)>& filter,
                                           ActorRef observer, Scope scope) = 0;

    // Throws InvalidArgumentException "Invalid registration id" for an id not registered.
    virtual void DeregisterObserver(std::uint32_t id) = 0;
};
