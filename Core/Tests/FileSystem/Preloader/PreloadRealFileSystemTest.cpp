// The preload manager over the real file-system actor on the in-memory stores: the walk reads the
// listings, the root checks, the root's entry, path and key as the actor serves them.

#include "Common/FileSpace/FilespaceBlockSize.h"
#include "Common/LogCapture.h"
#include "FileSystem/Client/FsEntriesTestSupport.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Preloader/PreloadManager.h"
#include "Support/Actors/VirtualTimeProvider.h"
#include "Support/FileSystem/PreloadFakes.h"
#include "Support/FileSystem/PreloadTestPreloader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace PreloadRealFileSystemTestLocal {

using FsEntriesTest::FsEntriesWorld;
using PreloadTest::FakePreloadBlockCache;
using path = boost::filesystem::path;

// With blocks of 4096 bytes, the 5000-byte f spans two blocks (0 to 4095 and 4096 to 4999) and the
// one-byte g spans one, which is where the three fetches the tests expect come from.
constexpr std::uint64_t BlockSize = 4096;

// Pins, unpins and pre-hydrations fetch with the block preloader of the tests.
class BlockPreloadManager : public PreloadManager
{
public:
    using PreloadManager::PreloadManager;

protected:
    // Only a simulation goes to the base class, so that test runs the manager's own choice of
    // preloader. The other types get the block preloader and leave their Gets in the fake cache,
    // where the tests read them.
    std::unique_ptr<Preloader> CreatePreloader(const Preloader::Params& params) const override
    {
        if (params.type == PreloadType::Simulation)
        {
            return PreloadManager::CreatePreloader(params);
        }
        return std::make_unique<PreloadTest::BlockPreloader>(params);
    }
};

class PreloadRealFileSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The block size is a static setting that outlives the fixture. It is set before the
        // stores start, and TearDown puts it back to 0 for the tests that follow.
        FilespaceBlockSize::Set(BlockSize);
        ASSERT_TRUE(entries.Start());
        // d holds f (5000 bytes) and sub, which holds g (1 byte).
        world.Call(&FileSystem::Close, world.Call(&FileSystem::CreateDir, path("d")));
        // CreateDir returns an open handle, so each one is closed at once. d has to exist before
        // d/sub can be made inside it.
        world.Call(&FileSystem::Close, world.Call(&FileSystem::CreateDir, path("d/sub")));
        Write("d/f", std::string(5000, 'f'));
        Write("d/sub/g", "g");
        cache = world.system.CreateActorOf(world.system.GetDefaultDispatcher(), "DataCache", [] {
            return std::make_unique<FakePreloadBlockCache>();
        });
        metaStore =
            world.system.CreateActorOf(world.system.GetDefaultDispatcher(), "PreloadMetaStore", [] {
                return std::make_unique<PreloadTest::FakePreloadMetaStore>();
            });
        // The manager's builder reads the cache and metaStore members, so both actors are created
        // before it.
        manager =
            world.system.CreateActorOf(world.system.GetDefaultDispatcher(), "Preloader", [this] {
                // The time provider runs on the test system's virtual clock, so AdvanceTime moves
                // the manager's timers without real waiting.
                return std::make_unique<BlockPreloadManager>(
                    world.actor, cache, metaStore,
                    std::make_unique<VirtualTimeProvider>(world.system));
            });
        world.system.RunUntilIdle();
    }

    void TearDown() override
    {
        // The manager stops before the block size goes back to 0, so no walk of its own runs with
        // a block size of zero.
        world.system.StopActor(manager, 10);
        FilespaceBlockSize::Set(0);
    }

    // Writes the whole content at offset 0 through a handle that is closed again, so a walk finds
    // the file complete and not open. The range points into the caller's string, which lives until
    // the calls return.
    void Write(const std::string& name, const std::string& bytes)
    {
        const FileHandle handle =
            world.Call(&FileSystem::Create, path(name), FileSystem::LockingOptions{});
        world.Call(&FileSystem::Write, FileContext(handle), MemRange(bytes.data(), bytes.size()),
                   std::uint64_t{0});
        world.Call(&FileSystem::Close, handle);
    }

    // Looks up the id of d, starts a preload of that type and returns the first preloader listed
    // in the type's group. It advances no virtual time itself, so a test that depends on timers
    // has to do so afterwards.
    PreloaderInfo Run(PreloadType type)
    {
        const FileId id = world.Call(&FileSystem::GetEntry, path("d"), GetFlags::Type{}).fileId;
        ActorsTest::Call(world.system, manager, &PreloadManagerBase::StartPreload, id, type);
        const auto listed = ActorsTest::Call(
            world.system, manager, &PreloadManagerBase::GetPreloaders, GetPreloadGroup(type));
        // An ASSERT can't be used in a function that returns a value, so the check goes on, and
        // the next line covers the empty list with a default PreloaderInfo.
        EXPECT_EQ(listed.size(), 1u);
        return listed.empty() ? PreloaderInfo{} : listed.front();
    }

    FsEntriesWorld entries;
    // A reference into entries, which therefore has to be declared first.
    FsActorTest::FsActorWorld& world = entries.world;
    ActorRef cache;
    ActorRef metaStore;
    ActorRef manager;
};

