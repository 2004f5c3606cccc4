#pragma once

#include "Actors/ActorRef.h"
#include "Actors/EventHandlerBase.h"
#include "Actors/ExternalQuery.h"

#include <memory>

// Forwards each event to an actor as a call of one operation of the actor's interface, sent at
// priority 0 without waiting for it (the result and any error are dropped). The actor is held
// weakly: once it is gone, events are dropped. Two handlers are equal when they name the same
// actor (or both none) and the same operation, so an actor can deregister with a new handler
// built like the one it registered.
template <typename Interface, typename... Args>
class ActorEventHandler final : public EventHandlerBase<Args...>
{
public:
    using Operation = void (Interface::*)(Args...);

    ActorEventHandler(ActorRefWeak actor, Operation operation)
        : actor(std::move(actor))
        , operation(operation)
    {}

    void Handle(Args... args) override
    {
        if (const ActorRef target = actor.lock())
        {
            ExternalQuery<>::SendCall(0, target, operation, std::move(args)...);
        }
    }

    bool IsEqual(const EventHandlerBase<Args...>& other) const override
    {
        const auto* same = dynamic_cast<const ActorEventHandler*>(&other);
        return same != nullptr && same->operation == operation &&
               !same->actor.owner_before(actor) && !actor.owner_before(same->actor);
    }

private:
    ActorRefWeak actor;
    Operation operation;
};
