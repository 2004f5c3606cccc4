#include "Support/FileSystem/ChainFileSystemClient.h"

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "BlockStore/MemCache/MemCacheControl.h"
#include "BlockStore/Prefetcher/PrefetcherControl.h"
#include "Common/FileSpace/FilespaceBlockSize.h"
#include "Common/FileSystem/PathPair.h"
#include "Common/Utils/SecureRandom.h"
#include "ConfigManager/Client/ClientConfigManagerBase.h"
#include "ConfigManager/Client/ServerCryptoConfig.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Client/DataPathBuilders.h"
#include "FileSystem/Common/ObjectStoreBuilder.h"
#include "FileSystem/Common/UserCrypto/UserCryptoConfig.h"
#include "KeyStore/Common/KeyRange.h"
#include "KeyStore/Common/KeyStore.h"
#include "KeyStore/Common/KeyStoreIterator.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "ObjectStore/Common/ObjectStore.h"
#include "ObjectStore/MemObjectStore/MemObjectStore.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreScheduler.h"
#include "Support/FileSystem/RecordingBlockStores.h"

#include <atomic>
#include <stdexcept>
#include <utility>

namespace ChainFileSystemClientLocal {

constexpr std::uint64_t StopTimeoutSeconds = 60;

// The clients that published the process's block size and still run: clients running at once
// over one filespace share it, and only the last one to stop takes it back.
std::atomic<int> blockSizePublishers{0};

MemFileSystemClientParams WithIdentityPassword(const ChainFileSystemClientParams& params)
{
    MemFileSystemClientParams client = params.client;
    if (params.identity)
    {
        client.rootPassword = params.identity->GetRootPassword();
    }
    return client;
}

} // namespace ChainFileSystemClientLocal

const std::array<const char*, 7> ChainFileSystemClient::LayerNames = {
    "ObjectStore", "ObjectScheduler", "LogStore", "DataCache",
    "CryptoStore", "Compressor",      "FileStore"};

ChainFileSystemClient::ChainFileSystemClient(ChainFileSystemClientParams params)
    : MemFileSystemClient(ChainFileSystemClientLocal::WithIdentityPassword(params))
    , filespaceVersion(params.client.filespaceVersion)
    , keyValueStore(params.keyValueStore ? std::move(params.keyValueStore) : MakeKeyValueStore())
    , configKey(params.configKey.empty() ? MakeConfigKey() : std::move(params.configKey))
    , sharedObjectStore(std::move(params.objectStore))
    , filespaceParams(std::move(params.filespaceParams))
    , bucketName(std::move(params.bucketName))
    , localSettings(std::move(params.localSettings))
    , cacheDirectory(std::move(params.cacheDirectory))
    , dataCacheSettings(std::move(params.dataCacheSettings))
    , retryBudgetMs(params.retryBudgetMs)
    , identity(std::move(params.identity))
    , beforeStart(std::move(params.beforeStart))
    , synchronizeAtStart(params.synchronizeAtStart)
    , settingsNode(params.settingsNode)
    , nodeIndex(params.nodeIndex)
    , withRemoteCacheStage(params.remoteCacheStage)
{}

ChainFileSystemClient::~ChainFileSystemClient()
{
    // The base's destructor stops too, but by then this object's steps are gone.
    try
    {
        Stop();
    }
    catch (const std::exception&)
    {}
}

SecureString ChainFileSystemClient::MakeConfigKey()
{
    SecureString key(32, '\0');
    FillRandomBytes(key.data(), key.size());
    return key;
}

std::shared_ptr<KeyStore> ChainFileSystemClient::MakeKeyValueStore()
{
    return std::make_shared<MemKeyStore>(std::make_shared<TupleIKeyComparator>());
}

std::shared_ptr<KeyStore> ChainFileSystemClient::CopyKeyValueStore(KeyStore& source)
{
    std::shared_ptr<KeyStore> copy = MakeKeyValueStore();
    for (auto it = source.GetIterator(KeyRange()); it->IsValid(); it->MoveNext())
    {
        copy->Put(it->GetKey(), it->GetValue());
    }
    return copy;
}

ActorRef ChainFileSystemClient::CreateMemObjectStore(ActorSystem& system,
                                                     const std::string& bucketName)
{
    return system.CreateActorOf(system.GetDefaultDispatcher(), LayerNames[0], [bucketName] {
        return std::make_unique<MemObjectStore>(bucketName);
    });
}

