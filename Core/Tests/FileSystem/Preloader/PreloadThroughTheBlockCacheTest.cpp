// Pins and pre-hydrations through the real "DataCache", with a recording stage in the slot below
// it, over a store that holds the file data.

#include "Common/FileSpace/FilespaceBlockSize.h"
#include "Common/ScopedFilespaceVersion.h"
#include "FileSystem/Client/BlockStoreLayers.h"
#include "FileSystem/Preloader/PreloadManager.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/VirtualTimeProvider.h"
#include "Support/BlockStore/CacheAdapterWorld.h"
#include "Support/FileSystem/PreloadFakes.h"
#include "Support/FileSystem/RecordingBlockStores.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace PreloadThroughTheBlockCacheTestLocal {

using BlockStoreTest::CacheAdapterWorld;

// Taken from the cache's world, so the file sizes below are whole blocks of the cache under test.
constexpr std::uint64_t BlockSize = CacheAdapterWorld::BlockSize;

// Two separate files, because the stage's record is filtered by file id: what one preload sends
// below can't be mistaken for the other's.
const FileId Hydrated(1, 11);
const FileId Pinned(1, 12);

class PreloadThroughTheBlockCacheTest : public ::testing::Test
{
protected:
    PreloadThroughTheBlockCacheTest()
        : version(FilespaceVersion::V11)
    {
        // Set before the cache adapter and the manager are built. The destructor resets it to 0
        // only after they are stopped.
        FilespaceBlockSize::Set(BlockSize);
        TestActorSystem& system = world.system;
        below = system.CreateActorOf(system.GetDefaultDispatcher(), "ObjectsBelow", [] {
            auto store = std::make_unique<BlockStoreTest::RecordingBelow>();
            // Makes up the data from the block index, whatever the file: a request for blocks 0 up
            // to but not including 3 is answered with data0, data1 and data2. Read relies on this
            // when it expects data0.
            store->getReply = [](const BlockStore::GetRequest& request) {
                std::vector<BlockStore::Block> blocks;
                for (std::uint32_t index = request.blocks.first; index < request.blocks.end;
                     ++index)
                {
                    blocks.push_back(StageTest::MakeBlock(static_cast<std::int32_t>(index),
                                                          "data" + std::to_string(index)));
                }
                return blocks;
            };
            return store;
        });
        system.RunUntilIdle();
        BlockStoreLayers layers;
        // The store has to be in the table before the stage is inserted, so that there is
        // something beneath the cache's slot for the stage to stand in front of.
        layers.Set(BlockStoreLayer::LogStore, below);
        stage = RecordingBlockStage::InsertBelow(system, layers, BlockStoreLayer::DataCache,
                                                 "RemoteCacheStage");
        system.RunUntilIdle();
        // The cache is built over what the table has below its own slot: the stage.
        world.recordingBelowRef = layers.FindLowerBlockStore(BlockStoreLayer::DataCache);
        BlockStoreTest::CacheAdapterOptions options;
        options.inMemory = true;
        options.recordingBelow = true;
        // The adapter is created after recordingBelowRef is set, since the option above makes it
        // use that reference as its lower store.
        world.CreateAdapter(options);
        world.Initialize();
        world.AddFile(Hydrated);
        world.AddFile(Pinned);

        fileSystem = Make("PreloadFileSystem", [] {
            auto fs = std::make_unique<PreloadTest::FakePreloadFileSystem>();
            // The sizes fix the number of fetches: three blocks for the hydrated file, two for the
            // pinned one.
            fs->Add(FileId(), Hydrated, "hydrated", FsEntry::Type::File, 3 * BlockSize);
            fs->Add(FileId(), Pinned, "pinned", FsEntry::Type::File, 2 * BlockSize);
            return fs;
        });
        metaStore = Make("PreloadMetaStore",
                         [] { return std::make_unique<PreloadTest::FakePreloadMetaStore>(); });
        // The manager is built last, over the references of the fake file system, the real cache
        // adapter and the fake meta store. No preloader is replaced here, so the requests are
        // those the manager really issues.
        manager = Make("Preloader", [this] {
            return std::make_unique<PreloadManager>(
                fileSystem, world.adapter, metaStore,
                std::make_unique<VirtualTimeProvider>(world.system));
        });
    }

    // Stops the actors from the top down: the manager before the actors it calls, and the cache
    // before the store beneath it, so that nobody is left calling an actor that is gone.
    ~PreloadThroughTheBlockCacheTest() override
    {
        for (const ActorRef& actor : {manager, metaStore, fileSystem})
        {
            world.system.StopActor(actor, 10);
        }
        world.StopAdapter();
        world.system.StopActor(below, 10);
        FilespaceBlockSize::Set(0);
    }

