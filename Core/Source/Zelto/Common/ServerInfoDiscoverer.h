#pragma once

// Server discovery: finds the hub node that serves the linked filespace, by DNS (the first hub
// endpoint resolved, the filespace id as the node's UUID, the rendezvous service's endpoints for
// the hub's domain behind the resolved ones) or by the rendezvous service (the registration kept
// under the filespace's name); registers every node whose description changed with the TCP actor
// transport under its UUID text; repeats every five minutes (two after a failed lookup); and keeps
// the server's versions, read through the hub's "GetVersion" stored procedure.
//
// One actor per linked filespace, "ServerInfoDiscoverer". Its calls run on its fiber and suspend
// while they wait (the rendezvous proxy, the name resolution, the version accessor, a running
// discovery), and meanwhile the actor serves its other messages: a second discovery waits for the
// running one, and the synchronous fallback sends itself a call and waits for it. No lock guards
// the members: only the actor's own calls touch them.

#include "Actors/ActorEvent.h"
#include "Actors/ActorRef.h"
#include "Actors/CallableActor.h"
#include "Service/ServiceBase/HeartbeatObserver.h"
#include "Session/ServerInfoDiscovererBase.h"
#include "Zelto/Common/ServerInfoDiscovererTransport.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TcpTransport;

// The DNS road: taken when both are given.
struct DnsDiscoveryParams
{
    // Host names, each optionally with ":port"; only the first is resolved.
    std::vector<std::string> hubEndpoints;
    // The filespace's UUID as text: the node's UUID on the DNS road.
    std::string filespaceId;
};

// The rendezvous road, and the fallback endpoints of the DNS road.
struct RendezvousDiscoveryParams
{
    // The "RendezvousProxy" actor.
    ActorRef rendezvous;
    // The name under which the filespace is registered at the rendezvous service.
    std::string fileSystemName;
    // Put first in the data endpoints of every rendezvous answer when not empty.
    std::string preferredEndpoint;
};

class ServerInfoDiscoverer : public CallableActor<ServerInfoDiscovererBase,
                                                  ServerInfoDiscovererInternal, HeartbeatObserver>
{
public:
    static constexpr std::int64_t DiscoveryIntervalMs = 300000;
    static constexpr std::int64_t RetryIntervalMs = 120000;
    static constexpr std::uint16_t DefaultHubPort = 443;

    // Copies the parameters; starts nothing (the first periodic discovery is scheduled at start).
    // The transport must outlive the actor.
    ServerInfoDiscoverer(TcpTransport* transport, const DnsDiscoveryParams& dns,
                         const RendezvousDiscoveryParams& rendezvous);
    ServerInfoDiscoverer(std::unique_ptr<ServerInfoDiscovererTransport> transport,
                         const DnsDiscoveryParams& dns,
                         const RendezvousDiscoveryParams& rendezvous);

    ServerInfo DiscoverServerInfo() override;
    ServerInfo GetLastServerInfo() override;
    void SetRemoteVersionAccessor(const RemoteVersionAccessor& accessor) override;

    // Schedules the first DiscoverAndSchedule, DiscoveryIntervalMs from now.
    void OnStart() override;

    void DiscoverFallbackInfoByDomainName() override;
    void DiscoverAndSchedule() override;

    // Keeps the state and refreshes the server's versions.
    void OnHeartbeatChanged(bool connected) override;

private:
    ServerInfo FetchServerInfo();
    ServerInfo DiscoverEndpoints();
    ServerInfo GetServerInfoFromDns();
    std::vector<boost::asio::ip::tcp::endpoint> AwaitResolveDns(const std::string& endpoint);
    ServerInfo GetEndpointsByFilespaceName();
    RegistrationInfo GetEndpointsByDomain();
    void ApplyPreferredEndpoint(RegistrationInfo& answer) const;
    ServerVersion GetRemoteVersion();
    void UpdateServerVersion(ServerVersion version);
    void LogAndRegisterServer(const ServerInfo& info);
    void SendToSelfLater(std::int64_t delayMs, std::unique_ptr<MethodCallBase> call);

    const std::unique_ptr<ServerInfoDiscovererTransport> transport;
    const std::vector<std::string> hubEndpoints;
    const std::string filespaceId;
    const ActorRef rendezvous;
    const std::string fileSystemName;
    const std::string preferredEndpoint;
    RemoteVersionAccessor remoteVersionAccessor;
    ActorEvent discoveryIdle;
    ServerInfo lastServerInfo;
    std::vector<std::string> fallbackEndpoints;
    bool lastFetchFailed = false;
    bool hubConnected = false;
    bool fallbackPending = false;
};
