// The "FileStore" actor's life cycle and the operations around its data: what its start builds
// and registers and its stop undoes, its settings, the notifications it receives and the
// control of its memory cache and prefetcher. The neighbours are recording stand-ins on one
// TestActorSystem run by the test thread; the downstream block store is an in-memory sink.

#include "FileStore/FileStore/FileStoreActor.h"

#include "Actors/ActorEventHandler.h"
#include "Actors/ActorState.h"
#include "Actors/ActorStoppedException.h"
#include "Actors/CallableActor.h"
#include "Actors/LifecycleMessages.h"
#include "Actors/LocalActorRef.h"
#include "BlockStore/Common/CallerSidePut.h"
#include "BlockStore/MemCache/MemCacheBlockStore.h"
#include "BlockStore/Prefetcher/BlockStorePrefetcher.h"
#include "BlockStore/StageTestSupport.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/Time/SystemTimeProvider.h"
#include "Common/Tuple/Tuple.h"
#include "FileStore/FileStore/ConflictedCopies.h"
#include "FileStore/FileStore/FileWriteLocks.h"
#include "KeyStore/Common/KeyValue.h"
#include "KeyStore/Common/KeyValueUpdateFormat.h"
#include "Metadata/FileMetadataOperation.h"
#include "Metadata/KvHelpers/LayoutKvHelperBase.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"
#include "ObjectStore/ObjectStoreScheduler/StoreSchedulerEventSource.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/FileSystem/CallLog.h"
#include "Support/FileSystem/RecordingBlockStores.h"
#include "Support/FileSystem/RecordingConfigManager.h"
#include "Support/FileSystem/RecordingMetaStore.h"
#include "Support/Service/FakeTimeSyncActor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace FileStoreActorTestLocal {

using FileStore::FileStoreActor;

// Runs test code inside the actor, as one of its calls, on its fiber.
class Probe
{
public:
    virtual ~Probe() = default;
    virtual void RunInside(std::function<void()> work) = 0;
};

class ProbedFileStoreActor : public CallableActor<FileStoreActor, Probe>
{
public:
    using CallableActor::CallableActor;
    void RunInside(std::function<void()> work) override { work(); }
};

// "ObjectScheduler" as far as the file store uses it: GET-window handlers, called at once with
// the current window and again by Fire.
class FakeScheduler : public CallableActor<StoreSchedulerEventSource>
{
public:
    void AddConnectionHandler(ConnectionHandler) override {}
    void RemoveConnectionHandler(ConnectionHandler) override {}
    void AddGetWindowHandler(WindowHandler handler) override
    {
        if (std::none_of(handlers.begin(), handlers.end(),
                         [&](const WindowHandler& known) { return known->IsEqual(*handler); }))
        {
            handlers.push_back(handler);
        }
        handler->Handle(window);
    }
    void RemoveGetWindowHandler(WindowHandler handler) override
    {
        std::erase_if(handlers,
                      [&](const WindowHandler& known) { return known->IsEqual(*handler); });
    }
    void AddPutWindowHandler(WindowHandler) override {}
    void RemovePutWindowHandler(WindowHandler) override {}

    void Fire(std::uint32_t value)
    {
        window = value;
        for (const WindowHandler& handler : handlers)
        {
            handler->Handle(value);
        }
    }

    std::uint32_t window = 16;
    std::vector<WindowHandler> handlers;
};

// A transforming stage over the sink that marks each block with the side that transformed it:
// "caller" when its caller-side Put did, "actor" when its own Put did. Its caller side declines
// while `open` is false and what CallerSidePutLimit excludes.
class RouteStage
    : public CallableActor<BlockStore::BlockStoreBase, BlockStore::CallerSideStageSource>
{
public:
    static constexpr const char* RouteKey = "route";

    class CallerSide : public BlockStore::CallerSidePut
    {
    public:
        bool TryTransform(BlockStore::PutRequest& request) override
        {
            if (!open || !BlockStore::FitsCallerSide(request))
            {
                return false;
            }
            Mark(request, "caller");
            return true;
        }
        bool open = true;
    };

    explicit RouteStage(ActorRef next)
        : next(std::move(next))
    {}

    static void Mark(BlockStore::PutRequest& request, const std::string& side)
    {
        for (BlockStore::Block& block : request.blocks)
        {
            AuxData aux = block.GetAuxData();
            aux[RouteKey] = side;
            block.SetAuxData(aux);
        }
    }

    void Put(BlockStore::PutRequest* request) override
    {
        Mark(*request, "actor");
        AwaitCall(GetCurrentPriority(), next, &BlockStoreBase::Put, request);
    }
    std::vector<BlockStore::Block> Get(BlockStore::GetRequest* request) override
    {
        return AwaitCall(GetCurrentPriority(), next, &BlockStoreBase::Get, request);
    }
    void Truncate(BlockStore::TruncateRequest* request) override
    {
        AwaitCall(GetCurrentPriority(), next, &BlockStoreBase::Truncate, request);
    }
    void Delete(const FileId& id) override
    {
        AwaitCall(GetCurrentPriority(), next, &BlockStoreBase::Delete, id);
    }
    void FlushAll() override { AwaitCall(GetCurrentPriority(), next, &BlockStoreBase::FlushAll); }
    void Flush(const VecINodeIds& ids) override
    {
        AwaitCall(GetCurrentPriority(), next, &BlockStoreBase::Flush, ids);
    }
    BlockStore::CallerSideStage GetCallerSideStage() override { return {callerSide, next}; }

    ActorRef next;
    std::shared_ptr<CallerSide> callerSide = std::make_shared<CallerSide>();
};

struct WorldOptions
{
    FilespaceVersion version = FilespaceVersion::V10;
    std::int32_t snapshotId = -1;
    bool scheduler = true;
    bool dataCache = true;
    bool timeSync = true;
    // A RouteStage as "Compressor" over the sink (then "CryptoStore").
    bool routeStage = false;
    // A memory cache of 1 MiB unless a test says otherwise.
    Config::SettingList settings{Config::Setting("FileStore.MemCacheSize", std::uint64_t{1} << 20)};
};

WorldOptions WithSettings(Config::SettingList settings, std::int32_t snapshotId = -1)
{
    WorldOptions options;
    options.settings = std::move(settings);
    options.snapshotId = snapshotId;
    return options;
}

