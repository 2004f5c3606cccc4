#include "Actors/Actor.h"
#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Audit/Actors/Auditor.h"
#include "Audit/Stores/AuditorPipelineBuilder.h"
#include "Audit/Stores/File/Helpers/Log/PrefixBuilder/AuditLogBundlePrefixBuilder.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/FilespaceStartupExceptions.h"
#include "Common/FileSpace/KeyStackVersion.h"
#include "Common/PocoUtils/ConfiguredCaFile.h"
#include "Common/Utils/ExecutableVersion.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "FileSystem/Auth/IdService.h"
#include "FileSystem/Auth/LoggedInUser.h"
#include "FileSystem/Auth/LoginEnvironmentData.h"
#include "FileSystem/Auth/SessionInfoProvider.h"
#include "FileSystem/Auth/UserSession.h"
#include "FileSystem/Client/ClientWebServiceHeaders.h"
#include "FileSystem/Client/DataPathBuilders.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/FileSystemClientRecords.h"
#include "FileSystem/Client/FileSystemContext.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "FileSystem/Client/HostOSAdapter.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "FileSystem/Client/NullHostOS.h"
#include "FileSystem/Client/OSXHost.h"
#include "FileSystem/Client/PendingConflictedCopies.h"
#include "FileSystem/Common/FileSystemAccessMode.h"
#include "FileSystem/Common/FileSystemInitManager.h"
#include "FileSystem/Preloader/PreloadManager.h"
#include "FileSystem/Preloader/V3/PreloadManagerV3.h"
#include "MetaStore/Common/Settings.h"
#include "Metadata/FileSystemPrefetcherConfig.h"
#include "Node/Node.h"
#include "Platform/Unix/MachineInfo.h"
#include "Service/TimeSyncService/TimeSyncActor.h"
#include "Service/TimeSyncService/TimeSyncProxy.h"
#include "Telemetry/TelemetryActorParams.h"

#include <Poco/Util/LayeredConfiguration.h>
#include <boost/uuid/uuid_io.hpp>

#include <filesystem>
#include <sstream>
#include <utility>

namespace {

constexpr const char* DataCacheInMemoryKey = "cache.inmemory";
constexpr const char* RequireCacheDirKey = "requireCacheDirExists";
constexpr const char* TimeSyncServiceName = "TimeSyncService";
constexpr std::int64_t TimeSyncPeriodSeconds = 3600;

template <typename Value>
Value ReadSetting(const Settings& settings, const std::string& key, const Value& fallback)
{
    return settings.Get(key, fallback).template convert<Value>();
}

std::string ComponentVersionText()
{
    std::ostringstream text;
    text << ExecutableVersion::current.version;
    return text.str();
}

} // namespace

ActorRef FileSystemClient::GetLowerBlockStore(BlockStoreLayer level) const
{
    return layers.FindLowerBlockStore(level);
}

NodeInfo FileSystemClient::CurrentNodeInfo()
{
    if (!node)
    {
        THROW_EXCEPTION(InvalidStateException("The node identity is not set up."));
    }
    return node->GetNodeInfo();
}

DataPath::DataPathInputs FileSystemClient::GetDataPathInputs()
{
    DataPath::DataPathInputs inputs;
    inputs.configManager = configManager;
    inputs.globalKeystore = metadataServices ? metadataServices->GetKeyStore() : ActorRef();
    inputs.nodeId = CurrentNodeInfo().nodeIndex;
    inputs.filespaceVersion = properties.version;
    inputs.snapshotId = static_cast<std::int32_t>(startOptions.snapshotId);
    return inputs;
}

DataPath::DataCacheSetup FileSystemClient::ReadCacheSetup()
{
    DataPath::DataCacheSetup setup;
    // Only the parameters' own settings may ask for a memory-only cache; the empty stand-in
    // answers the default anyway.
    setup.inMemory =
        params.settings != nullptr && ReadSetting<bool>(*settings, DataCacheInMemoryKey, false);
    if (setup.inMemory)
    {
        // The key belongs to the next persistent cache: a memory-only one must not use it up.
        return setup;
    }
    if (params.processConfig != nullptr && params.processConfig->getBool(RequireCacheDirKey, false))
    {
        // It holds for this one cache creation: a later start (after the user moved the cache
        // folder back, say) must not fail on it again.
        params.processConfig->remove(RequireCacheDirKey);
        setup.requireCacheDir = true;
    }
    setup.folders = params.clientDirs;
    setup.fatalErrorHandler = startupGuard->GetCorruptionErrorHandler(CurrentKeyStackVersion());
    if (startupGuard->ShouldResetCacheLocation())
    {
        setup.resetPolicy = CacheResetPolicy::ResetLocation;
    }
    else if (params.recreateLocalState == 1 || startupGuard->WasRecycled())
    {
        setup.resetPolicy = CacheResetPolicy::ResetCache;
    }
    else
    {
        setup.resetPolicy = CacheResetPolicy::Keep;
    }
    return setup;
}

