#include "Actors/ActorLiveness.h"
#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "BlockStore/Common/BlockBufferPool.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/FileSpace/KeyStackVersion.h"
#include "ConfigManager/Client/ClientConfigManagerBase.h"
#include "ConfigManager/FormatDataSize.h"
#include "ConfigManager/FsSettingsAccessor.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/Interfaces/FileSystemControl.h"
#include "FileSystem/Client/SharedActorUsers.h"
#include "FileSystem/Locking/FileLockingControl.h"
#include "MetaStore/Common/Settings.h"
#include "Telemetry/TelemetryClientBase.h"

#include <boost/numeric/conversion/cast.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>

// The start of a filespace whose metadata environment is ready, and its stop: one fixed order
// each, the stop running from the top of the stack to the bottom so that nothing is flushed into
// a layer that is already gone.

namespace FileSystemClientStartLocal {

constexpr std::uint64_t DefaultBlockSize = 262144;
// A file holds at most 2^31 blocks.
constexpr unsigned FileSizeLimitBlockBits = 31;
constexpr const char* CacheRecoveryPath = "cache recovery";

bool IsSnapshotMount(const StartOptions& options)
{
    return options.mountKind == 1 || options.mountKind == 2;
}

} // namespace FileSystemClientStartLocal

void FileSystemClient::Start(const Auth::UserCredentials& credentials, const StartOptions& options)
{
    const auto begin = std::chrono::steady_clock::now();
    startOptions = options;
    SetupMetadataEnv(credentials, FilespaceVersion::Unknown, std::string());
    ExecuteGuarded([&] { StartFileSystem(credentials); },
                   [this](std::exception_ptr error) {
                       // The failed start's stop logged the user out and stopped the heartbeat:
                       // the environment has no hub session left to start on, so the next Start
                       // must build it anew.
                       ExecuteSafe([this] { TearDownMetadataEnv(); });
                       std::rethrow_exception(error);
                   });
    RemoteRekey();

    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - begin);
    const std::uint64_t elapsedMs = static_cast<std::uint64_t>(elapsed.count()) / 1000;
    if (IsStartingOrRunning(telemetryActor))
    {
        SendTelemetryEvent("FilespaceConnected", MakeConnectedEvent(elapsedMs));
    }
    if (telemetryClient)
    {
        V6::TelemetryRecords records = MakeConnectedProperties(elapsedMs);
        // Telemetry never holds up the start: neither record is awaited.
        ExternalQuery<>::SendCall(0, telemetryClient, &V6::TelemetryClientBase::UpdateRecords,
                                  records);
        if (properties.version < FilespaceVersion::V4)
        {
            records.erase("SyncTime");
        }
        ExternalQuery<>::SendCall(0, telemetryClient, &V6::TelemetryClientBase::UpdateRecords,
                                  MakeLogInProperties(records));
    }
}

void FileSystemClient::Stop()
{
    // A failed stop has still ended the running filespace; the metadata environment goes too,
    // or nothing would ever take it down.
    std::exception_ptr failure;
    try
    {
        StopFileSystem();
    }
    catch (const std::exception&)
    {
        failure = std::current_exception();
    }
    TearDownMetadataEnv();
    if (failure)
    {
        std::rethrow_exception(failure);
    }
}

