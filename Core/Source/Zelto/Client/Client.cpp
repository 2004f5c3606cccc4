/*
 * Runs one filespace on a client machine from start to stop: it finds the server, prepares a local
 * directory, starts the filespace client, publishes its REST handlers and mounts it when asked.
 * Start goes through these steps in that order because each uses what the one before left in the
 * members, such as the filespace id or the running client. Stop takes them down so that the mount
 * and the handlers are gone before the filespace client they point to. With "memfs" set, discovery
 * and the directory are left out and an in-memory client is started.
 */
#include "Zelto/Client/Client.h"

#include "Actors/ActorSystem.h"
#include "Actors/BoundedExternalQuery.h"
#include "Actors/ExternalQuery.h"
#include "Actors/TcpTransport/TcpActorTransport.h"
#include "BlockStore/Cache/CacheRest.h"
#include "BlockStore/Compressor/BlockCompressorRest.h"
#include "BlockStore/CryptoStore/CryptoStoreRest.h"
#include "BlockStore/LogStore/LogStoreRest.h"
#include "BlockStore/MemCache/MemCacheRest.h"
#include "BlockStore/Prefetcher/BlockStorePrefetcherRest.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "ConfigManager/Client/ClientConfigManager.h"
#include "DevSupport/DebugPointManager.h"
#include "DevSupport/EventTracingRest.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/FilespaceStartupGuard.h"
#include "FileSystem/Client/Helpers/FileSystemActorBuilder.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/MemFileSystemClient.h"
#include "FileSystem/Client/Rest/Private/ClientConfigRest.h"
#include "FileSystem/Client/Rest/Private/ExternalFilesRest.h"
#include "FileSystem/Client/Rest/Private/FileSystemRest.h"
#include "FileSystem/Client/Rest/Private/FilesRest.h"
#include "FileSystem/Client/Rest/Private/FsEntryRest.h"
#include "FileSystem/Client/Rest/Private/RemoteCacheRest.h"
#include "FileSystem/Client/Rest/Private/SnapshotRest.h"
#include "FileSystem/Client/Rest/Public/V1FilespaceRest.h"
#include "FileSystem/Locking/FileLockingRest.h"
#include "FileSystem/Pinning/PinningRest.h"
#include "FileSystem/Preloader/PreloaderRest.h"
#include "KeyStore/SnapshotManager/SyncSnapshotSchedulerClient.h"
#include "KeyStore/V3/KeyStoreSynchronizer/KeyStoreSynchronizerRest.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreRest.h"
#include "MetaStore/Common/BasicSettings.h"
#include "MetaStore/MetaStore/KeyStoreRest.h"
#include "MetaStore/MetaStoreClient/MetaStoreClientRest.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreSchedulerRest.h"
#include "Rest/RestfulServiceBase.h"
#include "Service/TimeSyncService/TimeSyncProxy.h"
#include "Zelto/Common/ServerInfoDiscoverer.h"

#include <Poco/Util/LayeredConfiguration.h>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

