#include "Actors/Actor.h"
#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/FileSpace/KeyStackVersion.h"
#include "ConfigManager/Client/ServerCryptoConfig.h"
#include "ConfigManager/ConfigManager.h"
#include "ConfigManager/FsSettingsAccessor.h"
#include "FileSystem/Auth/UserSession/IdServiceActor.h"
#include "FileSystem/Auth/UserSession/WebServiceClientActor.h"
#include "FileSystem/Client/ClientSettingsBuilder.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Common/Utils/WebServiceFetcher.h"
#include "MetaStore/Common/Settings.h"
#include "Node/Node.h"
#include "Session/ServerInfoDiscovererBase.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/MapConfiguration.h>
#include <boost/numeric/conversion/cast.hpp>

// The metadata environment set-up: one fixed order, once per environment; a failure takes down
// whatever the set-up made before it.

namespace {

constexpr const char* InitSection = "FilespaceInit";

} // namespace

void FileSystemClient::SetupMetadataEnv(const Auth::UserCredentials& credentials,
                                        FilespaceVersion version, const std::string& encryptionMode)
{
    if (metadataReady)
    {
        return;
    }
    StartupFlag request = StartupFlag::None;
    RunSetupStep(SetupStep::StartupRequest, [&] { request = ReadStartupRecoveryRequest(); });
    switch (startupGuard->CheckStartup(request))
    {
    case StartupCheckResult::StoredErrorStands:
        startupGuard->RaiseStoredError();
        break;
    case StartupCheckResult::RecyclingFailed:
        THROW_EXCEPTION(InitException("Error while reindexing the Filespace."));
    case StartupCheckResult::FlagIgnored:
        Log(LogLevel::Warning, "The Filespace has a consistent local file index, but flag for "
                               "reindex passed. Ignoring.");
        break;
    default:
        break;
    }

    // The set-up adopts the hub's key stack for the whole process. One that fails must not leave
    // it behind: the next set-up's probe would read the hub in that layout, one this client may
    // have turned down.
    const KeyStackVersion keyStackBefore = CurrentKeyStackVersion();
    ExecuteGuarded([&] { DoSetupMetadataEnv(credentials, version, encryptionMode); },
                   [this, keyStackBefore](std::exception_ptr error) {
                       Log(LogLevel::Error, "Cannot set up the file metadata service!");
                       Log(LogLevel::Debug, ExceptionToString(error));
                       // The caller must get the set-up's own error and nothing may stay running,
                       // so neither clean-up step may cut the other short.
                       ExecuteSafe([this] {
                           RunSetupStep(SetupStep::StopHeartbeat, [this] { StopHeartbeat(); });
                       });
                       ExecuteSafe([this] { TearDownMetadataEnv(); });
                       SetCurrentKeyStackVersion(keyStackBefore);
                       std::rethrow_exception(error);
                   });
}

void FileSystemClient::DoSetupMetadataEnv(const Auth::UserCredentials& credentials,
                                          FilespaceVersion version,
                                          const std::string& encryptionMode)
{
    Log(LogLevel::Info, "Starting file metadata service...");
    Status(Stage::Starting, "Starting the metadata services...");
    RunSetupStep(SetupStep::WebServiceFetcher, [this] { CreateWebServiceFetcherActor(); });
    RunSetupStep(SetupStep::WebServiceClient, [this] { CreateWebServiceClientActor(); });
    RunSetupStep(SetupStep::IdService, [this] { CreateIdServiceActor(); });
    if (version == FilespaceVersion::Unknown)
    {
        RunSetupStep(SetupStep::ServerSession, [this] { SetupServerSession(); });
        RunSetupStep(SetupStep::Login, [&] { Login(credentials); });
    }
    RunSetupStep(SetupStep::AtomicCounter, [this] { CreateAtomicCounterProxy(); });
    RunSetupStep(SetupStep::KeyStackVersion, [&] {
        SetCurrentKeyStackVersion(GetRemoteKeyStackVersion(params.actorSystem, version));
    });
    RunSetupStep(SetupStep::EpochProxy, [this] { CreateEpochProxy(); });
    RunSetupStep(SetupStep::Node, [this] { CreateNode(); });
    RunSetupStep(SetupStep::SnapshotManager, [this] { CreateSnapshotManager(); });
    RunSetupStep(SetupStep::MetadataServices, [this] { CreateMetadataServices(); });
    RunSetupStep(SetupStep::TelemetryActor, [this] { CreateTelemetryActor(); });
    RunSetupStep(SetupStep::EpochManager, [this] { CreateEpochManager(); });
    if (startupGuard->WasRecycled())
    {
        RunSetupStep(SetupStep::DeleteLocalMetadata, [this] {
            metadataServices->DeleteLocalMetadataOnHub(node->GetIdentity().nodeIndex);
        });
    }
    RunSetupStep(SetupStep::PreparePrincipalRecords,
                 [this] { metadataServices->UpgradePrincipals(); });
    RunSetupStep(SetupStep::ConfigManager, [this] { CreateConfigManager(); });

    FilespaceVersion filespaceVersion = version;
    Config::Setting storedVersion;
    if (filespaceVersion == FilespaceVersion::Unknown &&
        settingsAccessor->TryGet(InitSection, "filespaceVersion", storedVersion))
    {
        filespaceVersion =
            FilespaceVersion(boost::numeric_cast<std::uint16_t>(storedVersion.AsUint32()));
    }
    if (filespaceVersion == FilespaceVersion::Unknown)
    {
        THROW_EXCEPTION(InvalidArgumentException("Unknown filespace version!"));
    }
    RunSetupStep(SetupStep::RegisterDefinitions, [&] {
        ExternalQuery<>::AwaitCall(
            0, configManager, &ConfigManagerBase::RegisterDefinitionsForVersion, filespaceVersion);
    });
    const std::string mode =
        encryptionMode.empty() ? settingsAccessor->GetEncryptionMode() : encryptionMode;
    if (mode.empty())
    {
        THROW_EXCEPTION(InvalidArgumentException("Unknown encryption mode!"));
    }
    RunSetupStep(SetupStep::CheckFilespaceVersion,
                 [&] { CheckFilespaceVersion(filespaceVersion); });
    SetFilespaceProperties(filespaceVersion, mode);

    RunSetupStep(SetupStep::OpenMetaStore, [this] { metadataServices->SetUpMetaStore(); });
    RunSetupStep(SetupStep::ConfigureMetaStore,
                 [this] { metadataServices->ConfigureRemoteProxy(configManager); });
    RunSetupStep(SetupStep::CheckDatabaseSize,
                 [this] { metadataServices->CheckMetadataFileUtilization(); });
    RunSetupStep(SetupStep::TelemetryClient, [this] { CreateTelemetryClient(); });
    RunSetupStep(SetupStep::FileSystemInitManager, [this] { CreateFileSystemInitManager(); });
    if (filespaceVersion >= FilespaceVersion::V4)
    {
        RunSetupStep(SetupStep::RequestBuilders, [this] { RegisterRequestBuilders(); });
    }
    // The discoverer reads the hub's versions through the store's proxy from now on; the
    // accessor holds its own reference, so it outlives this set-up.
    if (const ActorRef discoverer = System().GetActor(ServerInfoDiscovererName))
    {
        RunSetupStep(SetupStep::ServerVersionProvider, [this, &discoverer] {
            const KeyStackVersion keyStack = CurrentKeyStackVersion();
            const ActorRef store = metadataServices->GetRemoteKeyStoreProxy();
            ExternalQuery<>::AwaitCall(
                0, discoverer, &ServerInfoDiscovererBase::SetRemoteVersionAccessor,
                ServerInfoDiscovererBase::RemoteVersionAccessor(
                    [keyStack, store] { return ReadRemoteVersionRecord(keyStack, store); }));
        });
    }

    metadataReady = true;
    Log(LogLevel::Info, "File metadata service started...");
}