void FileSystemClient::StartFileSystem(const Auth::UserCredentials& credentials)
{
    if (started)
    {
        return;
    }
    if (!metadataReady)
    {
        THROW_EXCEPTION(InvalidStateException("The file metadata service is not started."));
    }
    Log(LogLevel::Info, "Starting filespace...");
    Status(Stage::Starting, "Starting the data services...");
    try
    {
        if (!IsFilespaceInitialized())
        {
            THROW_EXCEPTION(InvalidStateException("The filespace is not initialized!"));
        }

        const std::uint64_t blockSize =
            settingsAccessor
                ? settingsAccessor->GetBlockSize()
                : settings->Get("blockSize", FileSystemClientStartLocal::DefaultBlockSize)
                      .convert<std::uint64_t>();
        properties.blockSize = boost::numeric_cast<std::uint32_t>(blockSize);
        BlockBufferPool::Instance().SetDataSize(blockSize);
        fileSizeLimit = blockSize << FileSystemClientStartLocal::FileSizeLimitBlockBits;
        Log(LogLevel::Info, "Running with FileSizeLimit=", FormatDataSize(fileSizeLimit, false));

        const std::shared_ptr<ServerCryptoConfig> serverCrypto = CreateServerCryptoConfig();
        CreateUserSessionActor(serverCrypto);
        UserSessionLogin(credentials);
        CreateKeyRangeLockingProxy();
        InitializeSessionServices(serverCrypto);

        CreateRemoteCacheActor();
        std::unique_ptr<ProxyResolverBase> resolver = CreateProxyResolver();
        CreateObjectStore(ResolveObjectStoreProxy(resolver.get()));
        CreateObjectStoreScheduler(std::move(resolver));
        CreateLogStore();
        CreateCache();
        CreateCryptoStore();
        CreateCompressor();
        CreateHostOS();
        CreateTimeSyncActor();
        CreateFileStoreActor();
        CreateFileLockingClient();
        CreateFileSystemActor();
        CreateAuditor();

        ConnectSchedulerEvents();
        ConnectCacheEvents();
        GiveFileSystemToFileStore();
        GiveFileSystemToUserSession();
        CreateFileSystemAspects();
        ConnectAuditSettings();
        ConnectHubTime();
        ConnectRootPoint();
        ConnectRemoteCacheConfig();

        CreatePreloadManager();
        ExternalQuery<>::AwaitCall(0, fileLockingClient, &FileLockingControl::Initialize,
                                   fileSystem);

        Status(Stage::Starting, "Performing a data cache integrity check (do not shut down Zelto "
                                "during this step)...");
        startupGuard->RunCriticalPath(
            [this] {
                ExternalQuery<>::AwaitCall(0, layers.Get(BlockStoreLayer::DataCache),
                                           &BlockStore::CacheControl::Initialize,
                                           layers.Get(BlockStoreLayer::FileStore),
                                           std::weak_ptr<ActorRefBase>(fileSystem));
            },
            FileSystemClientStartLocal::CacheRecoveryPath, CurrentKeyStackVersion());

        if (!FileSystemClientStartLocal::IsSnapshotMount(startOptions))
        {
            ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystemControl::InitPinningManager,
                                       ActorRefWeak(preloader));
            ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystemControl::InitPreHydrationManager,
                                       ActorRefWeak(preloader));
        }
        ConnectUserState();

        Status(Stage::Starting, "Starting the metadata synchronization...");
        metadataServices->StartServices(configManager);
    }
    catch (const std::exception& error)
    {
        Log(LogLevel::Debug, error.what());
        const std::exception_ptr failure = std::current_exception();
        // The caller must get the step's own error: a stop that fails as well is only logged.
        ExecuteSafe([this] { StopFileSystem(); });
        std::rethrow_exception(failure);
    }
    started = true;
    Log(LogLevel::Info, "filespace started.");
}

