#include "FileSystem/Client/MemFileSystemClient.h"

#include "Actors/ActorLiveness.h"
#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/Thread/WaitForCondition.h"
#include "Common/Time/MonotonicClock.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Utils/SecureRandom.h"
#include "ConfigManager/Client/ClientConfigManager.h"
#include "ConfigManager/Client/ServerCryptoConfig.h"
#include "Crypto/RSACipher.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileStore/MemFileStore/MemFileStore.h"
#include "FileSystem/Auth/UserSession/IdServiceActor.h"
#include "FileSystem/Auth/V6/AuthInitializer.h"
#include "FileSystem/Auth/V6/PrincipalManagerService/DummyService.h"
#include "FileSystem/Auth/V6/PrincipalManagerService/PrincipalManagerProxyMock.h"
#include "FileSystem/Auth/V6/PrincipalManagerService/PrincipalRecordLists.h"
#include "FileSystem/Auth/V6/UserSessionActor.h"
#include "FileSystem/Auth/V6/UserSessionActorParams.h"
#include "FileSystem/Client/ClientSettingsBuilder.h"
#include "FileSystem/Client/EmptyFileLockingClient.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Client/FileSystemContext.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "FileSystem/Client/HostOSAdapter.h"
#include "FileSystem/Client/NullHostOS.h"
#include "FileSystem/Client/OSXHost.h"
#include "FileSystem/Client/PendingConflictedCopies.h"
#include "KeyStore/Common/KeyRange.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStore.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreActor.h"
#include "MetaStore/Common/BasicSettings.h"
#include "MetaStore/Common/MetaStoreIndexControl.h"
#include "MetaStore/MetaStoreClient/ClientMetaStoreActor.h"

#include <Poco/Util/LayeredConfiguration.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <memory>
#include <utility>

const boost::uuids::uuid MemFileSystemClient::FixedIdentity = {{0xb7, 0x73, 0xef, 0x88, 0x57, 0x12,
                                                                0x4d, 0x75, 0xb7, 0xaf, 0x40, 0x94,
                                                                0x00, 0xed, 0xcb, 0x7a}};

namespace {

constexpr const char* LoggerName = "MemFileSystemClient";
constexpr std::size_t RootPasswordLength = 14;
constexpr char Base62[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The table that serves a client given no settings: empty, shared by every such client.
std::shared_ptr<BasicSettings> DefaultSettings()
{
    static const std::shared_ptr<BasicSettings> settings = std::make_shared<BasicSettings>();
    return settings;
}

// A uniform number below `bound` (at most 256) from the random source, by rejecting the bytes of
// the incomplete last round so that no value is favoured.
std::size_t RandomBelow(std::size_t bound)
{
    const std::size_t limit = 256 - 256 % bound;
    for (;;)
    {
        unsigned char byte = 0;
        FillRandomBytes(&byte, 1);
        if (byte < limit)
        {
            return byte % bound;
        }
    }
}

bool ContainsRootInAnyCase(const SecureString& text)
{
    const std::string_view root = MemFileSystemClient::RootUserName;
    return std::search(text.begin(), text.end(), root.begin(), root.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           }) != text.end();
}

// The PEM text of a new 2048-bit private key (MakeRsaCipher), kept in wiping memory only: the
// plain copy the cipher writes is wiped before it is freed.
SecureString NewPrivateKeyPem()
{
    const std::unique_ptr<RSACipher> cipher = MakeRsaCipher();
    std::string plain = cipher->WritePrivateKey(nullptr);
    SecureString pem(plain.begin(), plain.end());
    OPENSSL_cleanse(plain.data(), plain.size());
    return pem;
}

} // namespace

