#include "Support/BlockStore/CacheAdapterWorld.h"

#include "Actors/LifecycleMessages.h"
#include "BlockStore/Cache/CacheAdapterFactory.h"
#include "BlockStore/Cache/Interfaces/CacheSettings.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/SettingName.h"
#include "Support/ConfigManager/LocalConfigManager.h"

#include <boost/filesystem/operations.hpp>

#include <cstring>
#include <stdexcept>
#include <thread>

namespace BlockStoreTest {

CacheAdapterWorld::CacheAdapterWorld(FilespaceVersion version, CacheAdapterWorldStores stores)
    : below(version, std::move(stores.metadata), stores.freshMetadata, std::move(stores.objects),
            "UpstreamRecorder")
    , system(below.system)
    , fatalErrors(std::make_shared<std::vector<std::string>>())
    , folder(stores.folder.empty()
                 ? boost::filesystem::temp_directory_path() /
                       boost::filesystem::unique_path("cache-adapter-%%%%-%%%%-%%%%")
                 : stores.folder)
    , ownFolder(stores.folder.empty())
{
    boost::filesystem::create_directories(folder);
    Dispatcher* dispatcher = system.GetDefaultDispatcher();
    configMetaStore = system.CreateActorOf(dispatcher, "ConfigMetaStore", [] {
        return std::make_unique<ConfigTest::EmptyMetaStore>();
    });
    configManager =
        system.CreateActorOf(dispatcher, "ClientConfigManager", [store = configMetaStore] {
            return std::make_unique<ConfigTest::LocalConfigManager>(store);
        });
    scheduler = system.CreateActorOf(dispatcher, "ObjectScheduler", [this] {
        auto actor = std::make_unique<StandInScheduler>();
        schedulerActor = actor.get();
        return actor;
    });
    fileStore = system.CreateActorOf(dispatcher, "FileStore", [this] {
        auto actor = std::make_unique<RecordingFileNodes>();
        fileNodes = actor.get();
        return actor;
    });
    observer = system.CreateActorOf(dispatcher, "CacheObserver", [this] {
        auto actor = std::make_unique<RecordingObserver>();
        observerActor = actor.get();
        return actor;
    });
    system.RunUntilIdle();
    ActorsTest::Call(system, configManager, &ConfigManagerBase::AddDefinitions,
                     Config::GetDataCacheSettings());
    SetSetting("Size", "4");
}

CacheAdapterWorld::~CacheAdapterWorld()
{
    // Replies a failed test left held would keep the cache actor's calls waiting through its
    // stop; they go first, so that the actor ends its calls as it would in a running client.
    if (recording != nullptr)
    {
        recording->holdOperations.clear();
        recording->ReleaseAll();
    }
    if (fileNodes != nullptr)
    {
        fileNodes->holdOperations.clear();
        fileNodes->ReleaseAll();
    }
    StopAdapter();
    below.Stop();
    for (const ActorRef& actor :
         {recordingBelowRef, observer, fileStore, scheduler, configManager, configMetaStore})
    {
        if (actor)
        {
            system.StopActor(actor, 10);
        }
    }
    system.RunUntilIdle();
    if (ownFolder)
    {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(folder, ignored);
    }
}

void CacheAdapterWorld::SetSetting(const std::string& name, const std::string& value)
{
    Wait(ActorsTest::SendCall(
        0, configManager, &ConfigManagerBase::SetLocalConfig,
        Config::SettingList{Config::Setting(Config::JoinSettingName("DataCache", name), value)},
        ConfigManagerBase::CallerKind::Internal));
}

ActorRef CacheAdapterWorld::CreateAdapter(const CacheAdapterOptions& options)
{
    BlockStore::CacheAdapterPeers peers;
    if (options.recordingBelow)
    {
        if (!recordingBelowRef)
        {
            recordingBelowRef =
                system.CreateActorOf(system.GetDefaultDispatcher(), "RecordingBelow", [this] {
                    auto actor = std::make_unique<RecordingBelow>();
                    recording = actor.get();
                    return actor;
                });
            system.RunUntilIdle();
        }
        peers.downstream = recordingBelowRef;
    }
    else
    {
        if (!below.logStore)
        {
            below.Start();
        }
        peers.downstream = below.logStore;
    }
    peers.scheduler = options.withScheduler ? scheduler : nullptr;
    peers.configManager = configManager;
    if (options.inMemory)
    {
        adapter = BlockStore::CreateInMemoryCacheAdapter(system, peers, options.inMemorySizeMiB);
    }
    else
    {
        PathPair folders;
        folders.SetBase(Poco::Path(folder.string() + "/"));
        folders.AddDirectory("client");
        adapter = BlockStore::CreateCacheAdapter(
            system, peers, folders,
            [errors = fatalErrors](const std::string& text) { errors->push_back(text); },
            options.resetPolicy, options.requireCacheDir, options.overrides);
    }
    // A page-file cache's start may wait for input and output on other threads.
    RunUntilReady([this] { return adapter->GetState() != ActorState::Starting; });
    return adapter;
}

void CacheAdapterWorld::Initialize()
{
    Call(&BlockStore::CacheControl::Initialize, std::shared_ptr<ActorRefBase>(fileStore),
         std::weak_ptr<ActorRefBase>(observer));
}

void CacheAdapterWorld::StopAdapter()
{
    if (adapter)
    {
        // The stop closes the cache, whose page file completes its input and output on other
        // threads: the actor system's own stop would see idle actors and give up.
        adapter->Tell(std::make_unique<StopMessage>(0), nullptr);
        RunUntilReady([this] { return adapter->GetState() == ActorState::Stopped; });
        system.StopActor(adapter, 10);
        adapter = nullptr;
        system.RunUntilIdle();
    }
}

void CacheAdapterWorld::RunUntilReady(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Real time passes while the actors wait for other threads, and in a client the timers
    // would move with it: on a loaded machine a page file's writes come so late that the cache
    // runs short of pages, and a call then waits for the write-back's next timed round, which
    // the virtual clock would never bring. So a long wait with nothing to run moves the clock on.
    std::uint32_t idleRounds = 0;
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            throw std::runtime_error("CacheAdapterWorld: no answer within 30 seconds");
        }
        if (system.RunUntilIdle() != 0)
        {
            idleRounds = 0;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (++idleRounds % IdleRoundsPerClockStep == 0)
        {
            system.AdvanceTime(ClockStepWhenIdleMs);
        }
    }
}

