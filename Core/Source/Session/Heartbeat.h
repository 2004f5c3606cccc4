#pragma once

#include "Actors/ActorRef.h"

// Served by the hub session actor, named "ServerSession": the actors that follow its connection
// state. Each observer is an actor serving HeartbeatObserver.
class Heartbeat
{
public:
    virtual ~Heartbeat() = default;
    // Adds the observer unless it is registered already, then reports the current state to it.
    virtual void RegisterHeartbeatObserver(ActorRef observer) = 0;
    // Removes every registration of the observer; an unknown observer is ignored.
    virtual void DeregisterHeartbeatObserver(ActorRef observer) = 0;
};