void ChainFileSystemClient::Start(const Auth::UserCredentials& credentials,
                                  const StartOptions& options)
{
    if (identity)
    {
        identity->Claim(this);
    }
    if (beforeStart)
    {
        try
        {
            beforeStart(GetActorSystem());
        }
        catch (...)
        {
            Stop();
            throw;
        }
    }
    // A failed start stops, which lets go of the claim.
    MemFileSystemClient::Start(credentials, options);
    // As the filespace client does once its file system runs: the prefetching stage learns
    // directories from it.
    const ActorRef& fileStore = GetLayer(static_cast<std::size_t>(BlockStoreLayer::FileStore));
    const ActorRef fileSystem = GetActorSystem().GetActor("FileSystem");
    if (fileStore && fileSystem)
    {
        ExternalQuery<>::AwaitCall(0, fileStore, &BlockStore::PrefetcherControl::SetFileSystemActor,
                                   fileSystem);
    }
}

void ChainFileSystemClient::Stop()
{
    MemFileSystemClient::Stop();
    startServerKey.clear();
    // Only now is the principal service, the last user of the records, gone.
    if (identity)
    {
        identity->Release(this);
    }
}

std::shared_ptr<Auth::V6::PrincipalRecordLists> ChainFileSystemClient::MakePrincipalRecords()
{
    return identity ? identity->Claim(this) : MemFileSystemClient::MakePrincipalRecords();
}

SecureString ChainFileSystemClient::MakeServerPrivateKey()
{
    // One key pair a start: the credentials stored before the session starts are encrypted for
    // the server side too.
    if (startServerKey.empty())
    {
        startServerKey = identity ? identity->KeepServerPrivateKey([this] {
            return MemFileSystemClient::MakeServerPrivateKey();
        })
                                  : MemFileSystemClient::MakeServerPrivateKey();
    }
    return startServerKey;
}

NodeId ChainFileSystemClient::LocalSettingsNode() const
{
    // Node 0's local settings are the filespace's global ones: every later client would take
    // the data cache id of the last one that ran, whatever cache directory it has.
    return settingsNode;
}

std::string ChainFileSystemClient::LocalSettingsDirectory() const
{
    return cacheDirectory.string();
}

std::shared_ptr<KeyStore> ChainFileSystemClient::MakeGlobalKeyValueStore()
{
    return keyValueStore;
}

ActorRef ChainFileSystemClient::CreateFileStore()
{
    // "FileStore" sits on top of the chain, which needs the configuration manager first.
    return nullptr;
}

void ChainFileSystemClient::StoreSettings()
{
    const ActorRef& configManager = GetConfigManager();
    // The stages keep their own local settings (the data cache its id), which are encrypted with
    // the user's configuration key.
    std::shared_ptr<UserCryptoConfig> userCrypto =
        UserCryptoConfig::WithNewUserKey(configKey, filespaceVersion);
    // Credentials are encrypted for the client and the server side alike.
    auto serverCrypto = std::make_shared<ServerCryptoConfig>(std::shared_ptr<const RSACryptoBase>(
        RSACryptoHelper::Create(MakeServerPrivateKey(), filespaceVersion)));
    ExternalQuery<>::AwaitCall(0, configManager, &ClientConfigManagerBase::SetCryptoConfig,
                               ActorRef(), userCrypto, std::move(serverCrypto));
    FileSystemInitParams stored = filespaceParams;
    stored.emplace("objectStore", "ram");
    stored.emplace("bucketName", bucketName);
    stored.emplace("blockSize", std::to_string(BlockSizeKiB));
    FileSystemInitHelper::StoreInitParams(configManager, &stored, filespaceVersion);
    if (!localSettings.empty())
    {
        ExternalQuery<>::AwaitCall(0, configManager, &ConfigManagerBase::SetLocalConfig,
                                   localSettings, ConfigManagerBase::CallerKind::Internal);
    }
    FilespaceBlockSize::Set(FileSystemInitHelper::GetBlockSize(configManager));
    if (!publishedBlockSize)
    {
        ++ChainFileSystemClientLocal::blockSizePublishers;
    }
    publishedBlockSize = true;
}

ActorRef ChainFileSystemClient::BuildObjectStore()
{
    ObjectStoreBuilderParams builderParams;
    builderParams.actorSystem = &GetActorSystem();
    builderParams.actorName = LayerNames[0];
    builderParams.configManager = GetConfigManager();
    ObjectStoreBuilder builder(std::move(builderParams));
    // Eight connections each way, until the scheduler's connection settings say otherwise.
    ActorRef store = builder.BuildFromSettings(ObjectStoreConcurrency{8, 8},
                                               ObjectStoreAccess::Full, std::nullopt);
    // A cloud store is a router that makes its four stores in its own start, on a dispatcher
    // thread, after the creation has returned. Tests look those stores up by name as soon as
    // the client runs; one answered call means that start is over and every name is taken.
    ExternalQuery<>::AwaitCall(0, store, &ObjectStore::GetType);
    return store;
}

