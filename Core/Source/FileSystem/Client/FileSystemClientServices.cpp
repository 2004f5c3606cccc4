/*
 * Builds the services a starting filespace works with, one step per method, and leaves each result
 * in a member that later steps read. The order therefore matters: the node takes the atomic
 * counter, the metadata services take the node and the snapshot manager, and the epoch manager
 * takes the node, the epoch service and the metadata services. Proxies are made from a service
 * address and the server session. The last step, InitializeSessionServices, also needs the
 * key-range locking proxy, the configuration manager and the result of the user's login.
 */
#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/TcpTransport/TcpTransport.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/FilespaceStartupExceptions.h"
#include "ConfigManager/Client/ClientConfigManagerBase.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/Configurable.h"
#include "FileSystem/Auth/AccessEntryKeys.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Common/FileSystemInitManager.h"
#include "KeyRangeLocking/KeyRangeLocking.h"
#include "KeyStore/SnapshotService/SnapshotProxy.h"
#include "MetaStore/Common/MetaStoreCacheControl.h"
#include "MetaStore/MetaStoreProxy/ProxyEpochControl.h"
#include "Node/AtomicCounterProxy.h"
#include "Node/EpochManager.h"
#include "Node/EpochProxy.h"
#include "Node/Node.h"

#include <Poco/Util/LayeredConfiguration.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// The configuration settings kept in the metadata store, and the principal records with their
// memberships: the two key spaces the metadata cache fetches whole.
constexpr std::uint8_t ConfigurationKeySpace = 7;
constexpr std::uint8_t PrincipalKeySpace = 6;

// Sends one call and blocks until the actor has answered. The arguments are forwarded rather than
// copied, which is what lets a move-only one, such as the epoch manager's unique_ptr, travel in
// the message.
template <typename Method, typename... Args>
auto Ask(const ActorRef& target, Method method, Args&&... args)
{
    return ExternalQuery<>::AwaitCall(0, target, method, std::forward<Args>(args)...);
}

// A missing configuration, a missing key and a false value all count as not set. With remove, a
// key that is true is taken out as it is read, so the request is used up; a false one stays where
// it is.
bool TakeFlag(Poco::Util::LayeredConfiguration* configuration, const std::string& key, bool remove)
{
    if (configuration == nullptr || !configuration->getBool(key, false))
    {
        return false;
    }
    if (remove)
    {
        configuration->remove(key);
    }
    return true;
}

// Whether the key's first element is the key space's byte.
bool StartsInKeySpace(const Tuple& key, std::uint8_t keySpace)
{
    if (key.IsEmpty())
    {
        return false;
    }
    const TupleElement first = key.Get(0);
    // The type is tested before the value, so a first element of another type does not match even
    // if it holds the same number.
    return first.GetType() == TupleElementType::UInt8 && first.GetWord() == keySpace;
}

} // namespace

// Reports one request per call, in a fixed order of precedence, and leaves the lower ones
// untouched. With resetLocalFs and resetCacheLocation both true, the first call removes and
// returns the former and the next call returns the latter. As syncStaleMetadata is not removed,
// resetCacheLocation waits for as long as that key is true.
StartupFlag FileSystemClient::ReadStartupRecoveryRequest()
{
    Poco::Util::LayeredConfiguration* configuration = params.processConfig;
    if (TakeFlag(configuration, "resetLocalFs", true))
    {
        return StartupFlag::ResetLocalFs;
    }
    // Kept: every start of this process syncs until the user changes the key.
    if (TakeFlag(configuration, "syncStaleMetadata", false))
    {
        return StartupFlag::SyncStaleMetadata;
    }
    if (TakeFlag(configuration, "resetCacheLocation", true))
    {
        return StartupFlag::ResetCacheLocation;
    }
    return StartupFlag::None;
}

void FileSystemClient::CreateAtomicCounterProxy()
{
    const ActorRef service = System().GetActor(GetServiceAddress("AtomicCounter"));
    atomicCounter =
        System().CreateActorOf(System().GetDefaultDispatcher(), "RemoteAtomicCounter", [&] {
            return std::make_unique<AtomicCounterProxy>(service, serverSession, serverSession);
        });
}