TEST_F(PreloadRealFileSystemTest, SimulationCountsTheTree)
{
    const PreloaderInfo info = Run(PreloadType::Simulation);
    EXPECT_EQ(info.state, PreloaderState::Completed);
    // StartPreload was given an id only, so the name shows that the manager got the root's entry
    // from the file system.
    EXPECT_EQ(info.entry.name, "d");
    EXPECT_EQ(info.totalFiles, 2u);
    // The root counts as a directory too: d and sub make 2. The bytes are 5000 + 1, the fetches 2
    // + 1.
    EXPECT_EQ(info.totalDirs, 2u);
    EXPECT_EQ(info.totalBytes, 5001u);
    EXPECT_EQ(info.totalFetches, 3u);
}

TEST_F(PreloadRealFileSystemTest, UnpinWalkFetchesEveryBlockWithTheEntriesKeys)
{
    const PreloaderInfo info = Run(PreloadType::Unpin);
    EXPECT_EQ(info.state, PreloaderState::Completed);
    EXPECT_EQ(info.totalFetches, 3u);
    const FileId f = world.Call(&FileSystem::GetEntry, path("d/f"), GetFlags::Type{}).fileId;
    ActorsTest::RunInActor<FakePreloadBlockCache>(
        world.system, cache, [&](FakePreloadBlockCache& c) {
            // A failed ASSERT here leaves the lambda only, not the test body.
            ASSERT_EQ(c.gets.size(), 3u);
            for (const BlockStore::GetRequest& request : c.gets)
            {
                // The walk carries the key the file system listed with each entry.
                EXPECT_FALSE(request.key.empty());
            }
            // Each Get covers one block: two of the three belong to f, and the remaining one is
            // for g.
            const auto blocksOfF =
                std::count_if(c.gets.begin(), c.gets.end(),
                              [&](const BlockStore::GetRequest& r) { return r.id.fileId == f; });
            EXPECT_EQ(blocksOfF, 2);
        });
}

// These stores have no hub: the file system answers the root check of a pin as read without
// it, and the pin waits in retrying mode, probing once a second, without fetching anything.
TEST_F(PreloadRealFileSystemTest, PinWithoutAHubWaitsInRetryingMode)
{
    // The capture starts before the pin, so that a warning logged during the start itself is
    // counted as well.
    LogCapture log("", LogLevel::Warning);
    EXPECT_EQ(Run(PreloadType::Pin).state, PreloaderState::Running);
    // Three virtual seconds leave room for several probes. The count below still has to be 1: the
    // switch is logged once, not at each probe.
    world.system.AdvanceTime(3000);
    EXPECT_TRUE(ActorsTest::Call(world.system, manager, &PreloadManagerInternal::IsRetrying));
    EXPECT_EQ(
        log.Count(LogLevel::Warning, "Switching to retrying state, reason:Offline mode detected"),
        1u);
    ActorsTest::RunInActor<FakePreloadBlockCache>(
        world.system, cache, [](FakePreloadBlockCache& c) { EXPECT_TRUE(c.gets.empty()); });
}

} // namespace PreloadRealFileSystemTestLocal
