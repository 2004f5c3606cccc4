/*
 * Every lookup passes through DiscoverServerInfo, whether started by a caller, by the timer chain
 * or by a new version accessor. FetchServerInfo gets the node by one of two roads and adds the
 * version read from the hub; the result is compared with lastServerInfo, and only a changed node
 * is registered and stored. Versions are merged separately, because a heartbeat change refreshes
 * them without a lookup. Since calls suspend in the middle, discoveryIdle keeps two discoveries
 * from overlapping, while lastFetchFailed and fallbackPending carry state from one round to the
 * next.
 */
#include "Zelto/Common/ServerInfoDiscoverer.h"

#include "Actors/ExternalQuery.h"
#include "Actors/MethodCallMessage.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/FileSpace/KeyStackVersionRecord.h"
#include "Common/Proxy/Utils.h"
#include "DevSupport/DebugPointManager.h"
#include "FileAccessor/AsyncTask.h"
#include "Platform/Unix/ProcessTermination.h"
#include "Rendezvous/RendezvousService/RendezvousBase.h"

#include <boost/lexical_cast.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace ServerInfoDiscovererLocal {
namespace {

constexpr const char* NoRegistrationText =
    "There is currently no active Filespace registered by this name.";

[[noreturn]] void ThrowNoRegistration()
{
    THROW_EXCEPTION(std::runtime_error(NoRegistrationText));
}

} // namespace
} // namespace ServerInfoDiscovererLocal

using namespace ServerInfoDiscovererLocal;

ServerInfoDiscoverer::ServerInfoDiscoverer(TcpTransport* transport, const DnsDiscoveryParams& dns,
                                           const RendezvousDiscoveryParams& rendezvous)
    : ServerInfoDiscoverer(std::make_unique<TcpServerInfoDiscovererTransport>(transport), dns,
                           rendezvous)
{}

// The event starts out set, so the first discovery runs at once instead of waiting for one that
// never began.
ServerInfoDiscoverer::ServerInfoDiscoverer(std::unique_ptr<ServerInfoDiscovererTransport> transport,
                                           const DnsDiscoveryParams& dns,
                                           const RendezvousDiscoveryParams& rendezvous)
    : transport(std::move(transport))
    , hubEndpoints(dns.hubEndpoints)
    , filespaceId(dns.filespaceId)
    , rendezvous(rendezvous.rendezvous)
    , fileSystemName(rendezvous.fileSystemName)
    , preferredEndpoint(rendezvous.preferredEndpoint)
    , discoveryIdle(ActorEvent::ForContext(this, true))
{}

// Starts the periodic chain: each DiscoverAndSchedule sends exactly one successor, so a further
// call to it from elsewhere would add a second chain beside this one. Until the first one fires, a
// node is known only if somebody calls DiscoverServerInfo or sets the version accessor.
void ServerInfoDiscoverer::OnStart()
{
    SendToSelfLater(DiscoveryIntervalMs,
                    MakeMethodCall(&ServerInfoDiscovererInternal::DiscoverAndSchedule));
}

ServerInfo ServerInfoDiscoverer::DiscoverServerInfo()
{
    if (!discoveryIdle.IsSet())
    {
        // The running discovery's failure is its own caller's; a waiter learns only whether a
        // node is known now, and an empty record is no node.
        discoveryIdle.Await();
        if (lastServerInfo.nodeInfo.nodeUuid.is_nil())
        {
            ThrowNoRegistration();
        }
        return lastServerInfo;
    }
    // Set while idle, so no waiter is lost by replacing it.
    discoveryIdle = ActorEvent::ForContext(this, false);
    // Runs on every way out, exceptions included; without it a failed lookup would leave all later
    // callers waiting for good.
    const ScopedAction wakeWaiters([this] { discoveryIdle.Set(); });

    ServerInfo result = FetchServerInfo();
    if (result.nodeInfo.nodeUuid.is_nil())
    {
        ThrowNoRegistration();
    }
    // An unchanged node is not registered again, so the usual periodic round touches only the
    // versions.
    if (!IsSameNodeDescription(result.nodeInfo, lastServerInfo.nodeInfo))
    {
        const boost::uuids::uuid& previous = lastServerInfo.nodeInfo.nodeUuid;
        // A nil previous id means that no node has been stored yet, so the first discovery passes.
        // After that the id must stay the same for the life of the process; changed endpoints
        // under the same id are simply registered anew.
        if (!previous.is_nil() && previous != result.nodeInfo.nodeUuid)
        {
            GetLogger().Log(LogLevel::Fatal,
                            "The Filespace id has changed, please reconnect! Old id: ",
                            boost::uuids::to_string(previous),
                            ", new id: ", boost::uuids::to_string(result.nodeInfo.nodeUuid), ".");
            TerminateProcessOnce("");
        }
        // Registration comes before the store: if it throws, lastServerInfo still holds the old
        // description, and the next discovery sees the difference and registers again.
        LogAndRegisterServer(result);
        lastServerInfo.nodeInfo = result.nodeInfo;
    }
    // Must follow the store of nodeInfo, whose announced version is read there. The version is
    // merged rather than assigned with the node, since result.serverVersion may be empty and must
    // not wipe out a known one.
    UpdateServerVersion(result.serverVersion);
    return result;
}