// The actor's neighbours, and the actor under "FileStore" once Start ran.
class World
{
public:
    explicit World(WorldOptions options = {})
        : options(std::move(options))
    {
        BlockBufferPool::Instance().SetDataSize(BlockSize);
        metaStoreRef = Make<RecordingMetaStore>("MetaStore", metaStore, log);
        configRef = Make<RecordingConfigManager>("ClientConfigManager", config, log);
        if (this->options.routeStage)
        {
            const ActorRef sink = Make<StageTest::NextStore>("CryptoStore", downstream);
            downstreamRef = Make<RouteStage>("Compressor", route, sink);
        }
        else
        {
            downstreamRef = Make<StageTest::NextStore>("Compressor", downstream);
        }
        if (this->options.dataCache)
        {
            dataCacheRef = Make<RecordingDataCache>("DataCache", dataCache, log);
        }
        if (this->options.scheduler)
        {
            schedulerRef = Make<FakeScheduler>("ObjectScheduler", scheduler);
        }
        if (this->options.timeSync)
        {
            timeSyncRef = Make<FakeTimeSyncActor>("TimeSyncActor", timeSync);
        }
        system.RunUntilIdle();
        config->sections["FileStore"] = this->options.settings;
    }

    ~World()
    {
        Stop();
        system.Stop(10);
        BlockBufferPool::Instance().Drain();
    }

    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Creates the actor; runs its start unless told not to.
    void Create(bool run = true)
    {
        FileStoreActor::Params params;
        params.downstream = downstreamRef;
        params.metaStore = metaStoreRef;
        params.nodeId = NodeIdValue;
        params.snapshotId = options.snapshotId;
        params.timeSync = timeSyncRef;
        actorRef = system.CreateActorOf(system.GetDefaultDispatcher(), "FileStore", [this, params] {
            auto made = std::make_unique<ProbedFileStoreActor>(params);
            actor = made.get();
            return made;
        });
        if (run)
        {
            system.RunUntilIdle();
        }
    }

    bool IsRunning() const { return actorRef && actorRef->GetState() == ActorState::Running; }

    void Stop()
    {
        if (actorRef)
        {
            system.StopActor(actorRef, 10);
            actorRef = nullptr;
            actor = nullptr;
        }
    }

    template <typename Method, typename... Args>
    auto Call(Method method, Args&&... args)
    {
        return ActorsTest::Call(system, actorRef, method, std::forward<Args>(args)...);
    }

    // Runs `work` inside the actor as a call at the priority.
    void Inside(std::function<void()> work, MessagePriority priority = 0)
    {
        auto done = ActorsTest::SendCall(priority, actorRef, &Probe::RunInside, std::move(work));
        system.RunUntilIdle();
        done.get();
    }

    std::uint64_t StuckInterval() const
    {
        return actor->GetCore()->GetSettings().stuckStateInterval;
    }

    // Writes one block of the file through the memory cache, which keeps it.
    void CacheBlock(const FileId& id, std::int32_t index)
    {
        Inside([&] {
            std::vector<BlockStore::Block> blocks;
            blocks.push_back(StageTest::MakeBlock(index, "block" + std::to_string(index)));
            BlockStore::PutRequest request(id, std::move(blocks));
            actor->GetMemCache()->Put(&request);
        });
    }

    bool BlockCached(const FileId& id, std::uint32_t index) const
    {
        return actor->GetMemCache()->GetCache().Get(ExtendedObjectId(id), index, nullptr) !=
               nullptr;
    }

    static constexpr std::size_t BlockSize = 4096;
    static constexpr std::int32_t NodeIdValue = 3;

    WorldOptions options;
    ScopedFilespaceVersion version{options.version};
    TestActorSystem system;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    ActorRef metaStoreRef, configRef, downstreamRef, dataCacheRef, schedulerRef, timeSyncRef;
    RecordingMetaStore* metaStore = nullptr;
    RecordingConfigManager* config = nullptr;
    StageTest::NextStore* downstream = nullptr;
    RouteStage* route = nullptr;
    RecordingDataCache* dataCache = nullptr;
    FakeScheduler* scheduler = nullptr;
    FakeTimeSyncActor* timeSync = nullptr;
    ActorRef actorRef;
    ProbedFileStoreActor* actor = nullptr;

private:
    template <typename T, typename... Args>
    ActorRef Make(const std::string& name, T*& out, Args... args)
    {
        return system.CreateActorOf(system.GetDefaultDispatcher(), name, [&out, args...] {
            auto made = std::make_unique<T>(args...);
            out = made.get();
            return made;
        });
    }
};

Config::Setting Seconds(const std::string& name, std::uint64_t value)
{
    return Config::Setting("FileStore." + name, value);
}

// The calls of the log that begin with the operation's name (the log adds their arguments).
std::size_t Count(const CallLog& log, const std::string& operation)
{
    const std::vector<std::string> calls = log.Calls();
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(),
                      [&](const std::string& call) { return call.starts_with(operation); }));
}

// Sends the call now; the function returned waits for its answer and rethrows what it threw.
template <typename Method, typename... Args>
std::function<void()> Sent(const ActorRef& target, Method method, Args... args)
{
    auto future = std::make_shared<std::future<typename MethodTraits<Method>::Result>>(
        ActorsTest::SendCall(0, target, method, args...));
    return [future] { future->get(); };
}

// "FileLockingClient" as far as the file store asks it: whether the node holds a file under a
// whole-file write lock, or a failure.
class WriteLockHolder : public CallableActor<FileWriteLocks>
{
public:
    enum class Answer
    {
        Held,
        NotHeld,
        Fails,
        // Not held: lost with the lease while held.
        Lost,
    };

    explicit WriteLockHolder(Answer answer)
        : answer(answer)
    {}

    bool HoldsWriteLock(const FileId& id) override
    {
        asked.push_back(id);
        if (answer == Answer::Fails)
        {
            THROW_EXCEPTION(InvalidStateException("the locking client is shutting down"));
        }
        return answer == Answer::Held;
    }
    bool LostWriteLock(const FileId& id) override
    {
        askedLost.push_back(id);
        if (answer == Answer::Fails)
        {
            THROW_EXCEPTION(InvalidStateException("the locking client is shutting down"));
        }
        return answer == Answer::Lost;
    }

    Answer answer;
    std::vector<FileId> asked;
    std::vector<FileId> askedLost;
};

