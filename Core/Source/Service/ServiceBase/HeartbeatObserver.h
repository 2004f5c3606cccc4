#pragma once

// Told by the hub session ("ServerSession") whenever its connection to the hub goes up or down,
// and once at registration with the state of that moment.
class HeartbeatObserver
{
public:
    virtual ~HeartbeatObserver() = default;
    // online: true while the session is connected to the hub.
    virtual void OnHeartbeatChanged(bool online) = 0;
};