MemFileSystemClient::MemFileSystemClient(MemFileSystemClientParams params)
    : Logger(LoggerName)
    , actorSystem(params.actorSystem)
    , fileSystemName(std::move(params.fileSystemName))
    , filespaceVersion(params.filespaceVersion)
    , processConfig(params.processConfig)
    , basicSettings(params.basicSettings)
    , rootPassword(std::move(params.rootPassword))
    , stateFolder(std::move(params.stateFolder))
    , hostOs(std::make_shared<NullHostOS>())
{
    // The caller keeps the table alive; the shared pointer only lends it.
    settings = basicSettings != nullptr
                   ? std::shared_ptr<BasicSettings>(std::shared_ptr<void>(), basicSettings)
                   : DefaultSettings();
}

MemFileSystemClient::~MemFileSystemClient()
{
    ExecuteGuarded([this] { Stop(); },
                   [this](const std::string& report) {
                       if (IsEnabled(LogLevel::Error))
                       {
                           Log(LogLevel::Error, "Failed to stop filespace client: ", report);
                       }
                   },
                   ExceptionDetails::Detailed);
}

SecureString MemFileSystemClient::MakeRootPassword()
{
    SecureString password(RootPasswordLength, '\0');
    do
    {
        for (char& c : password)
        {
            c = Base62[RandomBelow(62)];
        }
        // One of each class the default rules ask for, at three distinct random places.
        std::array<std::size_t, RootPasswordLength> places{};
        for (std::size_t i = 0; i < places.size(); ++i)
        {
            places[i] = i;
        }
        for (std::size_t i = 0; i < 3; ++i)
        {
            std::swap(places[i], places[i + RandomBelow(places.size() - i)]);
        }
        password[places[0]] = Base62[RandomBelow(26)];
        password[places[1]] = Base62[26 + RandomBelow(26)];
        password[places[2]] = Base62[52 + RandomBelow(10)];
    } while (ContainsRootInAnyCase(password));
    return password;
}

void MemFileSystemClient::Start(const Auth::UserCredentials& /*credentials*/,
                                const StartOptions& /*options*/)
{
    if (started)
    {
        return;
    }
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Starting filespace in memory...");
    }
    try
    {
        SetFilespaceContext();
        CreateGlobalKeyStore();
        fileStore = CreateFileStore();
        CreateHostOS();
        CreateFilespaceServices();
    }
    catch (const std::exception& error)
    {
        if (IsEnabled(LogLevel::Error))
        {
            Log(LogLevel::Error, "Cannot set up the filespace: ", error.what());
        }
        Stop();
        throw;
    }
    started = true;
    if (IsEnabled(LogLevel::Warning))
    {
        Log(LogLevel::Warning, "In-memory filespace started.");
    }
}

void MemFileSystemClient::Stop()
{
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Stopping filespace.");
    }
    if (fileSystem)
    {
        actorSystem->StopActor(fileSystem, StopTimeoutSeconds);
        facade.reset();
        fileSystem = nullptr;
    }
    StopAndClear(hostOsActor);
    hostOs = std::make_shared<NullHostOS>();
    StopAndClear(fileStore);
    StopBelowFileStore();
    StopAndClear(configManager);
    StopAndClear(globalKeyStore);
    StopAndClear(userSession);
    StopAndClear(idService);
    StopAndClear(fileLocking);
    StopAndClear(principalManager);
    StopAndClear(dummyService);
    started = false;
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Filespace stopped.");
    }
}

void MemFileSystemClient::StopAndClear(ActorRef& actor)
{
    if (actor)
    {
        actorSystem->StopActor(actor, StopTimeoutSeconds);
        actor = nullptr;
    }
}

void MemFileSystemClient::SleepBetweenPolls(std::int32_t milliseconds)
{
    ThreadSleep()(milliseconds);
}