namespace ClientLocal {

constexpr const char* DiscovererName = "ServerInfoDiscoverer";
// The time limit, in seconds, that Stop passes when it stops the discoverer actor.
constexpr std::uint64_t DiscovererStopSeconds = 300;
constexpr const char* ExternalFilesRoute = "external-files";
constexpr const char* ConfigRoute = "config";
constexpr const char* MemCacheRoute = "memcache";
constexpr const char* CacheRoute = "cache";
constexpr const char* PinRoute = "pin";
constexpr const char* RemoteCacheRoute = "corvelle";
constexpr const char* PreloaderRoute = "preloader";
constexpr const char* FilesRoute = "files";
constexpr const char* FileSystemRoute = "fs";
constexpr const char* FsEntryRoute = "fsEntry";
constexpr const char* TraceRoute = "trace";
constexpr const char* FileLockingRoute = "fileLocking";
constexpr const char* SnapshotRoute = "snapshot";
constexpr const char* EncryptorRoute = "encryptor";
constexpr const char* CompressorRoute = "compressor";
constexpr const char* KeyStoreRoute = "keyStore";
constexpr const char* SynchronizerRoute = "synchronizer";
constexpr const char* MetaStoreRoute = "metastore";
constexpr const char* ObjectStoreRoute = "objectstore";
constexpr const char* LogStoreRoute = "logstore";
constexpr const char* PrefetcherRoute = "prefetcher";
// Doubles as a marker in RemovalOrder, where it matches by prefix since the full route depends on
// the filespace's name.
constexpr const char* V1RoutePrefix = "v1/";

// The public route of the filespace: "v1/" followed by its name.
std::string V1Route(const Poco::Util::LayeredConfiguration& configuration)
{
    // For a filespace named "docs" this gives "v1/docs".
    return V1RoutePrefix + configuration.getString("fileSystemName", "");
}

// The order in which the routes go, the public one first; V1RoutePrefix stands for it.
constexpr const char* RemovalOrder[] = {
    V1RoutePrefix,      FileLockingRoute, MetaStoreRoute,   TraceRoute,       SynchronizerRoute,
    KeyStoreRoute,      LogStoreRoute,    MemCacheRoute,    CacheRoute,       EncryptorRoute,
    PrefetcherRoute,    CompressorRoute,  ObjectStoreRoute, FileSystemRoute,  PreloaderRoute,
    SnapshotRoute,      FsEntryRoute,     PinRoute,         RemoteCacheRoute, FilesRoute,
    ExternalFilesRoute, ConfigRoute};

// Holds the calling thread for as long as the debug condition stays set, looking again every 100
// ms and without a time limit. It returns at once when the condition is not set. StartFilespace
// uses it to stretch linking, Stop to stretch unlinking.
void WaitWhileConditionSet(const char* condition)
{
    while (IsDebugConditionSet(condition))
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The start-up guard keeps its telemetry as records; the filespace client hands it texts.
std::unique_ptr<FilespaceStartupGuard> MakeStartupGuard(const PathPair& clientDirs,
                                                        const TelemetryProperties& properties)
{
    V6::TelemetryRecords records;
    for (const auto& [name, value] : properties)
    {
        // Each text becomes a tuple of one element, since the values of TelemetryRecords are
        // tuples.
        records.emplace(name, MakeTuple(value));
    }
    return CreateFilespaceStartupGuard(clientDirs.GetPath(), records);
}

} // namespace ClientLocal

Client::Client(const SystemContext& context, MountFactory mountFactory)
    : Logger("Client")
    , context(context)
    , mountFactory(std::move(mountFactory))
    , settings(std::make_unique<BasicSettings>())
{}

// A destructor must not let an exception out, or the process terminates, so an error from Stop is
// logged here instead. After an explicit Stop that succeeded this second call finds both pointers
// empty and does nothing.
Client::~Client()
{
    ExecuteGuarded([this] { Stop(); },
                   [this](std::exception_ptr error) {
                       Log(LogLevel::Error, "Failed to stop the client: ",
                           ExceptionToString(error, "", ExceptionDetails::Brief));
                   });
}

// Brings the filespace up step by step. An exception from any step goes to the caller and leaves
// what was already created in the members; Stop, called directly or by the destructor, then
// releases it.
void Client::Start(const ClientStartParams& params)
{
    // An in-memory filespace has no server to discover and gets no client directory, so
    // filespaceId and clientDir keep their earlier values in that mode.
    if (!context.configuration->getBool("memfs", false))
    {
        context.stageCallback(FileSystemClientBase::Stage::Starting,
                              "Discovering the service info...");
        // Without credentials the filespace id is not known yet and an empty text goes to the
        // discoverer.
        SetUpServerInfoDiscoverer(params.hubEndpoints, params.credentials != nullptr
                                                           ? params.credentials->crypto.filespaceId
                                                           : std::string());
        // Has to come before SetUpClientDir, which names the directory after the filespace id
        // found here.
        DiscoverServer();
        // The hub session of the filespace client keeps the heartbeat; nothing is set up here.
        context.stageCallback(FileSystemClientBase::Stage::Starting, "Setting up the heartbeat...");
        SetUpClientDir(params.mode != nullptr ? *params.mode : FileSystemModeParam());
    }
    StartFilespace(params);
}

void Client::SetUpServerInfoDiscoverer(const std::vector<std::string>& hubEndpoints,
                                       const std::string& filespaceIdText)
{
    ActorSystem& system = *context.actorSystem;
    // The factory holds its own copies of the endpoints and the id text, so it does not depend on
    // Start's arguments still being alive when it runs. It does use this object, through the
    // captured pointer.
    serverInfoDiscoverer =
        system.CreateActorOf(system.GetDefaultDispatcher(), ClientLocal::DiscovererName,
                             [this, hubEndpoints, filespaceIdText] {
                                 return MakeServerInfoDiscoverer(hubEndpoints, filespaceIdText);
                             });
}

std::unique_ptr<Actor>
Client::MakeServerInfoDiscoverer(const std::vector<std::string>& hubEndpoints,
                                 const std::string& filespaceIdText) const
{
    // The discoverer is given two ways to find the server, DNS and rendezvous. The rendezvous
    // actor must already be registered in the actor system under this name; without it no
    // discoverer is made, even when hub endpoints are given.
    const ActorRef rendezvous = context.actorSystem->GetActor("RendezvousProxy");
    if (!rendezvous)
    {
        THROW_EXCEPTION(InternalErrorException("Cannot find Rendezvous actor"));
    }
    return std::make_unique<ServerInfoDiscoverer>(
        context.transport, DnsDiscoveryParams{hubEndpoints, filespaceIdText},
        RendezvousDiscoveryParams{rendezvous, context.configuration->getString("fileSystemName"),
                                  std::string()});
}

// Blocks until the discoverer answers. On failure the error is logged with its details and passed
// on unchanged, filespaceId keeps its old value, and Start ends before any directory or filespace
// client is made.
void Client::DiscoverServer()
{
    Log(LogLevel::Debug, "Discovering server...");
    ServerInfo info;
    try
    {
        info = ExternalQuery<>::AwaitCall(0, serverInfoDiscoverer,
                                          &ServerInfoDiscovererBase::DiscoverServerInfo);
    }
    catch (...)
    {
        Log(LogLevel::Warning, "Unable to discover server ",
            CurrentExceptionToString("", ExceptionDetails::Detailed));
        throw;
    }
    filespaceId = info.nodeInfo.nodeUuid;
}

// Derives the local directory from the configured base, the filespace id and the mode. A live
// mount of filespace X uses base/X, while both snapshot modes use base/X/snapshots, which keeps
// their files apart from those of the live filespace.
void Client::SetUpClientDir(const FileSystemModeParam& mode)
{
    // Begins again from the configured base, so a repeated start does not append the id to the
    // path of the previous one.
    clientDir = context.clientDirs;
    clientDir.AddDirectory(boost::uuids::to_string(filespaceId));
    if (mode.mode == FileSystemMode::SingleSnapshot || mode.mode == FileSystemMode::AllSnapshots)
    {
        clientDir.AddDirectory("snapshots");
    }
    const std::string path = clientDir.GetPath().toString();
    try
    {
        // Creates missing parents too, and a directory that already exists is no error, so later
        // starts reuse it.
        std::filesystem::create_directories(path);
    }
    catch (const std::exception& error)
    {
        Log(LogLevel::Error, "Failed to create the client directory ", path, ": ", error.what());
        // The cause is in the log line above; the caller sees just the InitException.
        THROW_EXCEPTION(InitException());
    }
}

// Creates and starts the filespace client, publishes the handlers and then mounts. The handlers
// come after the client's Start because they are built from its actor references and interfaces,
// and before the mount so that a filespace linked without mounting has them as well.
void Client::StartFilespace(const ClientStartParams& params)
{
    fileSystemClient = CreateFileSystemClient();
    const FileSystemModeParam mode = params.mode != nullptr ? *params.mode : FileSystemModeParam();
    // Kept for RegisterRestHandlers, which publishes fewer routes in the all-snapshots mode.
    startedMode = mode.mode;
    StartOptions options;
    options.mountKind = static_cast<uint8_t>(mode.mode);
    // A negative id means that no snapshot was chosen, and the option stays unset. Snapshot 0 is a
    // valid choice, hence the comparison with >= rather than >.
    if (mode.snapshotId >= 0)
    {
        options.snapshotId = static_cast<uint32_t>(mode.snapshotId);
    }
    // Stands in when the caller gives no credentials. Being static, it stays valid after this
    // method returns.
    static const Auth::UserCredentials noCredentials;
    fileSystemClient->Start(params.credentials != nullptr ? *params.credentials : noCredentials,
                            options);
    RegisterRestHandlers();
    if (params.mount == nullptr)
    {
        return;
    }
    context.stageCallback(FileSystemClientBase::Stage::Starting, "Mounting the Filespace...");
    ClientLocal::WaitWhileConditionSet("SlowDownLinking");
    Mount(params.mount);
}

// Picks the kind of client and fills in its parameters; nothing is started yet. The full client
// gets its collaborators as factories, so this method decides which implementations are used while
// the client decides when to create them.
std::unique_ptr<FileSystemClientBase> Client::CreateFileSystemClient()
{
    // Read without a default, so Poco throws when the name is not configured and the start ends
    // before a client exists.
    const std::string fileSystemName = context.configuration->getString("fileSystemName");
    settings->Set("fileSystemName", fileSystemName);
    settings->Set("proxy", context.configuration->getString("proxy", ""));
    if (context.configuration->getBool("memfs", false))
    {
        MemFileSystemClientParams params;
        params.actorSystem = context.actorSystem;
        params.fileSystemName = fileSystemName;
        // The in-memory filespace has no server to tell its version, so the version comes from the
        // configuration, with 10 when none is set.
        params.filespaceVersion =
            FilespaceVersion(static_cast<uint16_t>(context.configuration->getUInt("version", 10)));
        params.processConfig = context.configuration;
        params.basicSettings = settings.get();
        return std::make_unique<MemFileSystemClient>(std::move(params));
    }
    FileSystemClientParams params;
    params.actorSystem = context.actorSystem;
    params.transport = context.transport;
    params.clientDirs = clientDir;
    params.filespaceId = filespaceId;
    params.filespaceName = fileSystemName;
    params.processConfig = context.configuration;
    // A plain pointer: this object keeps ownership of the settings, so they have to outlive the
    // filespace client.
    params.settings = settings.get();
    params.remoteAddressing = 1;
    params.statusCallback = context.stageCallback;
    params.proxyResolverFactory = context.proxyResolverFactory;
    params.startupGuardFactory = ClientLocal::MakeStartupGuard;
    params.monotonicClockFactory = CreateMonotonicClock;
    params.timeSyncProxyFactory = MakeTimeSyncProxy;
    // The two empty customizers leave the auditor's parameters as the filespace client fills them
    // in.
    params.auditorParamsCustomizer = [](AuditorParams&) {};
    params.auditorPipelineParamsCustomizer = [](AuditorPipelineBuilderParams&) {};
    params.configManagerFactory = [](Config::ConfigManagerParams managerParams) {
        return std::unique_ptr<Actor>(Config::CreateClientConfigManager(std::move(managerParams)));
    };
    params.fileSystemActorFactory = DefaultFileSystemActorBuilder;
    params.telemetryActorFactory = DefaultTelemetryActorBuilder;
    params.transportScheme = "actor.tcp";
    return MakeFileSystemClient(std::move(params));
}

std::unique_ptr<FileSystemClientBase> Client::MakeFileSystemClient(FileSystemClientParams params)
{
    return std::make_unique<FileSystemClient>(std::move(params));
}

// Takes everything down in the reverse order of the start. Each part is checked for on its own, so
// this also works after a Start that failed halfway, and calling it again after a success does
// nothing.
void Client::Stop()
{
    if (fileSystemClient)
    {
        // The filespace client is told first, while the mount is still in place.
        fileSystemClient->PrepareUnmount();
        context.stageCallback(FileSystemClientBase::Stage::Stopping, "Unmounting the Filespace...");
        if (mount)
        {
            if (mount->IsMounted())
            {
                mount->Unmount();
            }
            // The mount was created with a plain pointer to the filespace client, so it has to be
            // destroyed before that client is. This also drops a mount object that is no longer
            // mounted.
            mount.reset();
        }
        ClientLocal::WaitWhileConditionSet("SlowDownUnlinking");
        // The handlers hold the filespace client's interfaces: they go, and a request running on
        // them ends, before it does.
        UnregisterRestHandlers();
        fileSystemClient.reset();
    }
    // Outside the block above because the discoverer is created before the filespace client: when
    // discovery fails, it is the one thing there is to stop.
    if (serverInfoDiscoverer)
    {
        context.actorSystem->StopActor(serverInfoDiscoverer, ClientLocal::DiscovererStopSeconds);
        serverInfoDiscoverer.reset();
    }
}

// Mounts the running filespace; called at the end of the start or later, for a filespace linked
// without mounting or unmounted since. Both refusals come before anything is created, so a refused
// call leaves the present state untouched.
void Client::Mount(const MountParams* params)
{
    if (mount && mount->IsMounted())
    {
        THROW_EXCEPTION(InvalidStateException("Already mounted"));
    }
    if (IsPasswordChangeRequired())
    {
        THROW_EXCEPTION(InvalidStateException("Password must be changed before mounting the "
                                              "filespace. Link with the `--no-mount` option."));
    }
    // Replaces a leftover mount object that is no longer mounted. The factory gets the filespace
    // client as a plain pointer, which binds the mount's lifetime to that client's.
    mount = mountFactory(params, context.actorSystem, fileSystemClient.get());
    try
    {
        mount->Mount();
    }
    catch (...)
    {
        // The error is taken before the cleanup and rethrown after it, so the caller learns why
        // mounting failed. Dropping the mount object lets a later Mount begin afresh.
        const auto error = std::current_exception();
        ExecuteSafe([this] { mount.reset(); });
        std::rethrow_exception(error);
    }
}

// Removes the mount alone: the filespace client and its REST handlers go on running, and Mount may
// be called again. Without an active mount the call does nothing.
void Client::Unmount()
{
    if (mount && mount->IsMounted())
    {
        mount->Unmount();
        mount.reset();
    }
}

bool Client::IsMounted() const
{
    // The mount object itself is asked, since its existence does not prove that it is still
    // mounted.
    return mount && mount->IsMounted();
}

// Like SuspendSync and ResumeSync, passes the call on to the running filespace and silently does
// nothing before the start and after Stop.
void Client::SyncAll()
{
    if (fileSystemClient)
    {
        fileSystemClient->GetFileSystem()->SyncAll();
    }
}

void Client::SuspendSync()
{
    if (fileSystemClient)
    {
        fileSystemClient->GetFileSystem()->SuspendSync();
    }
}

void Client::ResumeSync()
{
    if (fileSystemClient)
    {
        fileSystemClient->GetFileSystem()->ResumeSync();
    }
}

void Client::ChangeObjectStoreParams(const FileSystemInitParams& params)
{
    fileSystemClient->ChangeObjectStoreParams(params);
}

bool Client::IsPasswordChangeRequired() const
{
    // False also when no filespace client is running, so a false answer does not prove that the
    // password is up to date.
    return fileSystemClient && fileSystemClient->IsPasswordChangeRequired();
}

std::string Client::GetMountPoint() const
{
    // An empty text means not mounted. The alias and the root point below follow the same rule.
    return IsMounted() ? mount->GetMountPoint() : std::string();
}

std::string Client::GetMountPointAlias() const
{
    return IsMounted() ? mount->GetMountPointAlias() : std::string();
}

std::string Client::GetRootPoint() const
{
    // Unlike the two getters above, this value comes from the filespace client's mount options,
    // not from the mount.
    return IsMounted() ? fileSystemClient->GetMountOptions().rootPoint : std::string();
}

ExecutableVersion::SemVer Client::GetServerVersion() const
{
    // No discoverer exists with "memfs", before the start or after Stop; a default-constructed
    // version is returned then.
    if (!serverInfoDiscoverer)
    {
        return ExecutableVersion::SemVer();
    }
    // The wait is bounded by BoundaryAnswerLimit, so a discoverer that does not answer cannot hold
    // the caller forever.
    return AwaitAnswerWithin(BoundaryAnswerLimit, 0, serverInfoDiscoverer,
                             &ServerInfoDiscovererBase::GetLastServerInfo)
        .serverVersion.executableVersion;
}

PathPair Client::GetClientDir() const
{
    return clientDir;
}

FileSystemClientBase* Client::GetFileSystemClient() const
{
    // Ownership stays here. The pointer is null before the start and dangles once Stop has
    // released the client, so callers must not keep it beyond that.
    return fileSystemClient.get();
}

// Builds a handler for each part of the running filespace and publishes it under its route.
// PublishOver leaves a route out when its actor is missing, while PublishRoute publishes
// regardless, so the set of routes depends on what this filespace runs. A new route should also
// get a place in RemovalOrder, or it is removed after all the listed ones.
void Client::RegisterRestHandlers()
{
    // Without a REST service there is nowhere to publish; UnregisterRestHandlers makes the same
    // check.
    if (context.restService == nullptr)
    {
        return;
    }
    const FilespaceActorRefs components = fileSystemClient->GetActorRefs();
    const KeyStackVersion keyStack =
        MakeKeyStackVersion(CurrentFilespaceContext().GetFilespaceVersion());
    FileSystem* const facade = fileSystemClient->GetFileSystem();
    FileSystemExtended* const facadeExtended = fileSystemClient->GetFileSystemExtended();

    PublishOver<ObjectStoreSchedulerRest>(ClientLocal::ObjectStoreRoute,
                                          components.objectScheduler);
    PublishOver<BlockStore::LogStoreRest>(ClientLocal::LogStoreRoute, components.logStore);
    PublishOver<BlockStore::CacheRest>(ClientLocal::CacheRoute, components.dataCache);
    // Every snapshot of the all-snapshots mode has a file store of its own, so no single one
    // speaks for the filespace: neither its memory cache nor its prefetcher.
    const ActorRef liveFileStore =
        startedMode != FileSystemMode::AllSnapshots ? components.fileStore : ActorRef();
    PublishOver<BlockStore::MemCacheRest>(ClientLocal::MemCacheRoute, liveFileStore);
    PublishOver<BlockStore::BlockStorePrefetcherRest>(ClientLocal::PrefetcherRoute, liveFileStore);
    PublishOver<BlockStore::CryptoStoreRest>(ClientLocal::EncryptorRoute, components.cryptoStore);
    PublishOver<BlockStore::BlockCompressorRest>(ClientLocal::CompressorRoute,
                                                 components.compressor);
    PublishOver<FilesRest>(ClientLocal::FilesRoute, components.fileSystem);
    PublishRoute(ClientLocal::ExternalFilesRoute,
                 std::make_shared<ExternalFilesRest>(fileSystemClient->GetExternalFiles(),
                                                     components.userSession,
                                                     components.telemetryClient));
    // The public route needs its own check because it goes through PublishRoute, which does not
    // look at the actor.
    if (components.fileSystem)
    {
        PublishRoute(ClientLocal::V1Route(*context.configuration),
                     std::make_shared<V1FilespaceRest>(components.fileSystem));
    }
    PublishRoute(ClientLocal::FileSystemRoute, std::make_shared<FileSystemRest>(facade));
    PublishRoute(ClientLocal::FsEntryRoute,
                 std::make_shared<FsEntryRest>(components.fileSystem, facade, facadeExtended));
    // "pin" and "corvelle" exist whatever the filespace runs: without a block cache or a remote
    // cache their requests fail as the missing actor's calls do, which tells the caller why.
    PublishRoute(ClientLocal::PinRoute,
                 std::make_shared<PinningRest>(facade, facadeExtended, components.dataCache));
    PublishRoute(ClientLocal::RemoteCacheRoute,
                 std::make_shared<RemoteCacheRest>(
                     components.remoteCache, components.objectScheduler, facade, facadeExtended));
    if (components.preloader)
    {
        PublishRoute(ClientLocal::PreloaderRoute,
                     std::make_shared<PreloaderRest>(components.preloader, facade, facadeExtended));
    }
    // Below key-stack version 2 the metadata services' store is the versioned key store itself.
    if (keyStack < KeyStackVersion::V2)
    {
        PublishOver<V3::KeyStoreRest>(ClientLocal::KeyStoreRoute, components.metaStore);
    }
    else
    {
        PublishOver<KeyStoreRest>(ClientLocal::KeyStoreRoute, components.metaStore);
    }
    PublishOver<V3::KeyStoreSynchronizerRest>(ClientLocal::SynchronizerRoute,
                                              components.synchronizer);
    // Without a configuration manager there is nothing to show, and without a user session no
    // administrator could be checked.
    if (components.configManager && components.userSession)
    {
        PublishRoute(ClientLocal::ConfigRoute,
                     std::make_shared<ClientConfigRest>(
                         components.configManager, components.fileSystem, components.userSession,
                         components.telemetryClient, components.telemetryActor));
    }
    // The schedules live in the metadata store and change under the hub's range lock; the user
    // session decides who may take or drop snapshots.
    if (components.snapshotManager && components.keyRangeLocking && components.userSession &&
        components.metaStore)
    {
        // The handler takes over the scheduler client, which therefore lives as long as the
        // handler does.
        auto schedules = std::make_unique<SyncSnapshotSchedulerClient>(
            components.metaStore, components.keyRangeLocking,
            fileSystemClient->GetNodeIdentity().nodeIndex);
        PublishRoute(
            ClientLocal::SnapshotRoute,
            std::make_shared<SnapshotRest>(components.userSession, components.telemetryClient,
                                           components.snapshotManager, std::move(schedules)));
    }
    // Dumps go to the diagnostics folder of the configuration directory; an ephemeral daemon
    // has none and refuses them.
    const std::string configurationDirectory =
        context.configuration->getBool("ephemeral", false)
            ? std::string()
            : context.configuration->getString("configPath", "");
    PublishRoute(ClientLocal::TraceRoute,
                 std::make_shared<EventTracingRest>(configurationDirectory));
    // Only a metadata store answers its statistics; the versioned key store in that place
    // serves none of them.
    if (keyStack >= KeyStackVersion::V2)
    {
        PublishOver<MetaStoreClientRest>(ClientLocal::MetaStoreRoute, components.keyStore);
    }
    PublishRoute(ClientLocal::FileLockingRoute,
                 std::make_shared<FileLockingRest>(components.fileSystem));
}

template <class Handler>
void Client::PublishOver(const std::string& route, const ActorRef& component)
{
    // An empty reference means that the filespace does not run this component, and its route is
    // then left unpublished.
    if (component)
    {
        PublishRoute(route, std::make_shared<Handler>(component));
    }
}

void Client::PublishRoute(const std::string& route, std::shared_ptr<HttpHandlerBase> handler)
{
    // Registered first and noted second: if the registration throws, the list does not claim a
    // route that was never published.
    context.restService->RegisterHandler(route, std::move(handler));
    // A route published twice is noted once, so it is also unregistered once.
    if (std::find(publishedRoutes.begin(), publishedRoutes.end(), route) == publishedRoutes.end())
    {
        publishedRoutes.push_back(route);
    }
}

// Removes the noted routes in two passes, first those named in RemovalOrder, in its order, then
// whatever is left. Stop calls this before releasing the filespace client.
void Client::UnregisterRestHandlers()
{
    if (context.restService == nullptr)
    {
        return;
    }
    // Only what this filespace published: a route of the same name may belong to someone else,
    // and the public route keeps the name it was published under.
    std::vector<std::string> routes = std::exchange(publishedRoutes, {});
    // Routes published as "objectstore", "v1/docs", "fs" are removed as "v1/docs", "objectstore",
    // "fs". Names in the order that were not published match nothing and are passed over.
    for (const std::string_view name : ClientLocal::RemovalOrder)
    {
        const bool isPublic = name == ClientLocal::V1RoutePrefix;
        for (auto route = routes.begin(); route != routes.end();)
        {
            // The public route is matched by its prefix, so it is found even if the configured
            // name has changed since. The others must match in full: "fs" must not take "fsEntry"
            // with it.
            if (isPublic ? route->starts_with(name) : *route == name)
            {
                context.restService->UnregisterHandler(*route);
                // Erasing invalidates the iterator, so the loop goes on from the one that erase
                // returns and advances by itself only when nothing was erased.
                route = routes.erase(route);
            }
            else
            {
                ++route;
            }
        }
    }
    // Catches routes that have no place in RemovalOrder, so that none of them outlives the
    // filespace client behind it.
    for (const std::string& route : routes)
    {
        context.restService->UnregisterHandler(route);
    }
}
