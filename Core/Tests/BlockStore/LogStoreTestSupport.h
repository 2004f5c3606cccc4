#pragma once

// The "LogStore" actor over its real neighbours as the filespace client assembles it: the
// client metadata store in memory (or over LMDB), the stand-in object store, a configuration
// manager that serves the settings section and the common key, and an upstream actor that
// records the invalidations forwarded to it. Everything runs on the test thread.
//
//     LogStoreTest::LogStoreRig rig;
//     rig.Start();
//     rig.Put(rig.MakePut(file, {{0, "data"}}));
//     EXPECT_EQ(LogStoreTest::DataOf(rig.Get(file, 0, 1).at(0)), "data");

#include "Actors/CallableActor.h"
#include "BlockStore/Common/BlockBufferPool.h"
#include "BlockStore/LogStore/BlockStoreInvalidate.h"
#include "BlockStore/LogStore/LogStore.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Metadata/FileLayoutManager.h"
#include "Metadata/FileMetadata.h"
#include "Metadata/KvHelpers/NodeMetaBase.h"
#include "Metadata/ManagerStoreTestSupport.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/ConfigManager/RefusingConfigManager.h"
#include "Support/ObjectStore/StandInObjectStore.h"

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace LogStoreTest {

inline constexpr std::size_t BlockSize = 4096;

// What the configuration manager answers and what it was asked.
struct ConfigState
{
    Config::SettingList section;
    // The stored common key; none when absent.
    std::optional<std::string> commonKey;
    std::vector<std::string> observers;
    int sectionReads = 0;
};

class ConfigManagerFake : public RefusingConfigManager
{
public:
    explicit ConfigManagerFake(std::shared_ptr<ConfigState> state)
        : state(std::move(state))
    {}

    Config::SettingList RegisterObserver(const std::string& observer,
                                         const std::string& section) override
    {
        state->observers.push_back(observer + " observes " + section);
        return state->section;
    }
    Config::SettingList GetSettings(const std::string&) const override
    {
        ++state->sectionReads;
        return state->section;
    }
    bool GetSetting(const std::string& section, const std::string& name, GetSettingScope,
                    Config::Setting* out) const override
    {
        if (section != "ConfigBootstrap" || name != "commonConfigKey" || !state->commonKey)
        {
            return false;
        }
        *out = Config::Setting("ConfigBootstrap.commonConfigKey", *state->commonKey);
        return true;
    }

private:
    std::shared_ptr<ConfigState> state;
};

struct Invalidation
{
    FileId file;
    BlockInterval blocks;
    bool deleted;
};

class UpstreamRecorder : public CallableActor<BlockStore::BlockStoreInvalidate>
{
public:
    explicit UpstreamRecorder(std::shared_ptr<std::vector<Invalidation>> received)
        : received(std::move(received))
    {}
    void Invalidate(const FileId& file, BlockInterval blocks, bool deleted) override
    {
        received->push_back({file, blocks, deleted});
    }
    void InjectDependencyActors(ActorRefWeak) override {}
    void AwaitInvalidations() override {}
    void AwaitFileInvalidations(const VecINodeIds&) override {}

private:
    std::shared_ptr<std::vector<Invalidation>> received;
};

inline std::string DataOf(const BlockStore::Block& block)
{
    const MemRange data = block.buffer.GetMemRange();
    return std::string(data.GetData(), data.GetSize());
}

inline Config::Setting Section(const std::string& name, const std::string& value)
{
    return Config::Setting("FilespaceConfig." + name, value);
}

class LogStoreRig
{
public:
    static constexpr const char* Prefix = "prefix";

    // A fresh in-memory metadata store and object store unless given others; `fresh` tells
    // whether `keyStore` is new. The upstream recorder takes the name of the cache actor above
    // the log store unless a test that runs the real one there names it otherwise.
    explicit LogStoreRig(FilespaceVersion version = FilespaceVersion::V11,
                         std::shared_ptr<KeyStore> keyStore = nullptr, bool fresh = true,
                         std::shared_ptr<StandInObjectStorage> storage = nullptr,
                         const std::string& upstreamName = "DataCache")
        : version(version)
        , filespace(version)
        , metadata(version, std::move(keyStore), fresh)
        , system(metadata.system)
        , objects(system, std::move(storage))
        , objectStore(objects.GetActor())
        , config(std::make_shared<ConfigState>())
        , invalidations(std::make_shared<std::vector<Invalidation>>())
    {
        BlockBufferPool::Instance().SetDataSize(BlockSize);
        config->section = {Section("bucketName", StandInObjectStore::DefaultBucket),
                           Section("objectPrefix", Prefix)};
        configManager =
            system.CreateActorOf(system.GetDefaultDispatcher(), "ConfigManager", [state = config] {
                return std::make_unique<ConfigManagerFake>(state);
            });
        upstream = system.CreateActorOf(
            system.GetDefaultDispatcher(), upstreamName,
            [received = invalidations] { return std::make_unique<UpstreamRecorder>(received); });
        system.RunUntilIdle();
    }

    ~LogStoreRig()
    {
        Stop();
        BlockBufferPool::Instance().Drain();
    }

    LogStoreRig(const LogStoreRig&) = delete;
    LogStoreRig& operator=(const LogStoreRig&) = delete;

    // Creates and starts the "LogStore" actor with the current settings and injects the
    // upstream recorder.
    void Start(NodeId node = 7)
    {
        logStore = MakeLogStore(node, BlockStore::LogStore::ActorName);
        Call(&BlockStore::BlockStoreInvalidate::InjectDependencyActors, ActorRefWeak(upstream));
    }

    // A started log store of another node over the same metadata and object store, as another
    // client reads the file through: it sees only what is committed. The caller stops it.
    ActorRef StartOtherNode(NodeId node, const std::string& name)
    {
        return MakeLogStore(node, name);
    }

    ActorRef MakeLogStore(NodeId node, const std::string& name)
    {
        BlockStore::LogStoreParams params;
        params.bucketName = StandInObjectStore::DefaultBucket;
        params.objectPrefix = Prefix;
        params.nodeId = node;
        params.filespaceVersion = version;
        const ActorRef metaStore = metadata.client.actor;
        const ActorRef configs = configManager;
        ActorRef made =
            system.CreateActorOf(system.GetDefaultDispatcher(), name,
                                 [objectStore = objectStore, metaStore, configs, params]() mutable {
                                     return std::make_unique<BlockStore::LogStore>(
                                         objectStore, metaStore, configs, std::move(params));
                                 });
        system.RunUntilIdle();
        return made;
    }

    void Stop()
    {
        if (logStore)
        {
            system.StopActor(logStore, 10);
            logStore = nullptr;
        }
    }

    template <typename Method, typename... Args>
    typename MethodTraits<Method>::Result Call(Method method, Args&&... args)
    {
        return ActorsTest::Call(system, logStore, method, std::forward<Args>(args)...);
    }

    // Sends without running the actors.
    template <typename Method, typename... Args>
    std::future<typename MethodTraits<Method>::Result> Send(Method method, Args&&... args)
    {
        return ActorsTest::SendCall(0, logStore, method, std::forward<Args>(args)...);
    }

    // The file's metadata record, as the file node manager writes it before any layout change.
    void EnsureFile(const FileId& file)
    {
        metadata.OnOwner([&] {
            auto batch = metadata.Store().CreateWriteBatch();
            batch->Put(NodeKvHelper::MetaBase::MakeGlobalMetadataKey(file),
                       metadata.Helper().GetMetaHelper().MakeMetadataValue(FileMetadata{}));
            metadata.Store().Commit(batch);
        });
    }

    static BlockStore::PutRequest
    MakePut(const FileId& file, const std::vector<std::pair<std::int32_t, std::string>>& blocks,
            std::uint32_t flags = 0)
    {
        BlockStore::BlockVector vector;
        for (const auto& [index, data] : blocks)
        {
            BlockStore::BlockBuffer buffer(data.size());
            if (!data.empty())
            {
                buffer.Copy(MemRange(data), 0, 0);
            }
            vector.emplace_back(index, std::move(buffer));
        }
        return BlockStore::PutRequest(file, std::move(vector), SecureString(), flags);
    }

    void Put(BlockStore::PutRequest& request) { Call(&BlockStore::BlockStoreBase::Put, &request); }

    std::vector<BlockStore::Block> Get(const FileId& file, std::uint32_t first, std::uint32_t end,
                                       const SecureString& key = SecureString())
    {
        return GetFrom(logStore, file, first, end, key);
    }

    std::vector<BlockStore::Block> GetFrom(const ActorRef& store, const FileId& file,
                                           std::uint32_t first, std::uint32_t end,
                                           const SecureString& key = SecureString())
    {
        BlockStore::GetRequest request(ExtendedObjectId(file), BlockInterval{first, end}, 0, end,
                                       key);
        return ActorsTest::Call(system, store, &BlockStore::BlockStoreBase::Get, &request);
    }

    // The file's stored root pointer (uninitialised when none).
    ObjectLayout::Pointer RootPointer(const FileId& file)
    {
        const auto helper = CreateLayoutKvHelper(version);
        const auto manager = CreateFileLayoutManager(metadata.client.actor, 0, *helper, version);
        return metadata.OnOwner([&] { return manager->GetRootPointer(file, -1); });
    }

    // The object records of the store (garbage-collection markers), each as "file physId".
    std::vector<LayoutObjectRecord> Markers()
    {
        const auto helper = CreateLayoutKvHelper(version);
        return metadata.OnOwner([&] {
            std::vector<LayoutObjectRecord> records;
            auto iterator =
                metadata.Store().GetIterator(KeyRangeQuery(helper->MakeScanRange(Tuple())));
            for (; iterator->IsValid(); iterator->MoveNext())
            {
                records.push_back(
                    helper->ParseObjectRecord(iterator->GetKey(), iterator->GetValue()));
            }
            return records;
        });
    }

    std::vector<std::string>
    ObjectKeys(const std::string& bucket = StandInObjectStore::DefaultBucket)
    {
        return objects.Storage().Keys(bucket);
    }

    FilespaceVersion version;
    ScopedFilespaceVersion filespace;
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    MetadataTest::ManagerStore metadata;
    TestActorSystem& system;
    StandInObjectStore objects;
    // The object store the log stores started from here use: the stand-in's unless a test puts
    // another there first.
    ActorRef objectStore;
    std::shared_ptr<ConfigState> config;
    std::shared_ptr<std::vector<Invalidation>> invalidations;
    ActorRef configManager;
    ActorRef upstream;
    ActorRef logStore;
};

} // namespace LogStoreTest