void MemFileSystemClient::SetFilespaceContext()
{
    // This client has no metadata managers for version 5 (nor below 3): refuse before any actor
    // or process-wide value changes.
    if (filespaceVersion < FilespaceVersion::V3 || filespaceVersion == FilespaceVersion(5))
    {
        THROW_EXCEPTION(FilespaceVersionException(
            "The in-memory filespace cannot run filespace version " + filespaceVersion.ToString()));
    }
    // Computed first, so that a version above the newest leaves the process-wide values as
    // they were.
    const KeyStackVersion keyStack = MakeKeyStackVersion(filespaceVersion);
    CurrentFilespaceContext().SetFilespaceVersion(filespaceVersion);
    SetCurrentKeyStackVersion(keyStack);
}

void MemFileSystemClient::CreateGlobalKeyStoreV3()
{
    V3::ConsistentKeyStoreParams consistent;
    consistent.keyStore = MakeGlobalKeyValueStore();
    consistent.keySpace = 0;
    // A new store has no checksum yet. One that a variant hands back with this filespace's
    // records in it keeps its own, which is checked as it opens: taken for new, it would start
    // from an empty checksum and fail the next open for records it never counted.
    consistent.isNew = !consistent.keyStore->GetIterator(KeyRange())->IsValid();
    V3::VersionedKeyStoreParams params;
    params.keyStore = std::make_shared<V3::ConsistentKeyStore>(std::move(consistent));
    params.nodeId = 0;
    params.gcKind = 1;
    params.rejectUnresolvedConflicts = 1;
    // The layout's object records, which mark objects for collection, as the metadata services
    // host has it. Left empty, the prefix covers every key: the client collector would delete
    // every live record that a fetching peer holds already, and every change a peer sends to an
    // existing key would go to conflict resolution.
    params.gcMarkerPrefix = MakeTuple(std::uint8_t{2}, std::uint8_t{2});
    globalKeyStore = actorSystem->CreateActorOf(actorSystem->GetDefaultDispatcher(), "", [&params] {
        return V3::KeyStoreActor::Create(std::move(params));
    });
}

void MemFileSystemClient::CreateGlobalKeyStore()
{
    if (filespaceVersion == FilespaceVersion::V3)
    {
        // The version-3 file system keeps its own path records: no path index to register.
        CreateGlobalKeyStoreV3();
        return;
    }
    MetaStoreHashParams hash;
    hash.corruptionCallback = [](KeyStoreCorruptionError, const std::string&) {};
    const ClientMetaStoreParams params(MakeGlobalKeyValueStore(), NodeIndex(), settings, hash);
    globalKeyStore = actorSystem->CreateActorOf(actorSystem->GetDefaultDispatcher(), "", [&params] {
        return ClientMetaStoreActor::Create(params, nullptr);
    });
    // The file system finds entries by path through this index; no metadata service host
    // registers it here.
    ExternalQuery<>::AwaitCall(0, globalKeyStore, &MetaStoreIndexControl::RegisterIndex,
                               FileSystemActor::GetPathIndexFunc());
}

std::shared_ptr<KeyStore> MemFileSystemClient::MakeGlobalKeyValueStore()
{
    return std::make_shared<MemKeyStore>(std::make_shared<TupleIKeyComparator>());
}

std::shared_ptr<Auth::V6::PrincipalRecordLists> MemFileSystemClient::MakePrincipalRecords()
{
    return std::make_shared<Auth::V6::PrincipalRecordLists>();
}

SecureString MemFileSystemClient::MakeServerPrivateKey()
{
    return NewPrivateKeyPem();
}

ActorRef MemFileSystemClient::CreateFileStore()
{
    return actorSystem->CreateActorOf(actorSystem->GetDefaultDispatcher(), "FileStore", [] {
        return std::make_unique<FileStore::MemFileStore>(std::uint64_t{BlockSize});
    });
}

void MemFileSystemClient::CreateHostOS()
{
    hostOsActor = actorSystem->CreateActorOf(actorSystem->GetDefaultDispatcher(), OSXHost::Name,
                                             [] { return std::make_unique<OSXHost>(); });
    hostOs = hostOsActor ? std::shared_ptr<HostOS>(std::make_shared<HostOSAdapter>(hostOsActor))
                         : std::shared_ptr<HostOS>(std::make_shared<NullHostOS>());
}

