#pragma once

// The "FileStore" actor over real stages of the block-store chain, on one TestActorSystem run by
// the test thread:
//
//     "FileStore" (prefetcher and memory cache inside) -> "Compressor" -> "CryptoStore"
//         -> "NextStore" (the byte-exact in-memory sink of the stage tests)
//
// with the neighbours the actor meets at start: "ClientConfigManager" (the real manager with
// its local scope in memory) and the client metadata store actor, which keeps the files'
// metadata records. The sink records every call and can hold its replies and release them in
// any order, which is how tests force interleavings of the actor's operations.
//
//     FileStoreChainTest::ChainRig rig;
//     const FileId file = rig.CreateFile();
//     rig.sink->holdOperations = {"Put"};
//     auto put = rig.Send(&FileStore::FileStoreBase::Put, file, data, 0, key, options);
//     rig.RunUntilIdle();
//     rig.sink->Release(0);

#include "Actors/ActorBuilder.h"
#include "BlockStore/Compressor/BlockCompressor.h"
#include "BlockStore/Compressor/CompressorSettings.h"
#include "BlockStore/CryptoStore/CryptoStore.h"
#include "BlockStore/CryptoStore/CryptoStoreSettings.h"
#include "BlockStore/StageTestSupport.h"
#include "Common/Compression/Lz4Compressor.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Crypto/IVGenerator.h"
#include "FileStore/FileStore/FileStoreActor.h"
#include "MetaStore/MetaStoreClient/ClientStoreTestSupport.h"
#include "Metadata/FileNodeManagerBase.h"
#include "Metadata/KvHelpers/FileMetadataKvHelperBase.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <utility>

namespace FileStoreChainTest {

using StageTest::IsReady;

class ChainRig
{
public:
    static constexpr std::size_t DefaultBlockSize = 4096;
    static constexpr std::int32_t LiveSnapshot = -1;

    // `dataCache`, when given, builds the "DataCache" neighbour the actor registers with at start.
    explicit ChainRig(std::size_t blockSize = DefaultBlockSize,
                      FilespaceVersion version = FilespaceVersion::V10, NodeId node = 1,
                      std::int32_t snapshotId = LiveSnapshot, ActorBuilder dataCache = {})
        : filespaceVersion(version)
        , blockSize(blockSize)
        , metaStore(system, node)
    {
        BlockBufferPool::Instance().SetDataSize(blockSize);
        Dispatcher* dispatcher = system.GetDefaultDispatcher();
        configStore = system.CreateActorOf(dispatcher, "ConfigMetaStore", [] {
            return std::make_unique<StageTest::EmptyMetaStore>();
        });
        configManager =
            system.CreateActorOf(dispatcher, "ClientConfigManager", [store = configStore] {
                return std::make_unique<StageTest::LocalConfigManager>(store);
            });
        metaStore.name = "MetaStore";
        metaStore.Start();
        sinkRef = system.CreateActorOf(dispatcher, "NextStore", [this] {
            auto store = std::make_unique<StageTest::NextStore>();
            sink = store.get();
            return store;
        });
        // The stages report blocks they cannot undo here; no test expects one.
        invalidationsRef = system.CreateActorOf(dispatcher, "Invalidations", [this] {
            auto recorder = std::make_unique<StageTest::DataCacheRecorder>();
            invalidations = recorder.get();
            return recorder;
        });
        if (dataCache)
        {
            dataCacheRef = system.CreateActorOf(dispatcher, "DataCache", std::move(dataCache));
        }
        system.RunUntilIdle();
        ActorsTest::Call(system, configManager, &ConfigManagerBase::AddDefinitions,
                         Config::GetCryptoStoreSettings());
        ActorsTest::Call(system, configManager, &ConfigManagerBase::AddDefinitions,
                         Config::GetCompressorSettings());
        crypto = CreateStage(BlockStore::CryptoStore::ActorName, [this] {
            return std::make_unique<BlockStore::CryptoStore>(sinkRef, invalidationsRef,
                                                             std::make_shared<IVGenerator>());
        });
        compressor = CreateStage(BlockStore::BlockCompressor::ActorName, [this] {
            return std::make_unique<BlockStore::BlockCompressor>(std::make_unique<Lz4Compressor>(1),
                                                                 crypto, invalidationsRef);
        });
        StartFileStore(node, snapshotId);
    }

    ~ChainRig()
    {
        if (sink != nullptr)
        {
            sink->holdOperations.clear();
            sink->ReleaseAll();
        }
        system.RunUntilIdle();
        for (auto it = stages.rbegin(); it != stages.rend(); ++it)
        {
            system.StopActor(*it, 10);
        }
        system.RunUntilIdle();
        metaStore.Stop();
        if (dataCacheRef)
        {
            system.StopActor(dataCacheRef, 10);
        }
        system.RunUntilIdle();
        BlockBufferPool::Instance().Drain();
    }