void FileSystemClient::StopFileSystem()
{
    Log(LogLevel::Info, "Stopping filespace.");
    // A failing step must not leave the client started with the steps after it undone: the
    // teardown refuses a started client, so one failure would keep the filespace up for good.
    std::exception_ptr firstFailure;
    const auto step = [&](const std::function<void()>& work) {
        try
        {
            work();
        }
        catch (const std::exception& error)
        {
            Log(LogLevel::Warning, "A step of the filespace stop failed: ", error.what());
            if (!firstFailure)
            {
                firstFailure = std::current_exception();
            }
        }
    };
    const auto stopLayer = [&](BlockStoreLayer layer) {
        step([&] { System().StopActor(layers.Get(layer), StopTimeoutSeconds); });
    };
    Status(Stage::Stopping, "Stopping the data services...");
    // Telemetry never fails its sender: a record that cannot be written must not keep the
    // filespace (and, in the destructor, the metadata environment) running.
    ExecuteSafe([this] { SendDisconnectTelemetry(); });
    step([&] { UserSessionLogout(); });
    step([&] { DisconnectUserState(); });
    step([&] { DisconnectRemoteCacheConfig(); });
    step([&] { CloseActiveFileLocks(); });
    step([&] { PushLastChanges(); });
    step([&] { StopHeartbeat(); });
    if (metadataServices)
    {
        step([&] { metadataServices->StopServices(); });
    }

    Status(Stage::Stopping, "Stopping the file pinning...");
    step([&] { StopPreloader(); });
    Status(Stage::Stopping, "Stopping the auditor...");
    step([&] { StopAuditor(); });
    Status(Stage::Stopping, "Stopping the file system...");
    step([&] { StopFileSystemActor(); });
    Status(Stage::Stopping, "Stopping the file locking");
    step([&] { StopFileLocking(); });
    step([&] { StopHostOS(); });
    stopLayer(BlockStoreLayer::FileStore);
    Status(Stage::Stopping, "Stopping the time sync");
    step([&] { StopTimeSync(); });
    Status(Stage::Stopping, "Stopping the block stores...");
    stopLayer(BlockStoreLayer::Compressor);
    stopLayer(BlockStoreLayer::CryptoStore);
    Status(Stage::Stopping, "Stopping the data cache...");
    stopLayer(BlockStoreLayer::DataCache);
    Status(Stage::Stopping, "Stopping the log store...");
    stopLayer(BlockStoreLayer::LogStore);

    Status(Stage::Stopping, "Stopping the object store...");
    stopLayer(BlockStoreLayer::ObjectScheduler);
    // The shared actors stop with their last user; one this client did not count is its own.
    step([&] {
        if (std::exchange(remoteCacheUsed, false))
        {
            // No longer this client's to stop, whoever stops it.
            remoteCache.reset();
            SharedActorUsers::Release(System(), RemoteCacheActorName, StopTimeoutSeconds);
        }
        else
        {
            System().StopActor(remoteCache, StopTimeoutSeconds);
        }
    });
    step([&] {
        if (std::exchange(objectStoreUsed, false))
        {
            layers.Set(BlockStoreLayer::ObjectStore, ActorRef());
            SharedActorUsers::Release(System(), ObjectStoreName, StopTimeoutSeconds);
        }
        else
        {
            System().StopActor(layers.Get(BlockStoreLayer::ObjectStore), StopTimeoutSeconds);
        }
    });
    // The configuration manager belongs to the metadata environment, which outlives this stop:
    // a stopped one would be what the next start (or a failed start's retry) reads its settings
    // through. It only forgets this session's crypto configurations; the teardown stops it.
    if (IsStartingOrRunning(configManager))
    {
        step([&] {
            ExternalQuery<>::AwaitCall(0, configManager,
                                       &ClientConfigManagerBase::ResetCryptoConfig);
        });
    }
    step([&] { System().StopActor(keyRangeLocking, StopTimeoutSeconds); });
    step([&] { StopUserSession(); });

    objectStoreBuilder.reset();
    started = false;
    startOptions = StartOptions();
    Log(LogLevel::Info, "Filespace stopped.");
    if (firstFailure)
    {
        std::rethrow_exception(firstFailure);
    }
}

void FileSystemClient::CloseActiveFileLocks()
{
    if (!IsStartingOrRunning(fileLockingClient))
    {
        return;
    }
    Status(Stage::Stopping, "Closing active file locks...");
    ExternalQuery<>::AwaitCall(0, fileLockingClient, &FileLockingControl::Shutdown);
}