void FileSystemClient::CreateEpochProxy()
{
    const ActorRef service = System().GetActor(GetServiceAddress("EpochService"));
    // The handler is tied to the key stack version at this moment, so startupGuard has to exist
    // and the version has to be settled before this step.
    const EpochFailureHandler handler =
        startupGuard->GetEpochFailureErrorHandler(CurrentKeyStackVersion());
    epochService =
        System().CreateActorOf(System().GetDefaultDispatcher(), "RemoteEpochService", [&] {
            return std::make_unique<EpochProxy>(service, serverSession, serverSession, handler);
        });
}

void FileSystemClient::CreateNode()
{
    NodeParameters parameters;
    parameters.rootFolder = params.clientDirs.GetPath().toString();
    parameters.atomicCounter = atomicCounter;
    if (params.transport != nullptr)
    {
        parameters.dataEndpoints = params.transport->GetLocalAddresses();
    }
    // Only the value 1 asks for a new node identity; with any other value the stored one is
    // loaded, or created if there is none.
    parameters.policy = params.recreateLocalState == 1 ? NodeResourcePolicy::Recreate
                                                       : NodeResourcePolicy::LoadOrCreate;
    parameters.nodeIndex = NodeId::MaxValue();
    // Has to follow the assignment above: a node index written into the parameters by this call
    // would be overwritten if the two lines changed places.
    Node::ApplyReservedNodeId(parameters, settings);

    // A node file that is corrupt or that the epoch service turned down is replaced once; a second
    // failure passes on.
    const auto recreate = [&](const std::exception& error) {
        Log(LogLevel::Warning, "Recreating the node identity: ", error.what());
        parameters.policy = NodeResourcePolicy::Recreate;
        node = std::make_unique<Node>(parameters);
    };
    // Only these two exceptions lead to a second attempt, which reuses the same parameters with
    // just the policy changed, so endpoints and index carry over. Any other exception goes
    // straight to the caller.
    try
    {
        node = std::make_unique<Node>(parameters);
    }
    catch (const MetadataCorruptedException& error)
    {
        recreate(error);
    }
    catch (const ReportEpochException& error)
    {
        recreate(error);
    }
}

// For the live filespace and for all snapshots the proxy is all that is needed. For a single
// snapshot the list is fetched at once, so that a wrong ID stops the start here and not at some
// later access. A snapshot that is listed but not Valid counts as missing: if 5 is wanted and the
// list holds 5 in another state and 6 as Valid, the call throws.
void FileSystemClient::CreateSnapshotManager()
{
    const ActorRef service = System().GetActor(GetServiceAddress("SnapshotService"));
    snapshotManager = System().CreateActorOf(System().GetDefaultDispatcher(), "SnapshotProxy", [&] {
        return std::make_unique<SnapshotProxy>(service, serverSession);
    });
    if (startOptions.mountKind != 1)
    {
        return;
    }
    const SnapshotList snapshots = Ask(snapshotManager, &SnapshotManagerBase::ListSnapshots);
    const std::uint32_t wanted = startOptions.snapshotId;
    const bool found =
        std::any_of(snapshots.begin(), snapshots.end(), [wanted](const SnapshotInfo& snapshot) {
            return snapshot.id == wanted && snapshot.state == SnapshotState::Valid;
        });
    if (!found)
    {
        THROW_EXCEPTION(InvalidArgumentException("Snapshot with ID " + std::to_string(wanted) +
                                                 " does not exist"));
    }
}

void FileSystemClient::CreateMetadataServices()
{
    // The store stamps every local change with the node's index as it stands when the store is
    // built, and pushes only changes stamped with its own index. A fresh node has none until the
    // first description draws one: without it here, its first session's changes would carry the
    // unassigned index, shared by every fresh node, and whatever of them the session did not push
    // would never be pushed under the index the node has from then on.
    node->GetNodeInfo();
    metadataEnvironment.actorSystem = params.actorSystem;
    metadataEnvironment.stateFolder =
        Poco::Path::forDirectory(params.clientDirs.GetPath().toString());
    metadataEnvironment.configuration = params.processConfig;
    metadataEnvironment.resourcePolicy = params.recreateLocalState;
    // The number that comes with the text is ignored: whatever the metadata services report is
    // shown under the Starting stage.
    metadataEnvironment.startupStatus = [this](std::uint8_t, const std::string& text) {
        Status(Stage::Starting, text);
    };

    // These parameters carry raw pointers to the environment, the startup guard, the node and the
    // telemetry properties, and actorPath captures this client. All of them must stay alive and in
    // place for as long as the services use them, so the node must not be replaced behind their
    // back.
    MetadataServicesParams host;
    host.environment = &metadataEnvironment;
    host.startupGuard = startupGuard.get();
    host.storeName = "metadb";
    host.node = node.get();
    host.serverSession = serverSession;
    host.serverSessionSecond = serverSession;
    host.snapshotManager = snapshotManager;
    host.mountKind = startOptions.mountKind;
    host.settings = params.settings;
    host.telemetryProperties = &baseTelemetryProperties;
    host.actorPath = [this](const std::string& service) { return GetServiceAddress(service); };
    metadataServices = MakeMetadataServicesHost(host);
}

