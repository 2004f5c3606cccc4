#include "Support/FileSystem/ChainFileSystemClient.h"

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "BlockStore/Cache/CacheAdapterFactory.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "BlockStore/Compressor/BlockCompressor.h"
#include "BlockStore/CryptoStore/CryptoStore.h"
#include "BlockStore/LogStore/LogStore.h"
#include "BlockStore/LogStore/LogStoreParams.h"
#include "Common/Compression/Lz4Compressor.h"
#include "Common/FileSpace/FilespaceBlockSize.h"
#include "Common/FileSystem/PathPair.h"
#include "Common/Proxy/ProxyResolverBase.h"
#include "Common/Utils/SecureRandom.h"
#include "ConfigManager/Client/ClientConfigManagerBase.h"
#include "ConfigManager/Client/ServerCryptoConfig.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "Crypto/IVGenerator.h"
#include "FileStore/FileStore/FileStoreActor.h"
#include "FileSystem/Common/UserCrypto/UserCryptoConfig.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "ObjectStore/MemObjectStore/MemObjectStore.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreScheduler.h"

#include <stdexcept>
#include <utility>

namespace ChainFileSystemClientLocal {

constexpr std::size_t ObjectStoreLayer = 0;
constexpr std::size_t SchedulerLayer = 1;
constexpr std::size_t LogStoreLayer = 2;
constexpr std::size_t DataCacheLayer = 3;
constexpr std::size_t CryptoLayer = 4;
constexpr std::size_t CompressorLayer = 5;
constexpr std::size_t FileStoreLayer = 6;

constexpr std::uint64_t StopTimeoutSeconds = 60;
// The scheduler's interval and its congestion control, as the filespace client builds it.
constexpr std::uint64_t SchedulerIntervalMs = 5000;

Config::Setting FilespaceSetting(const std::string& name, const std::string& value)
{
    return Config::Setting("FilespaceConfig." + name, value);
}

} // namespace ChainFileSystemClientLocal

const std::array<const char*, 7> ChainFileSystemClient::LayerNames = {
    "ObjectStore", "ObjectScheduler", "LogStore", "DataCache",
    "CryptoStore", "Compressor",      "FileStore"};

ChainFileSystemClient::ChainFileSystemClient(ChainFileSystemClientParams params)
    : MemFileSystemClient(params.client)
    , filespaceVersion(params.client.filespaceVersion)
    , keyValueStore(params.keyValueStore ? std::move(params.keyValueStore) : MakeKeyValueStore())
    , configKey(params.configKey.empty() ? MakeConfigKey() : std::move(params.configKey))
    , sharedObjectStore(std::move(params.objectStore))
    , bucketName(std::move(params.bucketName))
    , cacheDirectory(std::move(params.cacheDirectory))
    , dataCacheSettings(std::move(params.dataCacheSettings))
    , retryBudgetMs(params.retryBudgetMs)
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

ActorRef ChainFileSystemClient::CreateMemObjectStore(ActorSystem& system,
                                                     const std::string& bucketName)
{
    return system.CreateActorOf(system.GetDefaultDispatcher(), LayerNames[0], [bucketName] {
        return std::make_unique<MemObjectStore>(bucketName);
    });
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
    using ChainFileSystemClientLocal::FilespaceSetting;
    const ActorRef& configManager = GetConfigManager();
    // The stages keep their own local settings (the data cache its id), which are encrypted with
    // the user's configuration key.
    std::shared_ptr<UserCryptoConfig> userCrypto =
        UserCryptoConfig::WithNewUserKey(configKey, filespaceVersion);
    ExternalQuery<>::AwaitCall(0, configManager, &ClientConfigManagerBase::SetCryptoConfig,
                               ActorRef(), userCrypto, std::shared_ptr<ServerCryptoConfig>());
    ExternalQuery<>::AwaitCall(0, configManager, &ConfigManagerBase::SetGlobalConfig,
                               Config::SettingList{FilespaceSetting("objectStore", "ram"),
                                                   FilespaceSetting("bucketName", bucketName),
                                                   FilespaceSetting("blockSize", "256")},
                               ConfigManagerBase::CallerKind::Internal);
    FilespaceBlockSize::Set(std::uint64_t{BlockSizeKiB} * 1024);
}

ActorRef ChainFileSystemClient::FindLowerBlockStore(std::size_t position) const
{
    for (std::size_t below = position; below-- > 0;)
    {
        if (layers[below])
        {
            return layers[below];
        }
    }
    return nullptr;
}