std::string MemFileSystemClient::LocalSettingsDirectory() const
{
    // The working directory is whatever folder the program was started from: a settings file
    // there belongs to someone else (another program, a test running beside this one), and the
    // node would take its values as its own.
    return processConfig != nullptr ? processConfig->getString("configPath", "") : std::string();
}

void MemFileSystemClient::CreateConfigManager()
{
    Config::ConfigManagerParams params;
    params.nodeId = LocalSettingsNode();
    params.filespaceId = FixedIdentity;
    params.keyStackVersion = MakeKeyStackVersion(filespaceVersion);
    params.metaStore = globalKeyStore;
    params.configDirectory = LocalSettingsDirectory();
    auto builder = std::make_unique<Config::ClientSettingsBuilder>();
    builder->RegisterDefinitionsForVersion(filespaceVersion);
    params.settingsBuilder = std::move(builder);
    configManager = actorSystem->CreateActorOf(
        actorSystem->GetDefaultDispatcher(), "ClientConfigManager",
        [&params] { return std::make_unique<Config::ClientConfigManager>(std::move(params)); });
}

void MemFileSystemClient::CreateFileLockingClient()
{
    if (filespaceVersion < FilespaceVersion::V4)
    {
        fileLocking = actorSystem->CreateActorOf(
            actorSystem->GetDefaultDispatcher(), "EmptyFileLockingClient",
            [] { return std::make_unique<V3::EmptyFileLockingClient>(); });
        return;
    }
    fileLocking =
        actorSystem->CreateActorOf(actorSystem->GetDefaultDispatcher(), "EmptyFileLockingClient",
                                   [] { return std::make_unique<EmptyFileLockingClient>(); });
}

