/*
 * Builds the block-store chain stage by stage, with the layer table as the only link between the
 * builders: each looks up its downstream there and leaves its own reference for the stages above.
 * Settings are first turned into plain parameter structs, then an actor is created from them,
 * which is why two stages have an overload that takes the struct ready-made. Because a stage
 * receives its neighbours when it is constructed, a reference set in the table later does not
 * reach a stage already built; hence the bottom-up order.
 */
#include "FileSystem/Client/DataPathBuilders.h"

#include "Actors/Actor.h"
#include "Actors/ActorSystem.h"
#include "BlockStore/Cache/CacheAdapterFactory.h"
#include "BlockStore/Compressor/BlockCompressor.h"
#include "BlockStore/CryptoStore/CryptoStore.h"
#include "BlockStore/LogStore/LogStore.h"
#include "Common/Compression/Lz4Compressor.h"
#include "Common/Log/Logger.h"
#include "Common/Proxy/ProxyResolverBase.h"
#include "ConfigManager/FsSettingsAccessor.h"
#include "Crypto/IVGenerator.h"
#include "FileStore/FileStore/FileStoreActor.h"
#include "ObjectStore/Common/ErrorRetryPolicy.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreScheduler.h"

#include <utility>

namespace DataPath {

namespace DataPathBuildersLocal {

// The local static is built at the first call, and the language makes that initialisation
// thread-safe.
const Logger& ClientLogger()
{
    static const Logger logger("FileSystemClient");
    return logger;
}

std::string ReadBucketName(const FsSettingsAccessor& settings)
{
    return settings.GetRequired("FilespaceConfig", "bucketName").AsString();
}

std::string ReadObjectPrefix(const FsSettingsAccessor& settings)
{
    Config::Setting prefix;
    return settings.TryGet("FilespaceConfig", "objectPrefix", prefix) ? prefix.AsString()
                                                                      : std::string();
}

// Creates the actor under the name and stores it at the position; the table is untouched when
// the actor system refuses.
ActorRef CreateAt(ActorSystem& system, BlockStoreLayers& layers, BlockStoreLayer position,
                  const std::string& name, ActorBuilder builder)
{
    // The builders passed in here capture their caller's locals by reference and move out of them,
    // so a builder must run at most once and before CreateActorOf returns.
    ActorRef actor = system.CreateActorOf(system.GetDefaultDispatcher(), name, std::move(builder));
    layers.Set(position, actor);
    return actor;
}

} // namespace DataPathBuildersLocal

using namespace DataPathBuildersLocal;

ObjectSchedulerSetup ReadObjectSchedulerSetup(const FsSettingsAccessor& settings)
{
    ObjectSchedulerSetup setup;
    setup.bucketName = ReadBucketName(settings);
    setup.objectPrefix = ReadObjectPrefix(settings);
    Config::Setting provider;
    // A missing provider is no error, unlike a missing bucket name: the policy then falls back to
    // retrying retriable errors only, so the pointer is set on both paths.
    setup.errorRetryPolicy = settings.TryGet("FilespaceConfig", "provider", provider)
                                 ? ObjectStore::MakeErrorRetryPolicy(provider.AsString())
                                 : std::make_shared<ObjectStore::RetryOnlyRetriableErrors>();
    return setup;
}

BlockStore::LogStoreParams ReadLogStoreParams(const FsSettingsAccessor& settings,
                                              const DataPathInputs& inputs)
{
    BlockStore::LogStoreParams params;
    params.bucketName = ReadBucketName(settings);
    params.objectPrefix = ReadObjectPrefix(settings);
    Config::Setting initialVersion;
    if (settings.TryGet("FsMigration", "InitialFSVersion", initialVersion))
    {
        // The setting is a number whose 0 means that no version was saved.
        const std::string text = initialVersion.ValueToString();
        // Objects written before a migration from version 7 keep their old layout until their
        // first read rewrites them.
        if (!text.empty() && text != "0" && ParseFilespaceVersion(text) == FilespaceVersion::V7)
        {
            // Reached only when the saved version parses to V7; any other supported version leaves
            // the upgrader unset. The tests for empty text and "0" come before the parse because
            // the parse throws on text that names no supported version.
            params.layoutUpgrader = BlockStore::CreateObjectLayoutV2ToV3Upgrader();
        }
    }
    params.nodeId = inputs.nodeId;
    params.filespaceVersion = inputs.filespaceVersion;
    params.snapshotId = inputs.snapshotId;
    return params;
}

ActorRef CreateObjectStoreScheduler(ActorSystem& system, BlockStoreLayers& layers,
                                    const DataPathInputs& inputs,
                                    std::unique_ptr<ProxyResolverBase> proxyResolver)
{
    // The setup is read while the arguments are evaluated, so a missing bucket name throws before
    // the other overload constructs anything.
    return CreateObjectStoreScheduler(
        system, layers, inputs, ReadObjectSchedulerSetup(FsSettingsAccessor(inputs.configManager)),
        std::move(proxyResolver));
}

ActorRef CreateObjectStoreScheduler(ActorSystem& system, BlockStoreLayers& layers,
                                    const DataPathInputs& inputs, ObjectSchedulerSetup setup,
                                    std::unique_ptr<ProxyResolverBase> proxyResolver)
{
    // The scheduler is constructed before the actor system is asked for the name; if the name is
    // refused, the unique_ptr still owns the object and frees it.
    auto scheduler = std::make_unique<ObjectStoreScheduler>(
        std::move(setup.bucketName), std::move(setup.objectPrefix),
        layers.FindLowerBlockStore(BlockStoreLayer::ObjectScheduler), inputs.configManager,
        std::move(proxyResolver), std::move(setup.errorRetryPolicy), SchedulerPingIntervalMs,
        SchedulerAimdEnabled);
    return CreateAt(system, layers, BlockStoreLayer::ObjectScheduler, ObjectSchedulerName,
                    [&scheduler] { return std::move(scheduler); });
}

ActorRef CreateLogStore(ActorSystem& system, BlockStoreLayers& layers, const DataPathInputs& inputs)
{
    return CreateLogStore(system, layers, inputs,
                          ReadLogStoreParams(FsSettingsAccessor(inputs.configManager), inputs));
}

ActorRef CreateLogStore(ActorSystem& system, BlockStoreLayers& layers, const DataPathInputs& inputs,
                        BlockStore::LogStoreParams params)
{
    // Copied because the builder below moves the parameters away, and the name is still needed for
    // the log line.
    const std::string bucketName = params.bucketName;
    ActorRef logStore = CreateAt(
        system, layers, BlockStoreLayer::LogStore, LogStoreName, [&layers, &inputs, &params] {
            return std::make_unique<BlockStore::LogStore>(
                layers.FindLowerBlockStore(BlockStoreLayer::LogStore), inputs.globalKeystore,
                inputs.configManager, std::move(params));
        });
    // Placed after the creation, so a refused name logs no bucket.
    ClientLogger().Log(LogLevel::Info, "Using bucket with name: ", bucketName);
    return logStore;
}

ActorRef CreateCache(ActorSystem& system, BlockStoreLayers& layers, const DataPathInputs& inputs,
                     DataCacheSetup setup)
{
    // The scheduler is fetched by its own position besides the downstream, since the nearest stage
    // below is normally the log store. Without a scheduler that reference is empty.
    const BlockStore::CacheAdapterPeers peers{
        layers.FindLowerBlockStore(BlockStoreLayer::DataCache),
        layers.Get(BlockStoreLayer::ObjectScheduler), inputs.configManager};
    // The cache factories create the actor themselves, so CreateAt is not used and the table is
    // filled below, once they have returned. The in-memory variant takes the peers alone and
    // ignores the folders, handler, policy and overrides.
    ActorRef cache =
        setup.inMemory
            ? BlockStore::CreateInMemoryCacheAdapter(system, peers)
            : BlockStore::CreateCacheAdapter(system, peers, setup.folders,
                                             std::move(setup.fatalErrorHandler), setup.resetPolicy,
                                             setup.requireCacheDir, std::move(setup.overrides));
    layers.Set(BlockStoreLayer::DataCache, cache);
    return cache;
}

ActorRef CreateCryptoStore(ActorSystem& system, BlockStoreLayers& layers)
{
    auto ivGenerator = std::make_shared<IVGenerator>();
    // With the data cache (3) absent and the log store (2) present, the downstream is the log
    // store, and the cache reference passed below is empty. The data cache must therefore be in
    // the table before this call if the crypto store is to reach it.
    const ActorRef downstream = layers.FindLowerBlockStore(BlockStoreLayer::CryptoStore);
    return CreateAt(system, layers, BlockStoreLayer::CryptoStore, CryptoStoreName,
                    [&layers, &downstream, &ivGenerator] {
                        return std::make_unique<BlockStore::CryptoStore>(
                            downstream, layers.Get(BlockStoreLayer::DataCache),
                            std::move(ivGenerator));
                    });
}

ActorRef CreateCompressor(ActorSystem& system, BlockStoreLayers& layers)
{
    // Finds the crypto store (4) when it is present, otherwise the data cache (3) or what lies
    // beneath. The cache is passed separately because it need not be the direct neighbour.
    const ActorRef downstream = layers.FindLowerBlockStore(BlockStoreLayer::Compressor);
    return CreateAt(system, layers, BlockStoreLayer::Compressor, CompressorName,
                    [&layers, &downstream] {
                        return std::make_unique<BlockStore::BlockCompressor>(
                            std::make_unique<Lz4Compressor>(CompressorAcceleration), downstream,
                            layers.Get(BlockStoreLayer::DataCache));
                    });
}

SnapshotFileStoreFactory MakeSnapshotFileStoreFactory(const DataPathInputs& inputs,
                                                      ActorRef timeSync,
                                                      MonotonicClockFactory clockFactory)
{
    FileStore::FileStoreActor::Params params;
    params.metaStore = inputs.globalKeystore;
    // Goes through the 32-bit unsigned form and keeps the bits: node id 3000000000 becomes
    // -1294967296.
    params.nodeId = static_cast<std::int32_t>(static_cast<std::uint32_t>(inputs.nodeId));
    params.timeProviderFactory = std::move(clockFactory);
    params.timeSync = std::move(timeSync);
    // The closure owns its copy of the parameters, so the factory may outlive the inputs. Each
    // call fills in a fresh copy, so the downstream and snapshot of one file store do not leak
    // into the next.
    return [params](ActorRef downstream, std::uint32_t snapshotId) mutable {
        FileStore::FileStoreActor::Params made = params;
        made.downstream = std::move(downstream);
        // The live filespace's -1 travels as its unsigned form.
        made.snapshotId = static_cast<std::int32_t>(snapshotId);
        return std::unique_ptr<Actor>(std::make_unique<FileStore::FileStoreActor>(made));
    };
}

ActorRef CreateFileStoreActor(ActorSystem& system, BlockStoreLayers& layers,
                              const DataPathInputs& inputs, const SnapshotFileStoreFactory& factory)
{
    // The framework cannot host a null actor: ask the factory first.
    std::unique_ptr<Actor> fileStore =
        factory(layers.FindLowerBlockStore(BlockStoreLayer::FileStore),
                static_cast<std::uint32_t>(inputs.snapshotId));
    if (!fileStore)
    {
        // Clears a reference left from an earlier file store, so the table does not go on naming
        // an actor this call did not make.
        layers.Set(BlockStoreLayer::FileStore, nullptr);
        return nullptr;
    }
    // The snapshot id has made a round trip by now: -1 was cast to 4294967295 for the factory, and
    // the client's own factory casts it back to -1.
    return CreateAt(system, layers, BlockStoreLayer::FileStore, FileStoreName,
                    [&fileStore] { return std::move(fileStore); });
}

} // namespace DataPath