ActorRef FileSystemClient::MakeCacheAdapter()
{
    DataPath::DataCacheSetup setup = ReadCacheSetup();
    return DataPath::CreateCache(System(), layers, GetDataPathInputs(), std::move(setup));
}

void FileSystemClient::CreateCache()
{
    MakeCacheAdapter();
}

void FileSystemClient::CreateCryptoStore()
{
    DataPath::CreateCryptoStore(System(), layers);
}

void FileSystemClient::CreateCompressor()
{
    DataPath::CreateCompressor(System(), layers);
}

void FileSystemClient::CreateHostOS()
{
    ActorSystem& system = System();
    hostOsActor = system.CreateActorOf(system.GetDefaultDispatcher(), OSXHost::Name,
                                       [] { return std::make_unique<OSXHost>(); });
    hostOs = hostOsActor ? std::shared_ptr<HostOS>(std::make_shared<HostOSAdapter>(hostOsActor))
                         : std::shared_ptr<HostOS>(std::make_shared<NullHostOS>());
}

ActorRef FileSystemClient::CreateTimeSyncProxy()
{
    ActorSystem& system = System();
    const ActorRef service = system.GetActor(GetServiceAddress(TimeSyncServiceName));
    const NodeId nodeId = CurrentNodeInfo().nodeIndex;
    return system.CreateActorOf(system.GetDefaultDispatcher(), "TimeSyncProxy", [&] {
        return std::unique_ptr<Actor>(
            params.timeSyncProxyFactory(service, serverSession, serverSession, nodeId));
    });
}

void FileSystemClient::CreateTimeSyncActor()
{
    timeSyncProxy = CreateTimeSyncProxy();
    ActorSystem& system = System();
    timeSyncActor = system.CreateActorOf(system.GetDefaultDispatcher(), "TimeSyncActor", [this] {
        return std::make_unique<TimeSyncActor>(timeSyncProxy, TimeSyncPeriodSeconds);
    });
}

std::unique_ptr<Actor> FileSystemClient::MakeFileStore(std::uint32_t snapshotId)
{
    const DataPath::SnapshotFileStoreFactory factory = DataPath::MakeSnapshotFileStoreFactory(
        GetDataPathInputs(), timeSyncActor, params.monotonicClockFactory);
    return factory(GetLowerBlockStore(BlockStoreLayer::FileStore), snapshotId);
}

void FileSystemClient::CreateFileStoreActor()
{
    DataPath::CreateFileStoreActor(
        System(), layers, GetDataPathInputs(),
        [this](const ActorRef&, std::uint32_t snapshotId) { return MakeFileStore(snapshotId); });
}

FileSystemAccessMode FileSystemClient::ReadFileSystemAccessMode() const
{
    return ToFileSystemAccessMode(
        ExternalQuery<>::AwaitCall(0, configManager, &ConfigManagerBase::GetTargetSetting,
                                   std::string("FileSystem"), std::string("FileSystemAccessMode")));
}

FileSystemContext FileSystemClient::MakeFileSystemContext(FileSystemAccessMode accessMode) const
{
    FileSystemContext context;
    if (metadataServices)
    {
        context.metaStore = metadataServices->GetKeyStore();
        context.synchronizer = metadataServices->GetKeyStore();
    }
    if (startOptions.mountKind != 2)
    {
        context.fileStore = layers.Get(BlockStoreLayer::FileStore);
    }
    context.hostOs = hostOs;
    context.objectScheduler = layers.Get(BlockStoreLayer::ObjectScheduler);
    context.fileLocking = fileLockingClient;
    context.lockLosses = lockLosses;
    context.keyRangeLocking = keyRangeLocking;
    context.configManager = configManager;
    context.snapshotManager = snapshotManager;
    context.dataCache = layers.Get(BlockStoreLayer::DataCache);
    context.telemetryClient = telemetryClient;
    context.userSession = userSession;
    context.idService = idService;
    context.snapshotMode = startOptions.mountKind;
    context.snapshotId = startOptions.snapshotId;
    // Beside the metadata store in the filespace's state folder: both outlive a restart.
    context.pendingConflictedCopies =
        std::filesystem::path(params.clientDirs.GetPath().toString()) /
        PendingConflictedCopies::FileName;
    context.accessMode = static_cast<std::uint32_t>(
        startOptions.readOnly ? FileSystemAccessMode::ForceReadOnly : accessMode);
    if (params.processConfig != nullptr)
    {
        context.prefetcherConfig = ReadFileSystemPrefetcherConfig(*params.processConfig);
    }
    return context;
}