ServerInfo ServerInfoDiscoverer::GetLastServerInfo()
{
    if (IsDebugConditionSet("ForceServerRediscovery"))
    {
        // Not guarded, unlike the periodic call: with the debug condition set, a failed discovery
        // reaches the caller as an exception.
        DiscoverServerInfo();
    }
    return lastServerInfo;
}

void ServerInfoDiscoverer::SetRemoteVersionAccessor(const RemoteVersionAccessor& accessor)
{
    remoteVersionAccessor = accessor;
    // Discovers at once, so that the new accessor is used without waiting for the next period;
    // GetRemoteVersion still asks the hub only while it is connected.
    ExecuteSafe([this] { DiscoverServerInfo(); });
}

void ServerInfoDiscoverer::DiscoverAndSchedule()
{
    ExecuteSafe([this] { DiscoverServerInfo(); });
    // Chosen after the discovery has ended, so the delay follows its outcome: 120000 ms after a
    // failed lookup, otherwise 300000 ms. The chain goes on only because this line is reached
    // after a failure too.
    SendToSelfLater(lastFetchFailed ? RetryIntervalMs : DiscoveryIntervalMs,
                    MakeMethodCall(&ServerInfoDiscovererInternal::DiscoverAndSchedule));
}

void ServerInfoDiscoverer::OnHeartbeatChanged(bool connected)
{
    // Set first, because GetRemoteVersion reads it. On a disconnect that call returns an empty
    // version, and UpdateServerVersion then keeps what is known.
    hubConnected = connected;
    UpdateServerVersion(GetRemoteVersion());
}

void ServerInfoDiscoverer::DiscoverFallbackInfoByDomainName()
{
    // When the lookup throws, the assignment does not happen and the endpoints of an earlier
    // answer stay in use. The pending flag is cleared either way, so that a later discovery can
    // ask again.
    ExecuteSafe([this] { fallbackEndpoints = GetEndpointsByDomain().nodeInfo.dataEndpoints; });
    fallbackPending = false;
}

ServerInfo ServerInfoDiscoverer::FetchServerInfo()
{
    if (lastFetchFailed)
    {
        // The rendezvous service's host may have moved: resolve and connect anew first.
        AwaitCallAtCurrentPriority(rendezvous, &RendezvousProxyControl::RecycleHostAddress);
    }
    ServerInfo info;
    try
    {
        info = DiscoverEndpoints();
    }
    catch (const std::exception&)
    {
        lastFetchFailed = true;
        GetLogger().Log(LogLevel::Warning, "Failed to get server info: ",
                        CurrentExceptionToString("", ExceptionDetails::Brief));
        throw;
    }
    // Cleared before the version is read: only the endpoint lookup decides about the shorter
    // retry, and a hub that does not tell its version does not count as a failure.
    lastFetchFailed = false;
    info.serverVersion = GetRemoteVersion();
    return info;
}

ServerInfo ServerInfoDiscoverer::DiscoverEndpoints()
{
    // The DNS road needs both values, the id for the node's UUID and a hub to resolve; with either
    // missing, the registration under the filespace's name is used.
    if (filespaceId.empty() || hubEndpoints.empty())
    {
        return GetEndpointsByFilespaceName();
    }
    const Logger& logger = GetLogger();
    logger.Log(LogLevel::Debug, "Using DNS for server discovery.");
    ServerInfo result = GetServerInfoFromDns();
    std::vector<std::string>& endpoints = result.nodeInfo.dataEndpoints;
    const ActorRef self = GetSelf().lock();
    if (endpoints.empty())
    {
        logger.Log(LogLevel::Debug,
                   "No endpoints returned by DNS resolution, calling discovery service "
                   "synchronously.");
        fallbackPending = true;
        // Waits for the answer, since this round has no other source of endpoints; the loop below
        // then picks up what the call stored in fallbackEndpoints.
        AwaitCallAtCurrentPriority(self,
                                   &ServerInfoDiscovererInternal::DiscoverFallbackInfoByDomainName);
    }
    else if (!fallbackPending)
    {
        // The answer is too late for this round, which merges the fallback endpoints already
        // stored; the next discovery uses the new ones. The flag keeps a slow rendezvous service
        // from collecting one request per round.
        logger.Log(LogLevel::Debug, "Triggering discovery service fallback call asynchronously.");
        fallbackPending = true;
        CallMethodAsync(*this, GetCurrentPriority(), self,
                        &ServerInfoDiscovererInternal::DiscoverFallbackInfoByDomainName);
    }
    // Resolved endpoints stay in front and duplicates are dropped: with A from DNS and A, B as
    // fallback, the node gets A, B.
    for (const std::string& fallback : fallbackEndpoints)
    {
        if (std::find(endpoints.begin(), endpoints.end(), fallback) == endpoints.end())
        {
            logger.Log(LogLevel::Debug, "Using fallback endpoint from discovery service ",
                       fallback);
            endpoints.push_back(fallback);
        }
    }
    if (endpoints.empty())
    {
        // A node without endpoints would replace a reachable registration with one that reaches
        // nothing: keep the last one and try again sooner.
        THROW_EXCEPTION(TransportException("Neither DNS nor the discovery service knows an "
                                           "endpoint of the hub "),
                        hubEndpoints.front());
    }
    return result;
}