// Two puts of one file's global record, ours and theirs, with their unrelated updates.
class RecordConflict : public TransactionConflictsProvider
{
public:
    RecordConflict(const Tuple& key, const Tuple& other)
    {
        KeyValueUpdate ours;
        ours.key.Assign(key);
        ours.value.Assign(MakeTuple(std::uint64_t{1}));
        ours.version = Version(NodeId(std::uint32_t{World::NodeIdValue}), 5);
        KeyValueUpdate theirs = ours;
        theirs.value.Assign(MakeTuple(std::uint64_t{2}));
        theirs.version = Version(NodeId(std::uint32_t{World::NodeIdValue + 1}), 9);
        conflicts = {{ours, theirs}};
        KeyValueUpdate unrelated = ours;
        unrelated.key.Assign(other);
        ourUnrelated = {unrelated};
    }

    TransactionConflicts GetConflicts() const override { return conflicts; }
    TransactionUpdates GetOurUpdates(bool) const override { return ourUnrelated; }
    TransactionUpdates GetTheirUpdates(bool) const override { return {}; }

    TransactionConflicts conflicts;
    TransactionUpdates ourUnrelated;
};

// "FileSystem" as far as the file store asks it to keep a loser apart: a fixed answer, or a
// failure.
class CopyMaker : public CallableActor<ConflictedCopies>
{
public:
    TransactionUpdates MakeConflictedCopy(const FileId& original, const Tuple& record) override
    {
        asked.emplace_back(original, Tuple(record));
        if (fails)
        {
            THROW_EXCEPTION(InvalidStateException("the file system is stopping"));
        }
        return answer;
    }

    TransactionUpdates answer;
    bool fails = false;
    std::vector<std::pair<FileId, Tuple>> asked;
};

// Two puts of one file's global record, ours and theirs, each with a root pointer of its own
// node, and an unrelated update of ours.
class LayoutConflict : public TransactionConflictsProvider
{
public:
    LayoutConflict(const ObjectLayout::LayoutKvHelperBase& layout, const FileId& file)
        : ourPointer(Pointer(0xA1, static_cast<std::uint32_t>(World::NodeIdValue)))
        , theirPointer(Pointer(0xB2, static_cast<std::uint32_t>(World::NodeIdValue + 1)))
    {
        KeyValueUpdate ours;
        ours.key = layout.MakeRootPointerKey(file);
        ours.value = layout.MakeRootPointerValue(ourPointer);
        ours.version = Version(NodeId(std::uint32_t{World::NodeIdValue}), 5);
        KeyValueUpdate theirs = ours;
        theirs.value = layout.MakeRootPointerValue(theirPointer);
        theirs.version = Version(NodeId(std::uint32_t{World::NodeIdValue + 1}), 9);
        conflicts = {{ours, theirs}};
        KeyValueUpdate unrelated = ours;
        unrelated.key = layout.MakeRootPointerKey(FileId(3, 13));
        ourUnrelated = {unrelated};
    }

    TransactionConflicts GetConflicts() const override { return conflicts; }
    TransactionUpdates GetOurUpdates(bool) const override { return ourUnrelated; }
    TransactionUpdates GetTheirUpdates(bool) const override { return {}; }

    static ObjectLayout::Pointer Pointer(std::uint8_t idByte, std::uint32_t node)
    {
        boost::uuids::uuid physId{};
        physId.data[0] = idByte;
        return ObjectLayout::Pointer::MakeDescriptor(physId, 0, 64, Version(NodeId(node), 7));
    }

    ObjectLayout::Pointer ourPointer;
    ObjectLayout::Pointer theirPointer;
    TransactionConflicts conflicts;
    TransactionUpdates ourUnrelated;
};

std::vector<std::string> Texts(const TransactionUpdates& updates)
{
    std::vector<std::string> texts;
    for (const KeyValueUpdate& update : updates)
    {
        texts.push_back(FormatKeyValueUpdate(update));
    }
    return texts;
}

} // namespace FileStoreActorTestLocal

using namespace FileStoreActorTestLocal;

// Every registration the start makes is undone by the stop, each once, and nothing more.
TEST(FileStoreActorTest, StopUndoesExactlyWhatStartRegistered)
{
    World world;
    world.Create();
    ASSERT_TRUE(world.IsRunning());

    EXPECT_EQ(world.metaStore->observers.size(), 1u);
    EXPECT_EQ(world.metaStore->evictionObservers.size(), 1u);
    EXPECT_EQ(world.metaStore->strategies.size(), 1u);
    EXPECT_EQ(world.dataCache->enabledHandlers.size(), 1u);
    EXPECT_EQ(world.scheduler->handlers.size(), 1u);
    EXPECT_EQ(world.timeSync->GetHandlerCount(), 1u);
    EXPECT_EQ(world.config->registered["FileStore"], std::vector<std::string>{"FileStore"});
    EXPECT_NE(world.actor->GetObserverId(), 0u);
    EXPECT_NE(world.actor->GetEvictionId(), 0u);

    world.Stop();

    EXPECT_TRUE(world.metaStore->observers.empty());
    EXPECT_TRUE(world.metaStore->evictionObservers.empty());
    EXPECT_TRUE(world.metaStore->strategies.empty());
    EXPECT_TRUE(world.dataCache->enabledHandlers.empty());
    EXPECT_TRUE(world.scheduler->handlers.empty());
    EXPECT_EQ(world.timeSync->GetHandlerCount(), 0u);
    EXPECT_EQ(world.timeSync->registrations, 1u);
    EXPECT_EQ(world.timeSync->deregistrations, 1u);
    for (const char* call :
         {"MetaStore.DeregisterObserver", "MetaStore.DeregisterEvictionObserver",
          "MetaStore.DeregisterResolutionStrategy", "DataCache.RemoveEnabledHandler"})
    {
        EXPECT_EQ(Count(*world.log, call), 1u) << call;
    }
}

// Each filespace version from 4 on builds its helpers, node manager and conflicts object, and
// registers for evictions; the metadata calls work over its records.
TEST(FileStoreActorTest, StartsForEveryVersionFromFour)
{
    for (const FilespaceVersion version :
         {FilespaceVersion::V4, FilespaceVersion::V6, FilespaceVersion::V7, FilespaceVersion::V10})
    {
        SCOPED_TRACE(version.GetValue());
        WorldOptions options;
        options.version = version;
        World world(options);
        world.Create();
        ASSERT_TRUE(world.IsRunning());
        EXPECT_EQ(world.metaStore->evictionObservers.size(), 1u);
        EXPECT_EQ(world.metaStore->strategies.size(), 1u);
        const FileId id(1, 81);
        world.Call(&FileStore::FileNodeManagerBase::Create, id);
        EXPECT_EQ(world.Call(&FileStore::FileNodeManagerInternal::GetRemoteUploadState, id),
                  FsEntryState::RemoteData::No);
    }
}

