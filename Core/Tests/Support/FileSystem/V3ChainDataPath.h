#pragma once

// The data path of one version-3 node on a TestActorSystem that other nodes share, as the client
// chains it, every name carrying the node's suffix:
//
//     "FileStore<s>" (memory cache inside) -> "Compressor<s>" -> "CryptoStore<s>"
//         -> "DataCache<s>" (in memory) -> "LogStore<s>" -> the objects all nodes share
//
// with the file node records and root pointers in the node's own key store. The stages find the
// one "ClientConfigManager" of the system by name, so a V3DataPathShared makes it (and the
// objects) once for all nodes; it must outlive them. Uploads wait for Upload(): until then a
// write lives in the node's data cache and its size in the node's local metadata record only.
//
//     V3DataPathShared shared(system);
//     V3ChainDataPath path(shared, "1", keyStore, 1);
//     V3FileSystemNode node(system, "1", keyStore, synchronizer, 1, path.fileStore);
//     ... node writes ...; path.Upload();

#include "Actors/ActorState.h"
#include "Actors/LifecycleMessages.h"
#include "BlockStore/Cache/CacheAdapter.h"
#include "BlockStore/Cache/CacheFactory.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "BlockStore/Cache/Interfaces/CacheSettings.h"
#include "BlockStore/Common/BlockBufferPool.h"
#include "BlockStore/Compressor/BlockCompressor.h"
#include "BlockStore/Compressor/CompressorSettings.h"
#include "BlockStore/CryptoStore/CryptoStore.h"
#include "BlockStore/CryptoStore/CryptoStoreSettings.h"
#include "BlockStore/LogStore/LogStore.h"
#include "BlockStore/LogStoreTestSupport.h"
#include "Common/Compression/Lz4Compressor.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "Crypto/IVGenerator.h"
#include "FileStore/FileStore/FileStoreActor.h"
#include "FileStore/FileStore/FileStoreSettings.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/ConfigManager/LocalConfigManager.h"
#include "Support/ObjectStore/StandInObjectStore.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace FsActorTest {

// "ClientConfigManager" of several nodes in one actor system. A stage registers under its name,
// which is its settings' section ("CryptoStore") or that with the node's suffix ("Compressor1"):
// the suffix is dropped, and every node's stage of one kind shares the section's settings, so a
// second registration gets them too instead of the refusal a client gives its second stage.
class SharedNodesConfigManager : public ConfigTest::LocalConfigManager
{
public:
    using LocalConfigManager::LocalConfigManager;

    Config::SettingList RegisterActor(const std::string& name) override
    {
        const std::string section = name.substr(0, name.find_last_not_of("0123456789") + 1);
        if (!registered.insert(section).second)
        {
            return GetSettings(section);
        }
        return LocalConfigManager::RegisterActor(section);
    }

private:
    std::set<std::string> registered;
};

// What every node's data path shares: the objects, "ClientConfigManager" with the stages'
// settings, and the block size of the process's buffers.
class V3DataPathShared
{
public:
    static constexpr std::size_t BlockSize = 4096;
    static constexpr const char* ObjectPrefix = "prefix";

    explicit V3DataPathShared(TestActorSystem& system)
        : system(system)
        , objects(system)
    {
        BlockBufferPool::Instance().SetDataSize(BlockSize);
        Dispatcher* dispatcher = system.GetDefaultDispatcher();
        configStore = system.CreateActorOf(dispatcher, "ConfigMetaStore", [] {
            return std::make_unique<ConfigTest::EmptyMetaStore>();
        });
        configManager =
            system.CreateActorOf(dispatcher, "ClientConfigManager", [store = configStore] {
                return std::make_unique<SharedNodesConfigManager>(store);
            });
        system.RunUntilIdle();
        for (const auto* definitions :
             {&Config::GetCryptoStoreSettings(), &Config::GetCompressorSettings(),
              &Config::GetDataCacheSettings(), &Config::GetFileStoreSettings()})
        {
            ActorsTest::Call(system, configManager, &ConfigManagerBase::AddDefinitions,
                             *definitions);
        }
        // The log stores read their bucket from their parameters; the section is what they
        // observe.
        logStoreConfig->section = {
            LogStoreTest::Section("bucketName", StandInObjectStore::DefaultBucket),
            LogStoreTest::Section("objectPrefix", ObjectPrefix)};
    }

    ~V3DataPathShared()
    {
        system.StopActor(configManager, 10);
        system.StopActor(configStore, 10);
        system.RunUntilIdle();
        BlockBufferPool::Instance().Drain();
    }

    V3DataPathShared(const V3DataPathShared&) = delete;
    V3DataPathShared& operator=(const V3DataPathShared&) = delete;