std::unique_ptr<MetadataServicesHost>
FileSystemClient::MakeMetadataServicesHost(const MetadataServicesParams& hostParams)
{
    return CreateMetadataServicesHost(hostParams);
}

// The handshake runs before the manager is handed over, so if it throws, the proxy does not
// receive a manager. After the move the manager belongs to the message and its receiver, and
// nothing here may touch it. The node index is already drawn by then, because
// CreateMetadataServices asks for the node's description first.
void FileSystemClient::CreateEpochManager()
{
    EpochManagerParameters parameters;
    parameters.folder = params.clientDirs.GetPath().toString();
    parameters.nodeId = node->GetNodeInfo().nodeIndex;
    parameters.epochService = epochService;
    parameters.failureHandler = startupGuard->GetEpochFailureErrorHandler(CurrentKeyStackVersion());
    auto manager = std::make_unique<EpochManager>(std::move(parameters));
    manager->PerformHandshake();
    Ask(metadataServices->GetRemoteKeyStoreProxy(), &ProxyEpochControl::SetEpochManager,
        std::move(manager));
}

void FileSystemClient::CreateFileSystemInitManager()
{
    initManager = MakeFileSystemInitManager(params.actorSystem, configManager, params.filespaceId,
                                            properties.version);
}

// Makes a callback that widens a fetch to a whole key space. Only the start of the first range is
// looked at: for key space 7, a first range starting with the byte 7 gives a request for all of
// space 7. A start in space 6, an empty key or no ranges at all give the request as
// default-constructed. The key space is captured by value because the callback outlives this call.
RequestBuilder FileSystemClient::MakeRequestBuilder(std::uint8_t keySpace)
{
    return [keySpace](const std::vector<TupleRange>& ranges, std::uint32_t) {
        FetchRequest<TupleRange> request;
        if (!ranges.empty() && StartsInKeySpace(ranges.front().begin, keySpace))
        {
            request.kind = FetchRequest<TupleRange>::FetchRange;
            request.range = Auth::GetAuthKeySpaceRange(keySpace);
        }
        return request;
    };
}

void FileSystemClient::RegisterRequestBuilders()
{
    // One builder per key space, since each recognises only the space it was made for.
    for (const std::uint8_t keySpace : {ConfigurationKeySpace, PrincipalKeySpace})
    {
        Ask(metadataServices->GetKeyStore(), &MetaStoreCacheControl::RegisterRequestBuilder,
            MakeRequestBuilder(keySpace));
    }
}

// UserSessionLogin has to come first, because userCrypto is its result and goes to the
// configuration manager here together with the server's crypto configuration.
void FileSystemClient::InitializeSessionServices(
    const std::shared_ptr<ServerCryptoConfig>& serverCrypto)
{
    const NodeId nodeId = node->GetNodeInfo().nodeIndex;
    ExternalQuery<>::AwaitCall(5, keyRangeLocking, KeyRangeLocking::UnlockNode, nodeId);
    Ask(configManager, &ClientConfigManagerBase::SetCryptoConfig, keyRangeLocking, userCrypto,
        serverCrypto);
    // This is the range of versions for which CreateUserSessionActor builds the V6 actor, and the
    // two conditions have to agree. Registering returns settings, which are passed to the actor
    // right away, so it does not have to wait for a change to learn the password rules. The
    // registered name is the one the actor is created under.
    if (properties.version < FilespaceVersion(7))
    {
        const Config::SettingList passwordRules =
            Ask(configManager, &ConfigManagerBase::RegisterActorForTargets,
                std::string("UserSessionActor"), std::vector<std::string>{"PasswordComplexity"});
        Ask(userSession, &Config::Configurable::Reconfigure, passwordRules);
    }
}