// Version 3 builds its own node manager and conflicts object over the records of its key spaces,
// and registers for no evictions.
TEST(FileStoreActorTest, StartsForVersionThree)
{
    WorldOptions options;
    options.version = FilespaceVersion::V3;
    World world(options);
    world.Create();
    ASSERT_TRUE(world.IsRunning());
    EXPECT_TRUE(world.metaStore->evictionObservers.empty());
    EXPECT_EQ(world.metaStore->strategies.size(), 1u);
    const FileId id(1, 81);
    world.Call(&FileStore::FileNodeManagerBase::Create, id);
    world.Call(&FileStore::FileNodeManagerBase::InvalidateCache, VecINodeIds{id});
    // Read back from the store through the version-3 queries.
    FileMetadata metadata;
    EXPECT_TRUE(world.Call(&FileStore::FileNodeManagerBase::GetFileMetadata, id, &metadata));
    EXPECT_EQ(metadata.size, 0u);
    world.Call(&FileStore::FileNodeManagerBase::Delete, id);
    EXPECT_FALSE(world.Call(&FileStore::FileNodeManagerBase::GetFileMetadata, id, &metadata));
}

// A start that fails part way leaves no registration behind with any neighbour, and the stop
// that follows asks nothing more of them.
TEST(FileStoreActorTest, FailedStartUndoesItsRegistrations)
{
    World world;
    world.log->failing.insert("MetaStore.RegisterEvictionObserver");
    world.Create();
    EXPECT_FALSE(world.IsRunning());
    EXPECT_EQ(Count(*world.log, "MetaStore.RegisterObserver"), 1u);
    EXPECT_TRUE(world.metaStore->observers.empty());
    EXPECT_TRUE(world.dataCache->enabledHandlers.empty());
    EXPECT_TRUE(world.scheduler->handlers.empty());
    EXPECT_EQ(world.timeSync->GetHandlerCount(), 0u);
    EXPECT_EQ(Count(*world.log, "MetaStore.RegisterResolutionStrategy"), 0u);
    EXPECT_EQ(Count(*world.log, "MetaStore.DeregisterResolutionStrategy"), 0u);
    world.Stop();
    EXPECT_EQ(Count(*world.log, "MetaStore.DeregisterObserver"), 1u);
}

// Without "ObjectScheduler", "DataCache" and a time-sync actor the store starts, serves and stops
// all the same, and the stop asks nothing of the neighbours that are missing.
TEST(FileStoreActorTest, MissingNeighboursAreSkipped)
{
    WorldOptions options;
    options.scheduler = false;
    options.dataCache = false;
    options.timeSync = false;
    World world(options);
    world.Create();
    ASSERT_TRUE(world.IsRunning());
    const FileId id(1, 5);
    world.Call(&FileStore::FileNodeManagerBase::Create, id);
    EXPECT_TRUE(world.Call(&FileStore::FileNodeManagerBase::IsCached, id));
    // Without the data cache's flag the prefetcher keeps its own: on.
    EXPECT_TRUE(world.Call(&BlockStore::PrefetcherControl::IsPrefetching));

    world.Stop();
    EXPECT_TRUE(world.metaStore->observers.empty());
    EXPECT_TRUE(world.metaStore->strategies.empty());
}

// A snapshot store: a memory cache of at most 32 MiB that keeps no prefetched blocks whatever
// the settings say, no resolution strategy, and pinning refused.
TEST(FileStoreActorTest, SnapshotStoreCapsCacheAndRegistersNoStrategy)
{
    World world(WithSettings({Seconds("MemCacheSize", std::uint64_t{64} << 20),
                              Config::Setting("FileStore.MemCachePrefetch", std::uint32_t{1})},
                             7));
    world.Create();
    ASSERT_TRUE(world.IsRunning());

    EXPECT_EQ(world.actor->GetMemCache()->GetEffectiveSize(), FileStoreActor::SnapshotMemCacheCap);
    EXPECT_FALSE(world.actor->GetMemCache()->IsMemCachePrefetch());
    EXPECT_TRUE(world.metaStore->strategies.empty());
    EXPECT_EQ(world.metaStore->observers.size(), 1u);
    EXPECT_THROW(world.actor->GetCore()->CreateGetRequest(
                     FileId(1, 9), SecureString("k"),
                     FileStore::RequestOptions(FileStore::RequestOption::Pin), 10,
                     BlockInterval{0, 1}),
                 InvalidArgumentException);

    world.Stop();
    EXPECT_EQ(Count(*world.log, "MetaStore.DeregisterResolutionStrategy"), 0u);
    EXPECT_TRUE(world.metaStore->observers.empty());
}

// The live store under the same settings keeps prefetched blocks and its full size.
TEST(FileStoreActorTest, LiveStoreTakesMemCacheSettingsUncapped)
{
    World world(WithSettings({Seconds("MemCacheSize", std::uint64_t{64} << 20),
                              Config::Setting("FileStore.MemCachePrefetch", std::uint32_t{1}),
                              Seconds("StuckStateInterval", 60)}));
    world.Create();
    ASSERT_TRUE(world.IsRunning());
    EXPECT_EQ(world.actor->GetMemCache()->GetEffectiveSize(), std::uint64_t{64} << 20);
    EXPECT_TRUE(world.actor->GetMemCache()->IsMemCachePrefetch());
    EXPECT_EQ(world.StuckInterval(), 60000000000ull);
}

// Without "StuckStateInterval" in the section the interval is 0, not the record's default.
TEST(FileStoreActorTest, MissingStuckStateIntervalIsZero)
{
    World world;
    world.Create();
    ASSERT_TRUE(world.IsRunning());
    EXPECT_EQ(world.StuckInterval(), 0u);
}

