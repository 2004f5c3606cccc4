#pragma once

// What the daemon hands to the client of a filespace: its start parameters and, at
// construction, the process-wide services. The pointers are not owned.

#include "Common/FileSystem/PathPair.h"
#include "FileSystem/Client/FileSystemClientBase.h"
#include "Zelto/Client/LinkParams.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ActorSystem;
class ProxyResolverBase;
class RestfulServiceBase;
class TcpActorTransport;

namespace Auth {
struct UserCredentials;
} // namespace Auth

namespace Poco::Util {
class LayeredConfiguration;
} // namespace Poco::Util

// The argument of the client's start.
struct ClientStartParams
{
    const Auth::UserCredentials* credentials = nullptr;
    const FileSystemModeParam* mode = nullptr;
    // Null when the link asks for no mount.
    const MountParams* mount = nullptr;
    std::vector<std::string> hubEndpoints;
};

struct SystemContext
{
    using ProxyResolverFactory =
        std::function<std::unique_ptr<ProxyResolverBase>(const std::string&, const std::string&)>;
    using StageCallback = std::function<void(FileSystemClientBase::Stage, const std::string&)>;

    ActorSystem* actorSystem = nullptr;
    TcpActorTransport* transport = nullptr;
    Poco::Util::LayeredConfiguration* configuration = nullptr;
    // May be null.
    RestfulServiceBase* restService = nullptr;
    PathPair clientDirs;
    ProxyResolverFactory proxyResolverFactory;
    StageCallback stageCallback;
    // The same transport, for its control operations.
    TcpActorTransport* transportControl = nullptr;
};
