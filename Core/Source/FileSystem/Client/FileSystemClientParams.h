#pragma once

#include "Actors/ActorRef.h"
#include "Common/FileSystem/PathPair.h"
#include "Common/Proxy/ProxyResolverBase.h"
#include "Common/Time/MonotonicClock.h"
#include "FileSystem/Auth/ShareAccess.h"
#include "FileSystem/Client/FileSystemClientBase.h"
#include "FileSystem/Client/MetadataServicesHost.h"
#include "Node/NodeInfo.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class Actor;
class ActorSystem;
class BasicSettings;
class FilespaceStartupGuard;
class FileStoreActorBase;
class TcpTransport;
class TimeSyncProxy;
struct AuditorParams;
struct AuditorPipelineBuilderParams;
struct FileSystemContext;
struct FileSystemParams;
struct TelemetryActorParams;

namespace Config {
struct ConfigManagerParams;
} // namespace Config

namespace FileStore {
class FileStoreActor;
} // namespace FileStore

namespace Poco::Util {
class LayeredConfiguration;
} // namespace Poco::Util

// Makes the file-store actor of a snapshot number (the live filespace's arrives as 4294967295).
using FileStoreBuilder = std::function<std::unique_ptr<Actor>(std::uint32_t snapshotId)>;

// What the client of a linked filespace builds a FileSystemClient from. The client keeps its own
// copy for its whole life; every pointer must outlive it.
struct FileSystemClientParams
{
    // Hosts every actor of the filespace; not owned.
    ActorSystem* actorSystem = nullptr;
    // The remote actor transport to the hub; not owned, may be null (no data endpoints then).
    TcpTransport* transport = nullptr;
    // The client folder (base, then the part relative to it) of the filespace.
    PathPair clientDirs;
    boost::uuids::uuid filespaceId{};
    std::string filespaceName;
    // The daemon's layered configuration; not owned, may be null (every key then reads its
    // default).
    Poco::Util::LayeredConfiguration* processConfig = nullptr;
    // "proxy", "blockSize" and the other client settings; not owned, may be null (every lookup
    // then answers its default).
    BasicSettings* settings = nullptr;
    // 1: hub services are addressed through the transport scheme below; 0: "actor.direct://local".
    std::uint8_t remoteAddressing = 1;
    // 1: the local cache and the node identity start anew.
    std::uint8_t recreateLocalState = 0;
    // Every progress message of set-up, start and stop; must be set.
    std::function<void(FileSystemClientBase::Stage, const std::string&)> statusCallback;
    // Makes the proxy resolver of a service name from a proxy text.
    std::function<std::unique_ptr<ProxyResolverBase>(const std::string& service,
                                                     const std::string& proxy)>
        proxyResolverFactory;

    // The start-up guard of the client folder, given the base telemetry properties; must be set.
    std::function<std::unique_ptr<FilespaceStartupGuard>(const PathPair& clientDirs,
                                                         const TelemetryProperties& properties)>
        startupGuardFactory;
    MonotonicClockFactory monotonicClockFactory;
    std::function<std::unique_ptr<TimeSyncProxy>(const ActorRef& service,
                                                 const ActorRef& heartbeatSource,
                                                 const ActorRef& tokenSource, NodeId node)>
        timeSyncProxyFactory;
    std::function<void(AuditorParams&)> auditorParamsCustomizer;
    std::function<void(AuditorPipelineBuilderParams&)> auditorPipelineParamsCustomizer;
    std::function<std::unique_ptr<Actor>(Config::ConfigManagerParams)> configManagerFactory;
    std::function<std::unique_ptr<Actor>(const FileSystemContext&, const FileStoreBuilder&,
                                         const FileSystemParams&, const ShareAccessList&)>
        fileSystemActorFactory;
    std::function<std::unique_ptr<Actor>(const TelemetryActorParams&)> telemetryActorFactory;

    // The scheme of the remote hub services' addresses.
    std::string transportScheme = "actor.tcp";
};