void FileSystemClient::RunSetupStep(SetupStep, const std::function<void()>& work)
{
    work();
}

bool FileSystemClient::IsFilespaceInitialized()
{
    Config::Setting objectStore;
    return settingsAccessor->TryGet("FilespaceConfig", "objectStore", objectStore);
}

std::shared_ptr<ServerCryptoConfig> FileSystemClient::CreateServerCryptoConfig()
{
    Config::Setting publicKey;
    if (!settingsAccessor->TryGet(InitSection, "serverRSAPublic", publicKey) ||
        publicKey.AsString().empty())
    {
        THROW_EXCEPTION(InvalidStateException("Server public key not found!"));
    }
    return std::make_shared<ServerCryptoConfig>(publicKey.AsString(), properties.version);
}

void FileSystemClient::CreateWebServiceFetcherActor()
{
    // The fetcher reads "proxy" and the CA file from one configuration: the settings' proxy
    // over the process configuration.
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> config(new Poco::Util::LayeredConfiguration);
    Poco::AutoPtr<Poco::Util::MapConfiguration> proxy(new Poco::Util::MapConfiguration);
    proxy->setString("proxy", settings->Get("proxy", std::string()).toString());
    config->add(proxy, 0);
    if (params.processConfig != nullptr)
    {
        config->add(Poco::Util::AbstractConfiguration::Ptr(params.processConfig, true), 1);
    }
    // The web-service client sets the URL once it knows the web service.
    webServiceFetcher =
        System().CreateActorOf(System().GetDefaultDispatcher(), "WebServiceFetcherActor", [config] {
            return std::make_unique<WebServiceFetcher>("", *config);
        });
}

void FileSystemClient::CreateWebServiceClientActor()
{
    webServiceClient = System().CreateActorOf(
        System().GetDefaultDispatcher(), "WebServiceClientActor", [fetcher = webServiceFetcher] {
            return std::make_unique<Auth::WebServiceClientActor>(fetcher);
        });
}

std::unique_ptr<Config::ConfigSettingsBuilder> FileSystemClient::CreateSettingsBuilder()
{
    return std::make_unique<Config::ClientSettingsBuilder>();
}

void FileSystemClient::CreateIdServiceActor()
{
    idService = System().CreateActorOf(
        System().GetDefaultDispatcher(), "IdServiceActor",
        [client = webServiceClient] { return std::make_unique<Auth::IdServiceActor>(client); });
}

void FileSystemClient::CreateConfigManager()
{
    Config::ConfigManagerParams managerParams;
    managerParams.nodeId = node ? node->GetIdentity().nodeIndex : NodeId(0);
    managerParams.filespaceId = params.filespaceId;
    managerParams.keyStackVersion = CurrentKeyStackVersion();
    managerParams.metaStore = metadataServices ? metadataServices->GetKeyStore() : ActorRef();
    managerParams.settingsBuilder = CreateSettingsBuilder();
    managerParams.configDirectory = params.clientDirs.GetPath().toString();
    configManager = System().CreateActorOf(
        System().GetDefaultDispatcher(), "ClientConfigManager",
        [this, &managerParams] { return params.configManagerFactory(std::move(managerParams)); });
    settingsAccessor = std::make_unique<FsSettingsAccessor>(configManager);
}

void FileSystemClient::SetFilespaceProperties(FilespaceVersion version,
                                              const std::string& encryptionMode)
{
    properties = FilespaceProperties{version, encryptionMode, 0};
    CurrentFilespaceContext().SetFilespaceVersion(version);
}