void CacheAdapterWorld::SetPutLimit(std::uint32_t limit)
{
    RunIn<StandInScheduler>(scheduler,
                            [limit](StandInScheduler& actor) { actor.SetPutLimit(limit); });
    system.RunUntilIdle();
}

void CacheAdapterWorld::SetGetLimit(std::uint32_t limit)
{
    RunIn<StandInScheduler>(scheduler,
                            [limit](StandInScheduler& actor) { actor.SetGetLimit(limit); });
    system.RunUntilIdle();
}

BlockStore::PutRequest
CacheAdapterWorld::MakePut(const FileId& file,
                           const std::vector<std::pair<std::int32_t, std::string>>& blocks,
                           const FileMetadataOperation& change)
{
    BlockStore::BlockVector vector;
    for (const auto& [index, data] : blocks)
    {
        vector.push_back(StageTest::MakeBlock(index, data));
    }
    // As the file store writes them: every block carries the change, which the write-back
    // applies once it uploaded that block.
    for (BlockStore::Block& block : vector)
    {
        block.SetMetadataOperation(change);
    }
    return BlockStore::PutRequest(file, std::move(vector));
}

BlockStore::GetRequest CacheAdapterWorld::MakeGet(const FileId& file, std::uint32_t first,
                                                  std::uint32_t end, std::uint32_t flags)
{
    return BlockStore::GetRequest(ExtendedObjectId(file), BlockInterval{first, end}, flags, end,
                                  SecureString());
}

void CacheAdapterWorld::AddFile(const FileId& file)
{
    fileNodes->global.try_emplace(file);
    below.EnsureFile(file);
}

} // namespace BlockStoreTest