    // Runs the actors, and waits for work on other threads, until `done` answers true; throws
    // std::runtime_error after 60 seconds.
    void RunUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done())
        {
            if (std::chrono::steady_clock::now() >= deadline)
            {
                throw std::runtime_error("V3DataPathShared: no answer within 60 seconds");
            }
            if (system.RunUntilIdle() == 0)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    template <typename T>
    T Wait(std::future<T> future)
    {
        RunUntil([&future] {
            return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        return future.get();
    }

    TestActorSystem& system;
    StandInObjectStore objects;
    ActorRef configStore;
    ActorRef configManager;
    std::shared_ptr<LogStoreTest::ConfigState> logStoreConfig =
        std::make_shared<LogStoreTest::ConfigState>();
};

class V3ChainDataPath
{
public:
    // Builds the chain bottom up over the node's key-store actor and initialises the data cache
    // with the file store, as the client does; throws std::runtime_error naming the stage that
    // does not run. A `snapshotId` other than -1 makes the file store read that snapshot's
    // records, as a node linked on one snapshot does.
    V3ChainDataPath(V3DataPathShared& shared, const std::string& suffix, ActorRef keyStore,
                    std::uint32_t nodeId, std::int32_t snapshotId = -1)
        : shared(shared)
    {
        const ActorRef objectStore = shared.objects.GetActor();
        const auto state = shared.logStoreConfig;
        logStoreConfig = Create("LogStoreConfig" + suffix, [state] {
            return std::make_unique<LogStoreTest::ConfigManagerFake>(state);
        });
        BlockStore::LogStoreParams params;
        params.bucketName = StandInObjectStore::DefaultBucket;
        params.objectPrefix = V3DataPathShared::ObjectPrefix;
        params.nodeId = NodeId(nodeId);
        params.filespaceVersion = FilespaceVersion::V3;
        logStore = Create("LogStore" + suffix,
                          [objectStore, keyStore, configs = logStoreConfig, params]() mutable {
                              return std::make_unique<BlockStore::LogStore>(
                                  objectStore, keyStore, configs, std::move(params));
                          });
        dataCache = Create("DataCache" + suffix, [this, configs = shared.configManager] {
            // In the stored form of the settings: "Size" is a 32-bit count of MiB.
            std::vector<Config::Setting> overrides{
                Config::Setting("DataCache.Persistence", std::string("memory")),
                Config::Setting("DataCache.Size", std::uint32_t{8})};
            return std::make_unique<BlockStore::CacheAdapter>(
                logStore, ActorRef(), configs, std::move(overrides),
                std::make_unique<BlockStore::CacheFactory>(PathPair(), KeyStoreFatalErrorHandler(),
                                                           ""),
                CacheResetPolicy::ResetCache, false);
        });
        crypto = Create("CryptoStore" + suffix, [this] {
            return std::make_unique<BlockStore::CryptoStore>(dataCache, dataCache,
                                                             std::make_shared<IVGenerator>());
        });
        compressor = Create("Compressor" + suffix, [this] {
            return std::make_unique<BlockStore::BlockCompressor>(std::make_unique<Lz4Compressor>(1),
                                                                 crypto, dataCache);
        });
        fileStore = Create("FileStore" + suffix, [this, keyStore, nodeId, snapshotId] {
            FileStore::FileStoreActor::Params storeParams;
            storeParams.downstream = compressor;
            storeParams.metaStore = keyStore;
            storeParams.nodeId = static_cast<std::int32_t>(nodeId);
            storeParams.snapshotId = snapshotId;
            return std::make_unique<FileStore::FileStoreActor>(storeParams);
        });
        shared.Wait(ActorsTest::SendCall(0, dataCache, &BlockStore::CacheControl::Initialize,
                                         std::shared_ptr<ActorRefBase>(fileStore),
                                         std::weak_ptr<ActorRefBase>()));
    }

    ~V3ChainDataPath()
    {
        TestActorSystem& system = shared.system;
        for (auto it = stages.rbegin(); it != stages.rend(); ++it)
        {
            const ActorRef stage = *it;
            // The cache's stop closes it through calls of the stages around it.
            stage->Tell(std::make_unique<StopMessage>(0), nullptr);
            try
            {
                shared.RunUntil([&stage] { return stage->GetState() == ActorState::Stopped; });
            }
            catch (const std::runtime_error&)
            {
                // A stage that hangs in its stop is left to the system's own stop.
            }
            system.StopActor(stage, 10);
        }
        system.RunUntilIdle();
    }

    V3ChainDataPath(const V3ChainDataPath&) = delete;
    V3ChainDataPath& operator=(const V3ChainDataPath&) = delete;

    // Uploads every dirty block of the data cache, as its write-back does: the objects and the
    // root pointers reach the key store, then each file's global metadata record.
    void Upload()
    {
        shared.Wait(ActorsTest::SendCall(0, dataCache, &BlockStore::CacheControl::ForceFlushAll));
    }

    V3DataPathShared& shared;
    ActorRef logStoreConfig;
    ActorRef logStore;
    ActorRef dataCache;
    ActorRef crypto;
    ActorRef compressor;
    ActorRef fileStore;

private:
    template <typename Builder>
    ActorRef Create(const std::string& name, Builder builder)
    {
        TestActorSystem& system = shared.system;
        ActorRef stage =
            system.CreateActorOf(system.GetDefaultDispatcher(), name, std::move(builder));
        stages.push_back(stage);
        shared.RunUntil([&stage] {
            const ActorState state = stage->GetState();
            return state != ActorState::Initial && state != ActorState::Starting;
        });
        if (stage->GetState() != ActorState::Running)
        {
            throw std::runtime_error(name + " does not run: " + ActorStateName(stage->GetState()));
        }
        return stage;
    }

    std::vector<ActorRef> stages;
};

} // namespace FsActorTest