    ChainRig(const ChainRig&) = delete;
    ChainRig& operator=(const ChainRig&) = delete;

    // A new file with metadata (size 0), made through the actor.
    FileId CreateFile()
    {
        const FileId id(NodeId(7u), ++lastFile);
        Call(&FileStore::FileNodeManagerBase::Create, id);
        return id;
    }

    // Calls the file store from the test thread and runs the actors until idle; the sink must not
    // hold the call's replies.
    template <typename Method, typename... Args>
    typename MethodTraits<Method>::Result Call(Method method, Args&&... args)
    {
        return ActorsTest::Call(system, fileStore, method, std::forward<Args>(args)...);
    }

    // Sends to the file store without running the actors, at the priority the file system
    // uses for data calls.
    template <typename Method, typename... Args>
    std::future<typename MethodTraits<Method>::Result> Send(Method method, Args&&... args)
    {
        return ActorsTest::SendCall(5, fileStore, method, std::forward<Args>(args)...);
    }

    void RunUntilIdle() { system.RunUntilIdle(); }

    // Stops the file store now, ahead of the rest of the chain.
    void StopFileStore()
    {
        std::erase(stages, fileStore);
        system.StopActor(fileStore, 10);
    }

    // Stops the file store and starts another over the same metadata store and chain, as the
    // next run of the node starts after a kill: what the first kept in memory is gone.
    void RestartFileStore()
    {
        StopFileStore();
        system.RunUntilIdle();
        StartFileStore(fileStoreNode, fileStoreSnapshot);
    }

    // The file's metadata as the actor sees it; none when it has no record.
    std::optional<FileMetadata> Metadata(const FileId& id)
    {
        FileMetadata metadata;
        if (!Call(&FileStore::FileNodeManagerBase::GetFileMetadata, id, &metadata))
        {
            return std::nullopt;
        }
        return metadata;
    }

    // The file's record as the metadata store holds it: the global record, or with `node` that
    // node's local record; none when there is none.
    std::optional<FileMetadata> StoredRecord(const FileId& id,
                                             std::optional<NodeId> node = std::nullopt)
    {
        const auto helper =
            CreateFileMetadataKvHelper(CurrentFilespaceContext().GetFilespaceVersion());
        const TupleRange range =
            node ? TupleRange(MakeTuple(TupleElement::Min()), MakeTuple(TupleElement::Max()))
                 : helper->MakeGlobalMetadataRange();
        const Tuple key =
            node ? helper->MakeLocalMetadataKey(*node, id) : helper->MakeGlobalMetadataKey(id);
        auto iterator = metaStore.Call(&TupleKeyStore::GetIterator, KeyRangeQuery(range));
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            if (iterator->GetKey().Compare(key) == 0)
            {
                return helper->ParseMetadataValue(iterator->GetValue());
            }
        }
        return std::nullopt;
    }

    // The sink's calls of one operation.
    std::vector<StageTest::StoreCall> CallsOf(const std::string& operation) const
    {
        std::vector<StageTest::StoreCall> found;
        for (const auto& call : sink->calls)
        {
            if (call.operation == operation)
            {
                found.push_back(call);
            }
        }
        return found;
    }

    ScopedFilespaceVersion filespaceVersion;
    std::size_t blockSize;
    TestActorSystem system;
    ClientStoreTest::ClientStore metaStore;
    ActorRef configStore;
    ActorRef configManager;
    ActorRef sinkRef;
    ActorRef invalidationsRef;
    ActorRef dataCacheRef;
    ActorRef crypto;
    ActorRef compressor;
    ActorRef fileStore;
    // Owned by their actors; valid while the rig lives.
    StageTest::NextStore* sink = nullptr;
    StageTest::DataCacheRecorder* invalidations = nullptr;
    FileStore::FileStoreActor* actorPointer = nullptr;

private:
    void StartFileStore(NodeId node, std::int32_t snapshotId)
    {
        fileStoreNode = node;
        fileStoreSnapshot = snapshotId;
        fileStore = CreateStage("FileStore", [this, node, snapshotId] {
            FileStore::FileStoreActor::Params params;
            params.downstream = compressor;
            params.metaStore = metaStore.actor;
            params.nodeId = node;
            params.snapshotId = snapshotId;
            params.timeProviderFactory = &CreateMonotonicClock;
            auto actor = std::make_unique<FileStore::FileStoreActor>(params);
            actorPointer = actor.get();
            return actor;
        });
    }

    template <typename Builder>
    ActorRef CreateStage(const std::string& name, Builder builder)
    {
        ActorRef stage =
            system.CreateActorOf(system.GetDefaultDispatcher(), name, std::move(builder));
        system.RunUntilIdle();
        stages.push_back(stage);
        return stage;
    }

    std::vector<ActorRef> stages;
    NodeId fileStoreNode;
    std::int32_t fileStoreSnapshot = LiveSnapshot;
    std::uint64_t lastFile = 0;
};

} // namespace FileStoreChainTest