    // Runs the system until idle, so the new actor has handled its start before the next one that
    // refers to it is built.
    ActorRef Make(const std::string& name, ActorBuilder builder)
    {
        ActorRef actor = world.system.CreateActorOf(world.system.GetDefaultDispatcher(), name,
                                                    std::move(builder));
        world.system.RunUntilIdle();
        return actor;
    }

    // Starts the preload, gives it one virtual second and returns the state of the last preloader
    // in the type's group. An empty list reads as Running, so a test that expects Completed fails
    // instead of reading past the end.
    PreloaderState Preload(const FileId& id, PreloadType type)
    {
        ActorsTest::Call(world.system, manager, &PreloadManagerBase::StartPreload, id, type);
        world.system.AdvanceTime(1000);
        const auto listed = ActorsTest::Call(
            world.system, manager, &PreloadManagerBase::GetPreloaders, GetPreloadGroup(type));
        return listed.empty() ? PreloaderState::Running : listed.back().state;
    }

    // "<block>:<flags>" of each Get of the file that passed the stage.
    std::vector<std::string> Passed(const FileId& file)
    {
        // Runs on the stage's actor, where the record lives. The record is never cleared here, so
        // a later call returns the earlier Gets of the file as well.
        std::vector<std::string> passed;
        ActorsTest::RunInActor<RecordingBlockStage>(
            world.system, stage, [&](RecordingBlockStage& s) {
                for (const RecordingBlockStage::Request& request : s.requests)
                {
                    if (request.operation == "Get" && request.id.fileId == file)
                    {
                        // Only the first block of a request is noted. A Get of several blocks
                        // would give one line, so the three lines expected for the hydrated file
                        // also show that each block was asked for by itself.
                        passed.push_back(std::to_string(request.blocks.first) + ":" +
                                         std::to_string(request.flags));
                    }
                }
            });
        return passed;
    }

    // An ordinary read of the file's first block through the cache.
    void Read(const FileId& file)
    {
        BlockStore::GetRequest get = CacheAdapterWorld::MakeGet(file, 0, 1);
        const auto blocks = world.Call(&BlockStore::BlockStoreBase::Get, &get);
        // Ends Read when the count is wrong, so that blocks[0] is never read from an empty result.
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(StageTest::DataOf(blocks[0]), "data0");
    }

    // Declared before the world, so the version is in force while the world is built and until it
    // is destroyed.
    ScopedFilespaceVersion version;
    CacheAdapterWorld world;
    ActorRef below;
    ActorRef stage;
    ActorRef fileSystem;
    ActorRef metaStore;
    ActorRef manager;
};

TEST_F(PreloadThroughTheBlockCacheTest, PreHydratedBlocksPassBelowAndStayOutOfTheLocalCache)
{
    EXPECT_EQ(Preload(Hydrated, PreloadType::PreHydration), PreloaderState::Completed);
    // The Gets of a pre-hydration reach the stage with nonzero flags, unlike those of the pin
    // further down, which arrive with 0.
    EXPECT_EQ(Passed(Hydrated), (std::vector<std::string>{"0:22", "1:22", "2:22"}));
    EXPECT_EQ(world.Call(&BlockStore::CacheControl::GetPinnedPages, ExtendedObjectId(Hydrated)),
              0u);
    // Nothing of it was kept: the read goes below again.
    Read(Hydrated);
    // Three Gets from the pre-hydration and one from the read. A count of 3 would mean that the
    // local cache had kept block 0.
    EXPECT_EQ(Passed(Hydrated).size(), 4u);

    // A pin's blocks are kept, pinned: the read is served by the local cache.
    EXPECT_EQ(Preload(Pinned, PreloadType::Pin), PreloaderState::Completed);
    // The cache fetches what it misses with a read of its own.
    EXPECT_EQ(Passed(Pinned), (std::vector<std::string>{"0:0", "1:0"}));
    // One pinned page for each of the file's two blocks.
    EXPECT_EQ(world.Call(&BlockStore::CacheControl::GetPinnedPages, ExtendedObjectId(Pinned)), 2u);
    Read(Pinned);
    // Still the two Gets of the pin: the read added none.
    EXPECT_EQ(Passed(Pinned).size(), 2u);
}

} // namespace PreloadThroughTheBlockCacheTestLocal