void ChainFileSystemClient::CreateDataPath()
{
    if (synchronizeAtStart)
    {
        ExternalQuery<>::AwaitCall(0, GetGlobalKeyStore(), &SynchronizerControl::ResumeSync);
        ExternalQuery<>::AwaitCall(0, GetGlobalKeyStore(), &SynchronizerControl::Synchronize);
    }
    StoreSettings();
    ActorSystem& system = GetActorSystem();
    DataPath::DataPathInputs inputs;
    inputs.configManager = GetConfigManager();
    inputs.globalKeystore = GetGlobalKeyStore();
    inputs.nodeId = GetNodeIdentity().nodeIndex;
    inputs.filespaceVersion = filespaceVersion;

    layers.Set(BlockStoreLayer::ObjectStore,
               sharedObjectStore ? sharedObjectStore : BuildObjectStore());
    // The proxy resolver stays empty until the client has one.
    const ActorRef scheduler =
        DataPath::CreateObjectStoreScheduler(system, layers, inputs, nullptr);
    if (retryBudgetMs != 0)
    {
        ExternalQuery<>::AwaitCall(0, scheduler, &ObjectStoreSchedulerBase::SetMaxRetryTime,
                                   retryBudgetMs);
    }
    DataPath::CreateLogStore(system, layers, inputs);
    if (withRemoteCacheStage)
    {
        belowRemoteCacheStage = layers.FindLowerBlockStore(BlockStoreLayer::DataCache);
        remoteCacheStage = RecordingBlockStage::InsertBelow(
            system, layers, BlockStoreLayer::DataCache, "RemoteCacheStage");
    }
    DataPath::DataCacheSetup cache;
    cache.folders.SetBase(Poco::Path(cacheDirectory.string() + "/"));
    cache.folders.AddDirectory("client");
    cache.fatalErrorHandler = [](const std::string&) {};
    cache.overrides = dataCacheSettings;
    const ActorRef dataCache = DataPath::CreateCache(system, layers, inputs, std::move(cache));
    DataPath::CreateCryptoStore(system, layers);
    DataPath::CreateCompressor(system, layers);
    const ActorRef fileStore = DataPath::CreateFileStoreActor(
        system, layers, inputs, DataPath::MakeSnapshotFileStoreFactory(inputs, nullptr, nullptr));
    ExternalQuery<>::AwaitCall(0, dataCache, &BlockStore::CacheControl::Initialize,
                               std::shared_ptr<ActorRefBase>(fileStore),
                               std::weak_ptr<ActorRefBase>());
    SetFileStore(fileStore);
}

void ChainFileSystemClient::FlushDataCache()
{
    ExternalQuery<>::AwaitCall(0, layers.Get(BlockStoreLayer::DataCache),
                               &BlockStore::CacheControl::ForceFlushAll);
}

void ChainFileSystemClient::BypassCaches()
{
    ExternalQuery<>::AwaitCall(0, layers.Get(BlockStoreLayer::DataCache),
                               &BlockStore::CacheControl::DisableCache,
                               BlockStore::CacheControl::FlushPolicy::Flush);
    ExternalQuery<>::AwaitCall(0, layers.Get(BlockStoreLayer::FileStore),
                               &BlockStore::MemCacheControl::SetMemCacheEnabled, false);
}

void ChainFileSystemClient::StopBelowFileStore()
{
    // The base stopped "FileStore" already; the rest goes top down.
    layers.Set(BlockStoreLayer::FileStore, nullptr);
    ActorSystem& system = GetActorSystem();
    for (std::size_t position = static_cast<std::size_t>(BlockStoreLayer::FileStore);
         position-- > 0;)
    {
        const auto layer = static_cast<BlockStoreLayer>(position);
        const ActorRef actor = layers.Get(layer);
        if (actor && !(layer == BlockStoreLayer::ObjectStore && sharedObjectStore))
        {
            system.StopActor(actor, ChainFileSystemClientLocal::StopTimeoutSeconds);
        }
        // The stage holds the slot of the store it wraps, which goes right after it.
        if (actor && actor == remoteCacheStage)
        {
            system.StopActor(belowRemoteCacheStage, ChainFileSystemClientLocal::StopTimeoutSeconds);
            remoteCacheStage = nullptr;
            belowRemoteCacheStage = nullptr;
        }
        layers.Set(layer, nullptr);
    }
    // The block size is the process's: a client that never got this far (one refused its
    // identity, say) leaves the one of the client that published it.
    if (publishedBlockSize)
    {
        if (--ChainFileSystemClientLocal::blockSizePublishers == 0)
        {
            FilespaceBlockSize::Set(0);
        }
        publishedBlockSize = false;
    }
}