void FileSystemClient::CreateFileSystemActor()
{
    const ShareAccessList shares =
        ExternalQuery<>::AwaitCall(0, userSession, &Auth::UserSession::GetUserShares);
    if (properties.version >= FilespaceVersion::V7 && shares.empty())
    {
        THROW_EXCEPTION(NoFilespacePermissionsException(
            "You don't have access to this filespace. Contact your administrator to request "
            "permission."));
    }
    const FileSystemAccessMode accessMode = ReadFileSystemAccessMode();

    ActorSystem& system = System();
    fileSystem = system.CreateActorOf(system.GetDefaultDispatcher(), "FileSystem", [&] {
        const FileSystemContext context = MakeFileSystemContext(accessMode);
        FileSystemParams fileSystemParams;
        fileSystemParams.filespaceName = params.filespaceName;
        fileSystemParams.filespaceId = params.filespaceId;
        fileSystemParams.blockSize = properties.blockSize;
        fileSystemParams.fileSizeLimit = fileSizeLimit;
        fileSystemParams.nodeId = CurrentNodeInfo().nodeIndex;
        return CreateFileSystemActor(context, fileSystemParams, shares);
    });
}

std::unique_ptr<Actor> FileSystemClient::CreateFileSystemActor(const FileSystemContext& context,
                                                               const FileSystemParams& fsParams,
                                                               const ShareAccessList& shares)
{
    const FileStoreBuilder fileStoreBuilder = [this](std::uint32_t snapshotId) {
        return MakeFileStore(snapshotId);
    };
    return params.fileSystemActorFactory(context, fileStoreBuilder, fsParams, shares);
}

void FileSystemClient::CreateAuditor()
{
    // The auditor comes after the login: nobody logged in (LoggedOutUserException) fails it
    // rather than write records that name no one.
    const std::shared_ptr<Auth::LoggedInUser> user =
        ExternalQuery<>::AwaitCall(0, userSession, &Auth::SessionInfoProvider::GetLoggedInUser);
    ActorSystem& system = System();
    auditor = system.CreateActorOf(system.GetDefaultDispatcher(), "Auditor", [&] {
        const NodeInfo nodeInfo = CurrentNodeInfo();
        const std::uint32_t nodeIndex = static_cast<std::uint32_t>(nodeInfo.nodeIndex);
        AuditorPipelineBuilderParams pipeline;
        pipeline.actorSystem = &system;
        pipeline.configManager = configManager;
        pipeline.fileSystem = fileSystem;
        pipeline.telemetryClient = telemetryClient;
        pipeline.readChunkSize = properties.blockSize;
        pipeline.snapshotMount = startOptions.mountKind == 1 || startOptions.mountKind == 2;
        pipeline.useInMemStore = ReadSetting<bool>(*settings, "auditor.useInMemStore", false);
        pipeline.rotationTime =
            ReadSetting<std::uint64_t>(*settings, "auditor.rotationTime", pipeline.rotationTime);
        pipeline.pathParams.nodeId = nodeIndex;
        pipeline.pathParams.prefixBuilder = MakePrefixBuilderFromSettings(*settings);
        pipeline.enrichment.userId = boost::uuids::to_string(user->principal.id);
        pipeline.enrichment.userName = user->principal.key.name;
        pipeline.enrichment.hostName = nodeInfo.hostName;
        pipeline.enrichment.osName = GetOsName();
        pipeline.enrichment.osVersion = GetMacOsVersion();
        pipeline.enrichment.filespace = params.filespaceName;
        pipeline.enrichment.filespaceUuid = boost::uuids::to_string(params.filespaceId);
        pipeline.enrichment.nodeId = std::to_string(nodeIndex);
        params.auditorPipelineParamsCustomizer(pipeline);
        auto builder = std::make_unique<AuditorPipelineBuilder>(pipeline);

        AuditorParams auditorParams;
        auditorParams.configManager = configManager;
        auditorParams.fileSystem = fileSystem;
        params.auditorParamsCustomizer(auditorParams);
        return std::make_unique<Auditor>(auditorParams, std::move(builder));
    });
}

