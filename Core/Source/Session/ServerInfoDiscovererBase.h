#pragma once

// The server discoverer ("ServerInfoDiscoverer") as the rest of the client calls it: the filespace
// client for the node that serves the filespace, the hub session to find the node again while its
// connection stays down.

#include "Common/Tuple/Tuple.h"
#include "Session/ServerInfo.h"

#include <functional>

class ServerInfoDiscovererBase
{
public:
    using RemoteVersionAccessor = std::function<Tuple()>;

    virtual ~ServerInfoDiscovererBase() = default;

    // Runs one discovery, registers a changed node with the transport and returns what was found.
    // While another discovery runs, waits for it and returns the node it left. Throws
    // "There is currently no active Filespace registered by this name." when no node is known,
    // and the failure of the lookup.
    virtual ServerInfo DiscoverServerInfo() = 0;
    // The node of the last discovery that changed it, with the server's versions; discovers first
    // only while the debug condition "ForceServerRediscovery" is set (its failure is thrown on).
    virtual ServerInfo GetLastServerInfo() = 0;
    // Keeps the accessor of the hub's "GetVersion" stored procedure, then discovers once; that
    // discovery's failure is logged, never thrown.
    virtual void SetRemoteVersionAccessor(const RemoteVersionAccessor& accessor) = 0;
};

// What the discoverer sends itself.
class ServerInfoDiscovererInternal
{
public:
    virtual ~ServerInfoDiscovererInternal() = default;

    // One periodic discovery, then the next one scheduled.
    virtual void DiscoverAndSchedule() = 0;
    // Refreshes the fallback endpoints from the rendezvous service, by the hub's domain.
    virtual void DiscoverFallbackInfoByDomainName() = 0;
};
