#pragma once

// A stand-in for the hub session actor ("ServerSession"): it keeps heartbeat observers and tells
// them the connection state, at registration and whenever the test changes it.

#include "Actors/CallableActor.h"
#include "Actors/ExternalQuery.h"
#include "Session/Heartbeat.h"
#include "Session/HeartbeatObserver.h"

#include <algorithm>
#include <vector>

class ServerSessionStandIn : public CallableActor<Heartbeat>
{
public:
    explicit ServerSessionStandIn(bool online = true)
        : online(online)
    {}

    void RegisterHeartbeatObserver(ActorRef observer) override
    {
        if (std::find(observers.begin(), observers.end(), observer) == observers.end())
        {
            observers.push_back(observer);
        }
        Tell(observer);
    }

    void DeregisterHeartbeatObserver(ActorRef observer) override
    {
        observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
    }

    // Call on the session's host: tells every observer the new state.
    void SetOnline(bool state)
    {
        online = state;
        for (const ActorRef& observer : observers)
        {
            Tell(observer);
        }
    }

    const std::vector<ActorRef>& Observers() const { return observers; }

private:
    void Tell(const ActorRef& observer)
    {
        ExternalQuery<>::SendCall(0, observer, &HeartbeatObserver::OnHeartbeatChanged, online);
    }

    bool online;
    std::vector<ActorRef> observers;
};
