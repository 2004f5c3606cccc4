#pragma once

#include "Common/Tuple/ConstTuple.h"

#include <cstdint>
#include <functional>
#include <memory>

class ActorRefBase;

// Takes strategies that resolve conflicting updates: each answers for the keys its filter accepts
// and is served by an actor.
class ConflictResolvable
{
public:
    virtual ~ConflictResolvable() = default;

    // Returns the registration's id.
    virtual std::uint32_t
    RegisterResolutionStrategy(const std::function<bool(const ConstTuple&)>& filter,
                               std::shared_ptr<ActorRefBase> strategy) = 0;
    // Removes the registration with the id; an unknown id changes nothing.
    virtual void DeregisterResolutionStrategy(std::uint32_t id) = 0;
};
