#pragma once

// The local block cache actor ("DataCache") among its real and stand-in neighbours, all on one
// TestActorSystem run by the test thread:
// - the real configuration manager ("ClientConfigManager", local scope in memory) with the
//   "DataCache" table registered;
// - below the cache either the real "LogStore" over the stand-in object store and the real client
//   metadata store (so a layout change committed through that store reaches the cache), or a
//   recording store (RecordingBelow) that keeps what it is sent;
// - the stand-in scheduler ("ObjectScheduler"), the recording file-node store ("FileStore") and
//   the recording observer ("CacheObserver": the metadata store's owner is the "FileSystem"
//   actor here) of CacheAdapterPeers.h.
// The cache actor is built by the same helpers the filespace client uses; a persisted cache lives
// in a fresh temporary folder that the world removes at its end, unless the test hands the world
// stores and a folder to keep (CacheAdapterWorldStores).
//
//     BlockStoreTest::CacheAdapterWorld world;
//     world.SetSetting("Size", "8");
//     world.CreateAdapter();
//     world.Initialize();
//     auto put = world.MakePut(file, {{0, "data"}});
//     world.Call(&BlockStore::BlockStoreBase::Put, &put);

#include "Actors/ActorState.h"
#include "Actors/CallableActor.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "BlockStore/Common/BlockStoreBase.h"
#include "BlockStore/LogStore/BlockStoreInvalidate.h"
#include "BlockStore/LogStoreTestSupport.h"
#include "BlockStore/StageTestSupport.h"
#include "ConfigManager/Setting.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/BlockStore/CacheAdapterPeers.h"

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace BlockStoreTest {

// A recording store below the cache: StageTest::NextStore (calls, held replies, injected
// failures, the blocks it keeps) that also takes the cache's invalidation registration.
class RecordingBelow : public CallableActor<StageTest::NextStore, BlockStore::BlockStoreInvalidate>
{
public:
    void Invalidate(const FileId&, BlockInterval, bool) override {}
    // Keeps the reference; an empty one withdraws it.
    void InjectDependencyActors(ActorRefWeak upstream) override { injected = std::move(upstream); }
    void AwaitInvalidations() override {}
    void AwaitFileInvalidations(const VecINodeIds&) override {}

    ActorRefWeak injected;
};

// How the world builds the cache actor.
struct CacheAdapterOptions
{
    // The in-memory client's helper; otherwise the page-file cache in the world's folder.
    bool inMemory = false;
    // In memory: the size handed to the helper (MiB, 0 keeps the configured size).
    std::uint64_t inMemorySizeMiB = 0;
    // The recording store below instead of the real log store.
    bool recordingBelow = false;
    // Without the stand-in scheduler the cache gets an empty scheduler reference.
    bool withScheduler = true;
    CacheResetPolicy resetPolicy = CacheResetPolicy::Keep;
    bool requireCacheDir = false;
    std::vector<Config::Setting> overrides;
};

// What a world keeps beyond its own end, so that a later world (a crash test's, after the kill)
// finds it again: the client metadata store's key store, the objects and the cache's root
// folder. Empty members: a fresh in-memory store, in-memory objects, a temporary folder that the
// world removes.
struct CacheAdapterWorldStores
{
    std::shared_ptr<KeyStore> metadata;
    // Whether `metadata` is new (the metadata store then lays out its records).
    bool freshMetadata = true;
    std::shared_ptr<StandInObjectStorage> objects;
    // Kept when the world ends.
    boost::filesystem::path folder;
};

class CacheAdapterWorld
{
public:
    // Block data size of the world's buffers; a cache page is this plus the 1024-byte aux area.
    static constexpr std::size_t BlockSize = 4096;

    explicit CacheAdapterWorld(FilespaceVersion version = FilespaceVersion::V11,
                               CacheAdapterWorldStores stores = {});
    ~CacheAdapterWorld();

    CacheAdapterWorld(const CacheAdapterWorld&) = delete;
    CacheAdapterWorld& operator=(const CacheAdapterWorld&) = delete;

    // Sets a local "DataCache" setting through the configuration manager as the client itself
    // does (text in the stored form: "Size" counts MiB); a running cache actor receives the
    // change.
    void SetSetting(const std::string& name, const std::string& value);

    // Creates and starts the "DataCache" actor (and the store below it) and runs the actors
    // until its start ended. The cache's "Size" is 4 MiB unless a setting or override says
    // otherwise.
    ActorRef CreateAdapter(const CacheAdapterOptions& options = {});
    // Sends Initialize with the file store and the observer, as the filespace client does, and
    // rethrows what it throws.
    void Initialize();
    // Stops the cache actor and waits until it stopped (30 seconds at most).
    void StopAdapter();

    // Calls the cache actor at priority 0 from the test thread and runs the actors until it
    // answered (30 seconds at most: a page file's input and output complete on other threads),
    // returning its result or rethrowing its error.
    template <typename Method, typename... Args>
    typename MethodTraits<Method>::Result Call(Method method, Args&&... args)
    {
        return Wait(Send(0, method, std::forward<Args>(args)...));
    }
    // Runs the actors until the future is ready (30 seconds at most) and returns its value.
    // Throws std::runtime_error when it is not ready by then.
    template <typename T>
    T Wait(std::future<T> future)
    {
        RunUntilReady([&future] {
            return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        return future.get();
    }
    // Sends without running the actors.
    template <typename Method, typename... Args>
    std::future<typename MethodTraits<Method>::Result> Send(MessagePriority priority, Method method,
                                                            Args&&... args)
    {
        return ActorsTest::SendCall(priority, adapter, method, std::forward<Args>(args)...);
    }

    // Runs `function(actor)` on the actor of the given type and reference.
    template <typename ActorType, typename Function>
    auto RunIn(const ActorRef& actor, Function function)
    {
        return ActorsTest::RunInActor<ActorType>(system, actor, std::move(function));
    }
    // Runs the actors, and waits for input and output on other threads, until `done` answers
    // true; throws std::runtime_error after 30 seconds. After each IdleRoundsPerClockStep
    // rounds of 1 ms in a row with nothing to run it moves the virtual clock on by
    // ClockStepWhenIdleMs, as the time a client waits would.
    void RunUntilReady(const std::function<bool()>& done);
    static constexpr std::uint32_t IdleRoundsPerClockStep = 250;
    static constexpr std::int64_t ClockStepWhenIdleMs = 10;

    // Raise the stand-in scheduler's limits, telling every registered handler.
    void SetPutLimit(std::uint32_t limit);
    void SetGetLimit(std::uint32_t limit);

    // A put request of blocks of the given indexes and data, each carrying `change` (a fresh one
    // when none) in its "metadata" entry.
    static BlockStore::PutRequest
    MakePut(const FileId& file, const std::vector<std::pair<std::int32_t, std::string>>& blocks,
            const FileMetadataOperation& change = FileMetadataOperation());
    // A read of blocks [first, end) of the live file.
    static BlockStore::GetRequest MakeGet(const FileId& file, std::uint32_t first,
                                          std::uint32_t end, std::uint32_t flags = 0);

    // The file is known to the file store and has a metadata record in the metadata store, as
    // the file-node manager writes it before any layout change.
    void AddFile(const FileId& file);

    // The persisted cache's root folder (the cache directory lies below it).
    const boost::filesystem::path& Folder() const { return folder; }

    LogStoreTest::LogStoreRig below;
    TestActorSystem& system;
    ActorRef configMetaStore;
    ActorRef configManager;
    ActorRef scheduler;
    ActorRef fileStore;
    ActorRef observer;
    ActorRef recordingBelowRef;
    ActorRef adapter;

    StandInScheduler* schedulerActor = nullptr;
    RecordingFileNodes* fileNodes = nullptr;
    RecordingObserver* observerActor = nullptr;
    RecordingBelow* recording = nullptr;
    // The texts the cache factory's fatal-error handler received.
    std::shared_ptr<std::vector<std::string>> fatalErrors;

private:
    boost::filesystem::path folder;
    bool ownFolder;
};

} // namespace BlockStoreTest
