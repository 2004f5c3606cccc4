#pragma once

#include "Actors/ActorRef.h"

// Served by the hub session actor, named "ServerSession": the actors that follow its connection
// state. Each observer is an actor serving HeartbeatObserver.
class Heartbeat
{
public:
    virtual ~Heartbeat() = default;
    // Freezes the heartbeat: tells the observers the hub is gone when it was up, and from then on
    // tells them nothing more. The filespace client sends it at teardown.
    virtual void StopHeartbeat() = 0;
    // Adds the observer unless it is registered already; tells it the current state at once
    // when the state has changed at least once (otherwise it learns it with the first change).
    virtual void RegisterHeartbeatObserver(const ActorRef& observer) = 0;
    // Removes every registration of the observer; an unknown observer is ignored.
    virtual void DeregisterHeartbeatObserver(const ActorRef& observer) = 0;
};
