#pragma once

#include <cstdint>

// Served by the hub session actor ("ServerSession") beside Heartbeat: the connection state for
// status reports, and the two timers the actor sends itself.
class HeartbeatAux
{
public:
    virtual ~HeartbeatAux() = default;
    // Whether the hub is reachable as the last check saw it; true from the start for a session
    // without a transport.
    virtual bool IsConnected() const = 0;
    // One connection check; sent only by the actor to itself, every check interval.
    virtual void CheckNetworkStatus() = 0;
    // The token refresh numbered `generation`; sent only by the actor to itself. A refresh whose
    // number is no longer the latest does nothing.
    virtual void OnTokenRefreshDue(std::uint64_t generation) = 0;
};