void MemFileSystemClient::CreateFilespaceServices()
{
    nodeInfo.nodeUuid = FixedIdentity;
    nodeInfo.nodeIndex = NodeIndex();
    CreateConfigManager();
    CreateDataPath();
    CreateFileLockingClient();
    idService =
        actorSystem->CreateActorOf(actorSystem->GetDefaultDispatcher(), "IdServiceActor",
                                   [] { return std::make_unique<Auth::IdServiceActor>(nullptr); });

    // By default the server side's key pair exists only for this start; its private key never
    // leaves the process.
    auto serverCrypto = std::make_shared<ServerCryptoConfig>(std::shared_ptr<const RSACryptoBase>(
        RSACryptoHelper::Create(MakeServerPrivateKey(), filespaceVersion)));
    std::shared_ptr<Auth::V6::PrincipalRecordLists> principalRecords = MakePrincipalRecords();
    // Read before the service exists: from then on only its actor touches the lists.
    const bool rootUserExists = principalRecords->HoldsPrincipalNamed(RootUserName);

    // Made here rather than by CreatePrincipalManagerProxyMock, which hands back only the mock:
    // a start failing at the mock must still stop the service made just before.
    dummyService =
        actorSystem->CreateActorOf(actorSystem->GetDefaultDispatcher(), "DummyService",
                                   [] { return std::make_unique<Auth::V6::DummyService>(); });
    principalManager = actorSystem->CreateActorOf(
        actorSystem->GetDefaultDispatcher(), "PrincipalManagerProxyMock",
        [service = dummyService, records = std::move(principalRecords)] {
            return std::make_unique<Auth::V6::PrincipalManagerProxyMock>(service, records);
        });

    Auth::V6::UserSessionActorParams params;
    params.keyStore = globalKeyStore;
    params.principalService = principalManager;
    // The session keeps this text and reads it nowhere; the in-memory filespace has always handed
    // its encryption mode here.
    params.filespaceName = EncryptionMode;
    params.filespaceId = FixedIdentity;
    params.filespaceVersion = filespaceVersion;
    params.serverCrypto = serverCrypto;
    params.nodeId = NodeIndex();
    params.scramEnabled = true;

    const SecureString password = rootPassword.empty() ? MakeRootPassword() : rootPassword;
    // A second root user would hold another master key, and the filespace's entries would stay
    // unreadable to it.
    if (!rootUserExists)
    {
        const ActorRef initializer = actorSystem->CreateActorOf(
            actorSystem->GetDefaultDispatcher(), "AuthInitializer",
            [&params] { return std::make_unique<Auth::V6::UserSessionActor>(params); });
        // Stopped also when the root user cannot be made, so that no half-built start leaves it.
        std::exception_ptr failure;
        try
        {
            ExternalQuery<>::AwaitCall(0, initializer, &Auth::V6::AuthInitializer::InitRootUser,
                                       password);
        }
        catch (...)
        {
            failure = std::current_exception();
        }
        actorSystem->StopActor(initializer, StopTimeoutSeconds);
        if (failure)
        {
            std::rethrow_exception(failure);
        }
    }

    userSession = actorSystem->CreateActorOf(
        actorSystem->GetDefaultDispatcher(), "UserSessionActor",
        [&params] { return std::make_unique<Auth::V6::UserSessionActor>(params); });
    ExternalQuery<>::AwaitCall(0, userSession, &Auth::UserSession::Logout);
    ExternalQuery<>::AwaitCall(0, principalManager,
                               &Auth::V6::PrincipalManagerProxyMockControl::SetLoginName,
                               std::string(RootUserName));
    Auth::UserCredentials credentials;
    credentials.key.name = RootUserName;
    credentials.secret = password;
    ExternalQuery<>::AwaitCall(0, userSession, &Auth::UserSession::Login, credentials);
    const ShareAccessList shares =
        ExternalQuery<>::AwaitCall(0, userSession, &Auth::UserSession::GetUserShares);

    FileSystemContext context;
    context.metaStore = globalKeyStore;
    context.fileStore = fileStore;
    context.hostOs = hostOs;
    context.fileLocking = fileLocking;
    context.configManager = configManager;
    context.userSession = userSession;
    context.idService = idService;
    context.snapshotMode = 0;
    context.snapshotId = FileSystemContext::LiveSnapshot;
    context.accessMode = 0;
    if (!stateFolder.empty())
    {
        context.pendingConflictedCopies = stateFolder / PendingConflictedCopies::FileName;
    }
    context.prefetcherConfig.maxDirs = 100;
    context.prefetcherConfig.maxNodes = 1000;
    context.prefetcherConfig.maxSiblings = 100;
    FileSystemParams fileSystemParams;
    fileSystemParams.filespaceName = fileSystemName;
    fileSystemParams.filespaceId = FixedIdentity;
    fileSystemParams.blockSize = BlockSize;
    fileSystemParams.fileSizeLimit = FileSizeLimit;
    fileSystemParams.nodeId = nodeInfo.nodeIndex;
    fileSystem = actorSystem->CreateActorOf(
        actorSystem->GetDefaultDispatcher(), "FileSystem", [&context, &fileSystemParams, &shares] {
            return std::make_unique<FileSystemActor>(context, fileSystemParams, shares,
                                                     Config::SettingList());
        });
    WaitForCondition([this] { return IsFileSystemRunning(); }, StartWaitLimitMs, StartWaitPollMs,
                     [this](std::int32_t milliseconds) { SleepBetweenPolls(milliseconds); });

    FileSystemAspectsParams facadeParams;
    facadeParams.fileSystem = fileSystem;
    facadeParams.clockFactory = [](const std::string&) {
        return std::make_unique<MonotonicClock>();
    };
    facadeParams.filespaceVersion = filespaceVersion;
    facade = std::make_unique<FileSystemAspects>(facadeParams);
}

bool MemFileSystemClient::IsFileSystemRunning() const
{
    return IsStartingOrRunning(fileSystem);
}