ServerInfo ServerInfoDiscoverer::GetServerInfoFromDns()
{
    ServerInfo result;
    // Throws for an id that is not a UUID; this lies outside the guarded resolution, so
    // FetchServerInfo records it as a failed lookup.
    result.nodeInfo.nodeUuid = boost::lexical_cast<boost::uuids::uuid>(filespaceId);
    // A failed resolution ends as an empty list rather than an exception, which sends
    // DiscoverEndpoints to the synchronous fallback.
    const std::vector<boost::asio::ip::tcp::endpoint> resolved =
        ExecuteSafe([this] { return AwaitResolveDns(hubEndpoints.front()); });
    const Logger& logger = GetLogger();
    for (const boost::asio::ip::tcp::endpoint& endpoint : resolved)
    {
        std::string text = EndpointToString(endpoint);
        logger.Log(LogLevel::Debug, "Resolved hub endpoint: ", text);
        result.nodeInfo.dataEndpoints.push_back(std::move(text));
    }
    return result;
}

std::vector<boost::asio::ip::tcp::endpoint>
ServerInfoDiscoverer::AwaitResolveDns(const std::string& endpoint)
{
    GetLogger().Log(LogLevel::Debug, "Resolving hub endpoint ", endpoint);
    using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;
    // Shared with the completion, which runs later on another thread and touches only the task,
    // never the actor's members.
    auto task = std::make_shared<AsyncTask<Endpoints>>();
    transport->ResolveAsync(
        endpoint, DefaultHubPort,
        [task](const boost::system::error_code& error, Endpoints endpoints) {
            if (error)
            {
                task->SetException(std::make_exception_ptr(ExceptionWrapper<SystemException>(
                    SystemException(error.message()), __PRETTY_FUNCTION__, __FILE__, __LINE__)));
                return;
            }
            task->SetResult(std::move(endpoints));
        });
    return Await(task->GetFuture());
}

ServerInfo ServerInfoDiscoverer::GetEndpointsByFilespaceName()
{
    GetLogger().Log(LogLevel::Info, "Getting endpoints by fileSystemName '", fileSystemName, "'");
    RegistrationInfo answer =
        AwaitCallAtCurrentPriority(rendezvous, &RendezvousBase::GetRegistration, fileSystemName);
    ApplyPreferredEndpoint(answer);
    return ServerInfo(answer);
}

RegistrationInfo ServerInfoDiscoverer::GetEndpointsByDomain()
{
    const std::string& first = hubEndpoints.front();
    // Cuts off the port: "hub:8443" gives "hub". Without a colon, find returns npos and substr
    // keeps the whole text.
    const std::string domain = first.substr(0, first.find(':'));
    GetLogger().Log(LogLevel::Info, "Getting endpoints by domain '", domain, "'");
    RegistrationInfo answer =
        AwaitCallAtCurrentPriority(rendezvous, &RendezvousBase::GetRegistration, domain);
    ApplyPreferredEndpoint(answer);
    return answer;
}

void ServerInfoDiscoverer::ApplyPreferredEndpoint(RegistrationInfo& answer) const
{
    if (preferredEndpoint.empty())
    {
        return;
    }
    std::vector<std::string>& endpoints = answer.nodeInfo.dataEndpoints;
    // Done before the answer is compared or stored, so both sides of the comparison carry the
    // preferred endpoint and it causes no change by itself.
    endpoints.insert(endpoints.begin(), preferredEndpoint);
}