// A remote change of a file's global record drops its cached metadata and its memory-cache
// blocks; of a node's local record only the metadata; any other record of the file nothing.
TEST(FileStoreActorTest, RemoteUpdatesDropWhatTheKeySays)
{
    struct Case
    {
        const char* name;
        std::function<Tuple(const FileId&)> key;
        bool metadataDropped;
        bool blocksDropped;
    };
    const std::vector<Case> cases = {
        {"global record",
         [](const FileId& id) { return MakeAdaptiveTuple(std::uint8_t{2}, id, std::uint8_t{20}); },
         true, true},
        {"local record",
         [](const FileId& id) {
             return MakeAdaptiveTuple(std::uint8_t{2}, id, std::uint8_t{20}, std::uint32_t{9});
         },
         true, false},
        {"directory entry",
         [](const FileId& id) { return MakeAdaptiveTuple(std::uint8_t{2}, id, std::uint8_t{40}); },
         false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        World world;
        world.Create();
        const FileId id(1, 11), other(1, 12);
        for (const FileId& file : {id, other})
        {
            world.Call(&FileStore::FileNodeManagerBase::Create, file);
            world.CacheBlock(file, 0);
        }
        auto update = std::make_shared<MetaStoreRemoteUpdate>();
        update->key = c.key(id);
        world.Call(&MetaStoreObserver::OnRemoteUpdates, MetaStoreTransaction{update});

        EXPECT_EQ(world.Call(&FileStore::FileNodeManagerBase::IsCached, id), !c.metadataDropped);
        EXPECT_EQ(world.BlockCached(id, 0), !c.blocksDropped);
        EXPECT_TRUE(world.Call(&FileStore::FileNodeManagerBase::IsCached, other));
        EXPECT_TRUE(world.BlockCached(other, 0));
    }
}

// An eviction whose range starts at a file's metadata record drops that file's cached metadata
// and leaves its blocks; one over directory entries changes nothing.
TEST(FileStoreActorTest, EvictionsDropOnlyFileMetadata)
{
    World world;
    world.Create();
    const FileId id(1, 21);
    world.Call(&FileStore::FileNodeManagerBase::Create, id);
    world.CacheBlock(id, 0);

    const Tuple entries = MakeAdaptiveTuple(std::uint8_t{2}, id, std::uint8_t{40});
    world.Call(&MetaStoreEvictionObserver::OnRangeEvicted, TupleRange(entries, entries));
    EXPECT_TRUE(world.Call(&FileStore::FileNodeManagerBase::IsCached, id));

    const Tuple metadata = MakeAdaptiveTuple(std::uint8_t{2}, id, std::uint8_t{20});
    world.Call(&MetaStoreEvictionObserver::OnRangeEvicted,
               TupleRange(metadata, Tuple(metadata, TupleElement::Max())));
    EXPECT_FALSE(world.Call(&FileStore::FileNodeManagerBase::IsCached, id));
    EXPECT_TRUE(world.BlockCached(id, 0));
}

// InvalidateCache drops both the metadata and the blocks of the listed files only; an empty
// list drops nothing. IsCached speaks of metadata alone.
TEST(FileStoreActorTest, InvalidateCacheDropsListedFilesOnly)
{
    World world;
    world.Create();
    const FileId id(1, 31), other(1, 32);
    for (const FileId& file : {id, other})
    {
        world.Call(&FileStore::FileNodeManagerBase::Create, file);
        world.CacheBlock(file, 0);
    }
    world.Call(&FileStore::FileNodeManagerBase::InvalidateCache, VecINodeIds{});
    EXPECT_TRUE(world.Call(&FileStore::FileNodeManagerBase::IsCached, id));
    EXPECT_TRUE(world.BlockCached(id, 0));

    world.Call(&FileStore::FileNodeManagerBase::InvalidateCache, VecINodeIds{id});
    EXPECT_FALSE(world.Call(&FileStore::FileNodeManagerBase::IsCached, id));
    EXPECT_FALSE(world.BlockCached(id, 0));
    EXPECT_TRUE(world.Call(&FileStore::FileNodeManagerBase::IsCached, other));
    EXPECT_TRUE(world.BlockCached(other, 0));

    // Blocks in memory do not make a file's metadata cached.
    world.CacheBlock(id, 0);
    EXPECT_FALSE(world.Call(&FileStore::FileNodeManagerBase::IsCached, id));
}

// Served at priority 5 the barrier returns only after a message queued before it at priority 0
// has run, although its own band is served first; at priority 0 it runs in its turn.
TEST(FileStoreActorTest, AwaitAllPendingInvalidatesWaitsForTheDefaultBand)
{
    for (const MessagePriority priority : {MessagePriority{0}, MessagePriority{5}})
    {
        SCOPED_TRACE(static_cast<int>(priority));
        World world;
        world.Create();
        FileStoreActor* actor = world.actor;
        std::vector<std::string> order;
        auto queued =
            ActorsTest::SendCall(0, world.actorRef, &Probe::RunInside,
                                 std::function<void()>([&] { order.push_back("queued at 0"); }));
        auto barrier = ActorsTest::SendCall(priority, world.actorRef, &Probe::RunInside,
                                            std::function<void()>([&] {
                                                actor->AwaitAllPendingInvalidates();
                                                order.push_back("barrier");
                                            }));
        world.system.RunUntilIdle();
        queued.get();
        barrier.get();
        EXPECT_EQ(order, (std::vector<std::string>{"queued at 0", "barrier"}));
    }
}

// Changed settings: the exact name "StuckStateInterval" sets the interval (a later entry wins),
// a name in another case does nothing, and the memory cache takes its own names from the list.
TEST(FileStoreActorTest, ConfigChangesWhileRunning)
{
    struct Case
    {
        const char* name;
        Config::SettingList settings;
        std::uint64_t interval;
        std::uint64_t cacheSize;
    };
    const std::uint64_t startSize = std::uint64_t{1} << 20;
    const std::vector<Case> cases = {
        {"memory cache only",
         {Seconds("MemCacheSize", 8 * World::BlockSize)},
         60000000000ull,
         8 * World::BlockSize},
        {"interval", {Seconds("StuckStateInterval", 30)}, 30000000000ull, startSize},
        {"lower case", {Seconds("stuckstateinterval", 30)}, 60000000000ull, startSize},
        {"later wins",
         {Seconds("StuckStateInterval", 10), Seconds("StuckStateInterval", 20)},
         20000000000ull,
         startSize},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        World world(
            WithSettings({Seconds("StuckStateInterval", 60), Seconds("MemCacheSize", startSize)}));
        world.Create();
        world.Call(&Config::ConfigObserver::OnConfigChanged, c.settings);
        EXPECT_EQ(world.StuckInterval(), c.interval);
        EXPECT_EQ(world.actor->GetMemCache()->GetEffectiveSize(), c.cacheSize);
    }
}

// A change that arrives while the actor starts waits for the start and then wins over the
// section's settings that the start read.
TEST(FileStoreActorTest, ConfigChangeDuringStartAppliesAfterIt)
{
    World world(WithSettings({Seconds("StuckStateInterval", 60)}));
    world.Create(false);
    auto change = ActorsTest::SendCall(0, world.actorRef, &Config::ConfigObserver::OnConfigChanged,
                                       Config::SettingList{Seconds("StuckStateInterval", 90)});
    world.system.RunUntilIdle();
    change.get();
    ASSERT_TRUE(world.IsRunning());
    EXPECT_EQ(world.StuckInterval(), 90000000000ull);
}

// The data cache's calls, which its recovery sends as soon as it has opened (the store may still
// be starting then), wait for the start instead of failing; after a failed start they fail with
// ActorStoppedException rather than wait for good.
TEST(FileStoreActorTest, CacheCallsDuringStartWaitForIt)
{
    using FileStore::FileNodeManagerBase;
    for (const bool startFails : {false, true})
    {
        SCOPED_TRACE(startFails ? "failed start" : "start");
        World world;
        if (startFails)
        {
            world.log->failing.insert("MetaStore.RegisterEvictionObserver");
        }
        world.Create(false);
        const FileId id(1, 91), copied(1, 92);
        const FileMetadataOperation grown(1, 2, 5000, 5000, TieringData{});
        const ActorRef& store = world.actorRef;
        const std::vector<std::pair<const char*, std::function<void()>>> calls = {
            {"ClearLocalMetadata", Sent(store, &FileNodeManagerBase::ClearLocalMetadata)},
            {"Create", Sent(store, &FileNodeManagerBase::Create, id)},
            {"UpdateLocalMetadata",
             Sent(store, &FileNodeManagerBase::UpdateLocalMetadata, id, grown)},
            {"UpdateGlobalMetadata",
             Sent(store, &FileNodeManagerBase::UpdateGlobalMetadata, id, grown)},
            {"CreateFromMetadata", Sent(store, &FileNodeManagerBase::CreateFromMetadata, copied,
                                        FileMetadata{}, ObjectLayout::BasePointer{})},
            {"InvalidateCache",
             Sent(store, &FileNodeManagerBase::InvalidateCache, VecINodeIds{copied})},
            {"IsCached", Sent(store, &FileNodeManagerBase::IsCached, id)},
            {"GetRemoteUploadState",
             Sent(store, &FileStore::FileNodeManagerInternal::GetRemoteUploadState, id)},
        };
        world.system.RunUntilIdle();
        ASSERT_EQ(world.IsRunning(), !startFails);
        for (const auto& [name, finish] : calls)
        {
            SCOPED_TRACE(name);
            if (startFails)
            {
                EXPECT_THROW(finish(), ActorStoppedException);
            }
            else
            {
                EXPECT_NO_THROW(finish());
            }
        }
        if (!startFails)
        {
            FileMetadata metadata;
            ASSERT_TRUE(world.Call(&FileNodeManagerBase::GetFileMetadata, id, &metadata));
            EXPECT_EQ(metadata.size, 5000u);
        }
    }
}

// Calls that arrive while the actor stops are served: a change of settings changes nothing, and
// a data-metadata operation fails with ActorStoppedException once the core is released instead
// of reaching it.
TEST(FileStoreActorTest, CallsDuringStopChangeNothing)
{
    World world(WithSettings({Seconds("MemCacheSize", std::uint64_t{1} << 20)}));
    world.Create();
    ASSERT_TRUE(world.IsRunning());
    FileStoreActor* actor = world.actor;
    std::optional<std::uint64_t> sizeSeen;

    world.actorRef->Tell(std::make_unique<StopMessage>(), nullptr);
    auto change = ActorsTest::SendCall(0, world.actorRef, &Config::ConfigObserver::OnConfigChanged,
                                       Config::SettingList{Seconds("MemCacheSize", 4096)});
    auto probe = ActorsTest::SendCall(
        0, world.actorRef, &Probe::RunInside,
        std::function<void()>([&] { sizeSeen = actor->GetMemCache()->GetEffectiveSize(); }));
    while (!sizeSeen && world.system.RunOneBatch())
    {}
    ASSERT_TRUE(sizeSeen.has_value());
    EXPECT_EQ(*sizeSeen, std::uint64_t{1} << 20);
    world.system.RunUntilIdle();
    EXPECT_NO_THROW(change.get());
    world.actorRef = nullptr;
    world.actor = nullptr;
}

// Once the stop has released the core, a metadata call that still arrives fails with
// ActorStoppedException instead of reaching released members.
TEST(FileStoreActorTest, MetadataCallAfterCoreReleaseFailsStopped)
{
    World world;
    world.Create();
    ASSERT_TRUE(world.IsRunning());
    FileStoreActor* actor = world.actor;
    world.actorRef->Tell(std::make_unique<StopMessage>(), nullptr);
    while (actor->GetCore() != nullptr && world.system.RunOneBatch())
    {}
    ASSERT_EQ(actor->GetCore(), nullptr);
    auto create = ActorsTest::SendCall(0, world.actorRef, &FileStore::FileNodeManagerBase::Create,
                                       FileId(1, 61));
    // A read-ahead refused for the same reason still reports once, empty.
    std::vector<BlockStore::PrefetchOutcome> outcomes;
    BlockStore::Fetcher::Done done = [&](BlockStore::PrefetchOutcome outcome) {
        outcomes.push_back(std::move(outcome));
    };
    auto fetch =
        ActorsTest::SendCall(0, world.actorRef, &BlockStore::Fetcher::Fetch,
                             BlockStore::GetRequest(ExtendedObjectId(FileId(1, 61)),
                                                    BlockInterval{0, 1}, 0, 1, SecureString("k")),
                             done);
    world.system.RunUntilIdle();
    EXPECT_THROW(create.get(), ActorStoppedException);
    try
    {
        fetch.get();
        EXPECT_EQ(outcomes,
                  std::vector<BlockStore::PrefetchOutcome>{BlockStore::PrefetchOutcome{}});
    }
    catch (const ActorStoppedException&)
    {
        // Not served at all: the caller hears of the stop instead.
        EXPECT_TRUE(outcomes.empty());
    }
    world.actorRef = nullptr;
    world.actor = nullptr;
}

// The data cache's and the scheduler's events drive the prefetcher's switches: the data-cache
// flag gates the user switch, and the scheduler's window, 0 included, becomes the allowance.
TEST(FileStoreActorTest, PrefetcherSwitchesFollowNeighbourEvents)
{
    World world;
    world.dataCache->cacheInfo.opened = true;
    world.Create();
    BlockStore::BlockStorePrefetcher* prefetcher = world.actor->GetPrefetcher();
    EXPECT_TRUE(world.Call(&BlockStore::PrefetcherControl::GetPrefetcherInfo).state);
    EXPECT_EQ(prefetcher->GetPerformance().maxIos, world.scheduler->window);

    world.dataCache->enabledHandlers.front()->Handle(false);
    world.system.RunUntilIdle();
    EXPECT_FALSE(world.Call(&BlockStore::PrefetcherControl::GetPrefetcherInfo).state);
    world.Call(&BlockStore::PrefetcherControl::SetPrefetchEnabled, true);
    EXPECT_FALSE(world.Call(&BlockStore::PrefetcherControl::IsPrefetching));
    world.dataCache->enabledHandlers.front()->Handle(true);
    world.system.RunUntilIdle();
    EXPECT_TRUE(world.Call(&BlockStore::PrefetcherControl::IsPrefetching));
    world.Call(&BlockStore::PrefetcherControl::SetPrefetchEnabled, false);
    EXPECT_FALSE(world.Call(&BlockStore::PrefetcherControl::GetPrefetcherInfo).state);

    // The window reaches the manager also while prefetching is off.
    world.scheduler->Fire(0);
    world.system.RunUntilIdle();
    world.Call(&BlockStore::PrefetcherControl::SetPrefetchEnabled, true);
    EXPECT_EQ(prefetcher->GetPerformance().maxIos, 0u);
    world.Call(&BlockStore::PrefetcherControl::SetPrefetchEnabled, false);
    world.scheduler->Fire(32);
    world.system.RunUntilIdle();
    world.Call(&BlockStore::PrefetcherControl::SetPrefetchEnabled, true);
    EXPECT_EQ(prefetcher->GetPerformance().maxIos, 32u);
}

// A closed data cache at start leaves prefetching off until the cache reports itself enabled.
TEST(FileStoreActorTest, ClosedDataCacheAtStartKeepsPrefetchingOff)
{
    World world;
    world.Create();
    EXPECT_FALSE(world.Call(&BlockStore::PrefetcherControl::IsPrefetching));
    world.dataCache->enabledHandlers.front()->Handle(true);
    world.system.RunUntilIdle();
    EXPECT_TRUE(world.Call(&BlockStore::PrefetcherControl::IsPrefetching));
}

// The memory cache switch stops the cache and drops its blocks, and starts it again empty.
TEST(FileStoreActorTest, MemCacheSwitchDropsBlocks)
{
    World world(WithSettings({Seconds("MemCacheSize", std::uint64_t{1} << 20)}));
    world.Create();
    const FileId id(1, 51);
    world.CacheBlock(id, 0);
    ASSERT_TRUE(world.BlockCached(id, 0));
    world.Call(&BlockStore::MemCacheControl::SetMemCacheEnabled, false);
    EXPECT_FALSE(world.actor->GetMemCache()->GetCache().IsRunning());
    world.Call(&BlockStore::MemCacheControl::SetMemCacheEnabled, true);
    EXPECT_TRUE(world.actor->GetMemCache()->GetCache().IsRunning());
    EXPECT_FALSE(world.BlockCached(id, 0));
    EXPECT_EQ(world.Call(&BlockStore::MemCacheControl::GetMemCachePerformance).memCachePuts, 1u);
}

// Hub time samples reach the time provider through the registered handler: its clock jumps to
// the hub's time.
TEST(FileStoreActorTest, HubTimeSamplesReachTheTimeProvider)
{
    World world;
    world.Create();
    ASSERT_EQ(world.timeSync->GetHandlerCount(), 1u);
    const std::int64_t hubTime = std::int64_t{4102444800} * 1000000; // 2100-01-01, microseconds
    EXPECT_LT(world.actor->GetTimeProvider().Now(), hubTime);
    world.timeSync->FireSample(HubTimeInfo{hubTime, 0});
    world.system.RunUntilIdle();
    EXPECT_GE(world.actor->GetTimeProvider().Now(), hubTime);
}

// A scheduled read-ahead comes back to the actor as a Fetch of its own, reads through the memory
// cache from the store below, and reports exactly once.
TEST(FileStoreActorTest, ScheduledFetchReadsThroughTheChainOnce)
{
    World world;
    world.Create();
    const FileId id(1, 71);
    world.CacheBlock(id, 0);
    world.Call(&FileStore::FileNodeManagerBase::InvalidateCache, VecINodeIds{id});
    world.downstream->calls.clear();

    std::vector<BlockStore::PrefetchOutcome> outcomes;
    BlockStore::Fetcher::Done done = [&](BlockStore::PrefetchOutcome outcome) {
        outcomes.push_back(std::move(outcome));
    };
    world.Call(
        &BlockStore::Fetcher::FetchAsync,
        BlockStore::GetRequest(ExtendedObjectId(id), BlockInterval{0, 1}, 0, 1, SecureString("k")),
        done);
    EXPECT_EQ(outcomes.size(), 1u);
    ASSERT_EQ(world.downstream->calls.size(), 1u);
    EXPECT_EQ(world.downstream->calls[0].operation, "Get");
    EXPECT_EQ(world.downstream->calls[0].blocks, (BlockInterval{0, 1}));
}

// A write the stage below offers to transform on the caller is transformed on the file store's
// fiber and goes straight to the store beneath that stage; one it declines (too large, the stage
// not open) goes through the stage's actor.
TEST(FileStoreActorTest, SmallWritesSkipTheTransformingStagesMailbox)
{
    struct Case
    {
        const char* name;
        std::size_t size;
        bool open;
        const char* side;
    };
    const std::vector<Case> cases = {
        {"one byte", 1, true, "caller"},
        {"at the limit", BlockStore::CallerSidePutLimit, true, "caller"},
        {"past the limit", BlockStore::CallerSidePutLimit + 1, true, "actor"},
        {"stage not open", 1, false, "actor"},
    };
    WorldOptions options;
    options.routeStage = true;
    World world(options);
    world.Create();
    ASSERT_TRUE(world.IsRunning());
    std::uint64_t file = 90;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        world.route->callerSide->open = c.open;
        world.downstream->calls.clear();
        const FileId id(1, ++file);
        world.Inside([&] {
            std::vector<BlockStore::Block> blocks;
            for (std::size_t at = 0; at < c.size; at += World::BlockSize)
            {
                const std::size_t size = std::min<std::size_t>(World::BlockSize, c.size - at);
                blocks.push_back(StageTest::MakeBlock(
                    static_cast<std::int32_t>(at / World::BlockSize), std::string(size, 'w')));
            }
            BlockStore::PutRequest request(id, std::move(blocks));
            world.actor->GetMemCache()->Put(&request);
        });
        ASSERT_EQ(world.downstream->calls.size(), 1u);
        const auto& written = world.downstream->calls[0].written;
        ASSERT_FALSE(written.empty());
        for (const BlockStore::Block& block : written)
        {
            EXPECT_EQ(block.GetAuxData().at(RouteStage::RouteKey), c.side);
        }
    }
}