void ChainFileSystemClient::CreateDataPath()
{
    using namespace ChainFileSystemClientLocal;
    StoreSettings();
    ActorSystem& system = GetActorSystem();
    Dispatcher* dispatcher = system.GetDefaultDispatcher();
    const ActorRef configManager = GetConfigManager();
    const ActorRef metaStore = GetGlobalKeyStore();

    layers[ObjectStoreLayer] =
        sharedObjectStore ? sharedObjectStore : CreateMemObjectStore(system, bucketName);

    {
        const ActorRef downstream = FindLowerBlockStore(SchedulerLayer);
        layers[SchedulerLayer] = system.CreateActorOf(
            dispatcher, LayerNames[SchedulerLayer], [this, downstream, configManager] {
                return std::make_unique<ObjectStoreScheduler>(
                    bucketName, std::string(), downstream, configManager, nullptr,
                    ObjectStore::MakeErrorRetryPolicy(""), SchedulerIntervalMs, true);
            });
    }
    if (retryBudgetMs != 0)
    {
        ExternalQuery<>::AwaitCall(0, layers[SchedulerLayer],
                                   &ObjectStoreSchedulerBase::SetMaxRetryTime, retryBudgetMs);
    }
    {
        BlockStore::LogStoreParams params;
        params.bucketName = bucketName;
        params.nodeId = GetNodeIdentity().nodeIndex;
        params.filespaceVersion = filespaceVersion;
        params.snapshotId = -1;
        const ActorRef downstream = FindLowerBlockStore(LogStoreLayer);
        layers[LogStoreLayer] =
            system.CreateActorOf(dispatcher, BlockStore::LogStore::ActorName,
                                 [downstream, metaStore, configManager, params]() mutable {
                                     return std::make_unique<BlockStore::LogStore>(
                                         downstream, metaStore, configManager, std::move(params));
                                 });
    }
    {
        BlockStore::CacheAdapterPeers peers;
        peers.downstream = FindLowerBlockStore(DataCacheLayer);
        peers.scheduler = layers[SchedulerLayer];
        peers.configManager = configManager;
        PathPair folders;
        folders.SetBase(Poco::Path(cacheDirectory.string() + "/"));
        folders.AddDirectory("client");
        layers[DataCacheLayer] = BlockStore::CreateCacheAdapter(
            system, peers, folders, [](const std::string&) {}, CacheResetPolicy::Keep, false,
            dataCacheSettings);
    }
    const ActorRef dataCache = layers[DataCacheLayer];
    {
        auto ivGenerator = std::make_shared<IVGenerator>();
        const ActorRef downstream = FindLowerBlockStore(CryptoLayer);
        layers[CryptoLayer] = system.CreateActorOf(
            dispatcher, BlockStore::CryptoStore::ActorName, [downstream, dataCache, ivGenerator] {
                return std::make_unique<BlockStore::CryptoStore>(downstream, dataCache,
                                                                 ivGenerator);
            });
    }
    {
        const ActorRef downstream = FindLowerBlockStore(CompressorLayer);
        layers[CompressorLayer] = system.CreateActorOf(
            dispatcher, BlockStore::BlockCompressor::ActorName, [downstream, dataCache] {
                return std::make_unique<BlockStore::BlockCompressor>(
                    std::make_unique<Lz4Compressor>(1), downstream, dataCache);
            });
    }
    {
        FileStore::FileStoreActor::Params params;
        params.downstream = FindLowerBlockStore(FileStoreLayer);
        params.metaStore = metaStore;
        params.nodeId = static_cast<std::int32_t>(GetNodeIdentity().nodeIndex);
        layers[FileStoreLayer] =
            system.CreateActorOf(dispatcher, LayerNames[FileStoreLayer], [params] {
                return std::make_unique<FileStore::FileStoreActor>(params);
            });
    }
    ExternalQuery<>::AwaitCall(0, dataCache, &BlockStore::CacheControl::Initialize,
                               std::shared_ptr<ActorRefBase>(layers[FileStoreLayer]),
                               std::weak_ptr<ActorRefBase>());
    SetFileStore(layers[FileStoreLayer]);
}

void ChainFileSystemClient::FlushDataCache()
{
    ExternalQuery<>::AwaitCall(0, layers.at(ChainFileSystemClientLocal::DataCacheLayer),
                               &BlockStore::CacheControl::ForceFlushAll);
}

void ChainFileSystemClient::BypassCaches()
{
    using namespace ChainFileSystemClientLocal;
    ExternalQuery<>::AwaitCall(0, layers.at(DataCacheLayer),
                               &BlockStore::CacheControl::DisableCache,
                               BlockStore::CacheControl::FlushPolicy::Flush);
    ExternalQuery<>::AwaitCall(0, layers.at(FileStoreLayer),
                               &BlockStore::MemCacheControl::SetMemCacheEnabled, false);
}

void ChainFileSystemClient::StopBelowFileStore()
{
    using namespace ChainFileSystemClientLocal;
    // The base stopped "FileStore" already; the rest goes top down.
    layers[FileStoreLayer] = nullptr;
    ActorSystem& system = GetActorSystem();
    for (std::size_t position = CompressorLayer + 1; position-- > 0;)
    {
        ActorRef& layer = layers[position];
        if (layer && !(position == ObjectStoreLayer && sharedObjectStore))
        {
            system.StopActor(layer, StopTimeoutSeconds);
        }
        layer = nullptr;
    }
    FilespaceBlockSize::Set(0);
}