void FileSystemClient::CreatePreloadManager()
{
    const ActorRef& dataCache = layers.Get(BlockStoreLayer::DataCache);
    if (!dataCache)
    {
        THROW_EXCEPTION(
            AssertionFailedException("Cache must be available at the point of PreloadManager "
                                     "creation"));
    }
    ActorSystem& system = System();
    const ActorRef metaStore = metadataServices ? metadataServices->GetKeyStore() : ActorRef();
    // Below version 4 there is no metadata cache to pin and no remote cache to pre-hydrate for.
    const bool version3 = properties.version < FilespaceVersion::V4;
    preloader = system.CreateActorOf(
        system.GetDefaultDispatcher(), "Preloader", [&]() -> std::unique_ptr<Actor> {
            if (version3)
            {
                return std::make_unique<PreloadManagerV3>(fileSystem, dataCache, metaStore);
            }
            return std::make_unique<PreloadManager>(fileSystem, dataCache, metaStore);
        });
}

bool FileSystemClient::IsNfdFormForced()
{
    if (properties.version >= FilespaceVersion::V7)
    {
        return true;
    }
    return ExternalQuery<>::AwaitCall(0, configManager, &ConfigManagerBase::GetTargetSetting,
                                      std::string("FileSystem"), std::string("ForcePathsNfdForm"))
        .AsBool();
}

void FileSystemClient::CreateFileSystemAspects()
{
    FileSystemAspectsParams facadeParams;
    facadeParams.fileSystem = fileSystem;
    facadeParams.auditor = auditor;
    facadeParams.clockFactory = params.monotonicClockFactory;
    facadeParams.isAdmin = IsAdminUser();
    facadeParams.filespaceVersion = properties.version;
    facadeParams.normalizeToNfd = IsNfdFormForced();
    // The old facade goes first: it holds the file-system reference the new one also uses.
    facade.reset();
    facade = std::make_unique<FileSystemAspects>(facadeParams);
}

void FileSystemClient::CreateTelemetryActor()
{
    const Auth::LoginEnvironmentData login =
        ExternalQuery<>::AwaitCall(0, idService, &Auth::IdService::GetLoginEnvironment);
    ActorSystem& system = System();
    webServiceHeaders =
        system.CreateActorOf(system.GetDefaultDispatcher(), "ClientWebServiceHeaders", [this] {
            return std::make_unique<ClientWebServiceHeaders>(serverSession);
        });

    TelemetryActorParams telemetryParams;
    telemetryParams.headers = webServiceHeaders;
    telemetryParams.fetcher = webServiceFetcher;
    const Poco::Util::LayeredConfiguration* config = params.processConfig;
    telemetryParams.component =
        config != nullptr ? config->getString("telemetry.component", "Daemon") : "Daemon";
    telemetryParams.nodeId = CurrentNodeInfo().nodeIndex;
    telemetryParams.filespaceId = params.filespaceId;
    telemetryParams.userId = login.userId;
    telemetryParams.serviceAccountId = login.serviceAccountId;
    if (!login.workspaceId.empty())
    {
        telemetryParams.workspaceId = login.workspaceId;
    }
    telemetryParams.componentVersion =
        config != nullptr ? config->getString("telemetry.componentVersion", ComponentVersionText())
                          : ComponentVersionText();
    telemetryActor = system.CreateActorOf(system.GetDefaultDispatcher(), "TelemetryActor", [&] {
        return params.telemetryActorFactory(telemetryParams);
    });
}

std::unique_ptr<FileSystemInitManager>
FileSystemClient::MakeFileSystemInitManager(ActorSystem* system, const ActorRef& configManager,
                                            const boost::uuids::uuid& filespaceId,
                                            FilespaceVersion version)
{
    std::vector<TrustAnchorSource> trustAnchors;
    if (params.processConfig != nullptr)
    {
        trustAnchors = ConfiguredTrustAnchorSources(*params.processConfig);
    }
    return std::make_unique<FileSystemInitManager>(system, configManager, filespaceId, version,
                                                   std::move(trustAnchors));
}