// GetConflictFilter hands the metadata store no filter of its own.
TEST(FileStoreActorTest, KeyFilterIsEmpty)
{
    World world;
    world.Create();
    EXPECT_FALSE(static_cast<bool>(world.actor->GetConflictFilter()));
}

// A conflict on the record of a file that the node's locking client holds under a whole-file
// write lock keeps our side with our unrelated updates: their put can only come from a node that
// lost the lock. Not held, no locking client, or one that fails to answer: their side, as the
// version's strategy decides.
TEST(FileStoreActorTest, AConflictOnAFileHeldUnderAWriteLockKeepsOurSide)
{
    using Answer = WriteLockHolder::Answer;
    struct Case
    {
        const char* name;
        std::optional<Answer> locking;
        bool oursKept;
    };
    const Case cases[] = {
        {"held", Answer::Held, true},
        {"not held", Answer::NotHeld, false},
        {"no locking client", std::nullopt, false},
        {"the locking client fails", Answer::Fails, false},
    };
    const FileId file(3, 12);
    const auto layout = CreateLayoutKvHelper(FilespaceVersion::V10);
    for (const Case& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        World world;
        WriteLockHolder* holder = nullptr;
        if (testCase.locking)
        {
            world.system.CreateActorOf(
                world.system.GetDefaultDispatcher(), "FileLockingClient", [&] {
                    auto made = std::make_unique<WriteLockHolder>(*testCase.locking);
                    holder = made.get();
                    return made;
                });
        }
        world.Create();
        const RecordConflict provider(layout->MakeRootPointerKey(file),
                                      layout->MakeRootPointerKey(FileId(3, 13)));
        std::vector<TransactionUpdates> result;
        world.Inside([&] { result = world.actor->ResolveConflict(provider); });

        ASSERT_EQ(result.size(), 3u);
        const TransactionConflict& conflict = provider.conflicts.front();
        std::vector<std::string> expected;
        if (testCase.oursKept)
        {
            expected = {FormatKeyValueUpdate(provider.ourUnrelated.front()),
                        FormatKeyValueUpdate(conflict.first)};
        }
        else
        {
            expected = {FormatKeyValueUpdate(conflict.second)};
        }
        std::vector<std::string> winners;
        for (const KeyValueUpdate& update : result[2])
        {
            winners.push_back(FormatKeyValueUpdate(update));
        }
        EXPECT_EQ(winners, expected);
        if (holder != nullptr)
        {
            EXPECT_EQ(holder->asked, std::vector<FileId>{file});
        }
    }
}

