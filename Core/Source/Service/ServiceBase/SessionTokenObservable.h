#pragma once

#include "Actors/ActorRef.h"

// Served by the hub session actor ("ServerSession"): the actors that follow its session token.
// Each observer is an actor serving SessionTokenObserver.
class SessionTokenObservable
{
public:
    virtual ~SessionTokenObservable() = default;
    // Adds the observer unless it is registered already; from then on it is told every new token.
    virtual void RegisterSessionTokenObserver(const ActorRef& observer) = 0;
    // Removes the observer's registration; an unknown observer is ignored.
    virtual void DeregisterSessionTokenObserver(const ActorRef& observer) = 0;
};