ServerVersion ServerInfoDiscoverer::GetRemoteVersion()
{
    // An empty version means "not known now", and UpdateServerVersion never lets it replace a
    // stored one.
    if (!hubConnected || !remoteVersionAccessor)
    {
        return ServerVersion();
    }
    const Logger& logger = GetLogger();
    try
    {
        const Tuple answer = remoteVersionAccessor();
        if (answer.IsEmpty())
        {
            logger.Log(LogLevel::Warning, "Received empty result for GetVersion stored proc!");
            // Unlike the empty version, this is an answer: key stack V1 is stored, and
            // UpdateServerVersion fills the missing executable version from the announced one.
            return ServerVersion{KeyStackVersion::V1, ExecutableVersion::SemVer()};
        }
        const KeyStackVersionRecord record = ParseKeyStackVersionRecord(answer);
        return ServerVersion{record.keyStackVersion, record.programVersion};
    }
    catch (const TransportException&)
    {
        logger.Log(LogLevel::Debug, "The server is offline, can't get its version.");
    }
    catch (const std::exception&)
    {
        logger.Log(LogLevel::Warning, "Unexpected error while trying to retrieve server version: ",
                   CurrentExceptionToString("", ExceptionDetails::Brief),
                   ". Assuming the version has not changed.");
    }
    return ServerVersion();
}

void ServerInfoDiscoverer::UpdateServerVersion(ServerVersion version)
{
    ServerVersion& stored = lastServerInfo.serverVersion;
    const ExecutableVersion::SemVer& announced = lastServerInfo.nodeInfo.version;
    if (version.IsEmpty())
    {
        // An empty answer never erases what is known; it only fills in the version the
        // rendezvous service announced while none is stored.
        if (stored.executableVersion != ExecutableVersion::SemVer() ||
            announced == ExecutableVersion::SemVer())
        {
            return;
        }
        stored.executableVersion = announced;
    }
    else
    {
        if (version.executableVersion == ExecutableVersion::SemVer())
        {
            version.executableVersion = announced;
        }
        // Compared after the gap is filled, so a hub that keeps giving the same partial answer is
        // logged once and not on every refresh. For example, V1 without an executable version and
        // 2.0 announced is stored as V1 with 2.0, and the next such answer matches it.
        if (version == stored)
        {
            return;
        }
        stored = version;
    }
    GetLogger().Log(LogLevel::Info, "Server executable version: ", stored.executableVersion,
                    "; key stack version: ", stored.keyStackVersion.ToString());
}

void ServerInfoDiscoverer::LogAndRegisterServer(const ServerInfo& info)
{
    const Logger& logger = GetLogger();
    const NodeInfo& node = info.nodeInfo;
    const std::string uuid = boost::uuids::to_string(node.nodeUuid);
    logger.Log(LogLevel::Info, "Server name: ", node.hostName);
    logger.Log(LogLevel::Info, "Server UUID: ", uuid);
    logger.Log(LogLevel::Info, "Server index: ", static_cast<std::uint32_t>(node.nodeIndex));
    logger.Log(LogLevel::Debug, "Server version (from discovery): ", node.version);
    // Only a warning, the host is registered all the same. This can happen just on the rendezvous
    // road by name, as DiscoverEndpoints throws for an empty list on the DNS road.
    if (node.dataEndpoints.empty())
    {
        logger.Log(LogLevel::Warning, "Registering host ", node.hostName, " without endpoints");
    }
    logger.Log(LogLevel::Info, "Server data endpoints:");
    for (const std::string& endpoint : node.dataEndpoints)
    {
        logger.Log(LogLevel::Info, "    ", endpoint);
    }
    logger.Log(LogLevel::Info, "Server REST endpoints:");
    for (const std::string& endpoint : node.restEndpoints)
    {
        logger.Log(LogLevel::Info, "    ", endpoint);
    }
    std::string fqdn;
    if (!hubEndpoints.empty())
    {
        // Taken from the configured hub, not from the node, and given a port when it has none:
        // "hub" becomes "hub:443". It stays empty when no hub is configured.
        fqdn = hubEndpoints.front();
        if (fqdn.find(':') == std::string::npos)
        {
            fqdn += ":" + std::to_string(DefaultHubPort);
        }
    }
    logger.Log(LogLevel::Info, "Server FQDN: ", fqdn);
    transport->RegisterRemoteHost(uuid, node.dataEndpoints, fqdn);
}

void ServerInfoDiscoverer::SendToSelfLater(std::int64_t delayMs,
                                           std::unique_ptr<MethodCallBase> call)
{
    // Through the weak self reference: a pending discovery must not keep a stopped actor
    // reachable.
    const ActorRef self = GetSelf().lock();
    if (!self)
    {
        return;
    }
    // The delayed call inherits the priority of the call that schedules it, so the periodic chain
    // keeps its priority from round to round.
    call->SetPriority(GetCurrentPriority());
    SendDelayed(delayMs, self, std::make_unique<ExternalQuery<void>>(std::move(call)));
}