// A conflict on the record of a file whose lock a node lost while it wrote: the side that loses
// (theirs when this node holds the lock, ours when this node lost it) is kept apart by
// "FileSystem", whose records join the winner's transaction, and nothing is marked for
// collection. When the copy cannot be made the marking rule settles it as before; a file under no
// such lock never asks for a copy.
TEST(FileStoreActorTest, AConflictOnAFileWhoseLockWasLostKeepsTheLoserApart)
{
    using Answer = WriteLockHolder::Answer;
    enum class Copier
    {
        Answers,
        AnswersNothing,
        Fails,
        Absent,
    };
    struct Case
    {
        const char* name;
        Answer locking;
        Copier copier;
        bool oursWins;
        bool keptApart;
    };
    const Case cases[] = {
        {"held: theirs kept apart", Answer::Held, Copier::Answers, true, true},
        {"lost: ours kept apart", Answer::Lost, Copier::Answers, false, true},
        {"lost, the original is gone", Answer::Lost, Copier::AnswersNothing, false, false},
        {"lost, the copy fails", Answer::Lost, Copier::Fails, false, false},
        {"held, no file system", Answer::Held, Copier::Absent, true, false},
        {"neither", Answer::NotHeld, Copier::Answers, false, false},
    };
    const FileId file(3, 12);
    const auto layout = CreateLayoutKvHelper(FilespaceVersion::V10);
    KeyValueUpdate copyRecord;
    copyRecord.key = layout->MakeRootPointerKey(FileId(3, 40));
    copyRecord.value = MakeTuple(std::uint64_t{7});
    for (const Case& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        World world;
        world.system.CreateActorOf(world.system.GetDefaultDispatcher(), "FileLockingClient", [&] {
            return std::make_unique<WriteLockHolder>(testCase.locking);
        });
        CopyMaker* copier = nullptr;
        if (testCase.copier != Copier::Absent)
        {
            world.system.CreateActorOf(world.system.GetDefaultDispatcher(), "FileSystem", [&] {
                auto made = std::make_unique<CopyMaker>();
                made->fails = testCase.copier == Copier::Fails;
                if (testCase.copier == Copier::Answers)
                {
                    made->answer = {copyRecord};
                }
                copier = made.get();
                return made;
            });
        }
        world.Create();
        const LayoutConflict provider(*layout, file);
        std::vector<TransactionUpdates> result;
        world.Inside([&] { result = world.actor->ResolveConflict(provider); });

        ASSERT_EQ(result.size(), 3u);
        const TransactionConflict& conflict = provider.conflicts.front();
        const KeyValueUpdate& winner = testCase.oursWins ? conflict.first : conflict.second;
        const KeyValueUpdate& loser = testCase.oursWins ? conflict.second : conflict.first;
        TransactionUpdates winners;
        if (testCase.oursWins)
        {
            winners = provider.ourUnrelated;
        }
        winners.push_back(winner);
        TransactionUpdates markers;
        if (testCase.keptApart)
        {
            winners.push_back(copyRecord);
        }
        else
        {
            KeyValueUpdate marker;
            const ObjectLayout::Pointer& lost =
                testCase.oursWins ? provider.theirPointer : provider.ourPointer;
            marker.key = layout->MakeObjectRecordKey(file, lost);
            marker.value = layout->MakeObjectRecordValue(lost);
            markers.push_back(marker);
        }
        EXPECT_EQ(Texts(result[1]), Texts(markers));
        EXPECT_EQ(Texts(result[2]), Texts(winners));
        if (copier != nullptr)
        {
            const bool asked = testCase.locking != Answer::NotHeld;
            ASSERT_EQ(copier->asked.size(), asked ? 1u : 0u);
            if (asked)
            {
                EXPECT_EQ(copier->asked.front().first, file);
                KeyValueUpdate handed = loser;
                handed.value = copier->asked.front().second;
                EXPECT_EQ(FormatKeyValueUpdate(handed), FormatKeyValueUpdate(loser));
            }
        }
    }
}
