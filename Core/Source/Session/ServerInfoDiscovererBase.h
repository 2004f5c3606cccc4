#pragma once

// The server discoverer ("ServerInfoDiscoverer") as the hub session asks it: to find the hub
// server again while the connection to it stays down. Its answer is not waited for.
class ServerInfoDiscovererBase
{
public:
    virtual ~ServerInfoDiscovererBase() = default;
    virtual void DiscoverServerInfo() = 0;
};
