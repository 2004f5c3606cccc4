// Pinning end to end: nodes of one filespace on the real block chain over one object storage,
// their metadata on the stand-in hub, the pins taken through the file-system actor with the real
// preload actor.

#include "PinningEndToEndFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace PinningEndToEndTestLocal {
namespace {

using namespace PinningEndToEnd;
using PinningEndToEndTest = PinningEndToEndFixture;

// Node a, started before b wrote the tree, reads it back from the objects once its store has
// synchronised: its lookups fetch the tree's records from the hub.
TEST_F(PinningEndToEndTest, ANodeReadsTheTreeAnotherNodeWroteMeanwhile)
{
    ChainHubNodes::Node& a = nodes.StartNode(1, "a");
    ChainHubNodes::Node& b = nodes.StartNode(2, "b");
    WriteTree(b);
    nodes.Synchronize(a);
    for (const auto& [name, size] : Tree())
    {
        EXPECT_EQ(Read(a.Fs(), name), Content(name, size)) << name;
    }
}

// Node b writes under the tree node a pinned: a's store brings the change and a pins the new
// blocks; b moves a file out of the tree and a unpins it.
TEST_F(PinningEndToEndTest, AnotherNodesChangesUnderThePinnedRootArePinnedAndAMoveOutUnpins)
{
    ChainHubNodes::Node& a = nodes.StartNode(1, "a");
    ChainHubNodes::Node& b = nodes.StartNode(2, "b");
    WriteTree(b);
    nodes.Synchronize(a);
    StartPreloader(a);
    const ActorRef fileSystem = a.client->GetActorRefs().fileSystem;
    ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystem::Pin, FileSystem::path("tree"));
    ASSERT_EQ(AwaitPinned(a), AllBlocks());

    const std::string added = "tree/sub/f2";
    Write(b.Fs(), added, Content(added, 2 * BlockBytes));
    b.client->FlushDataCache();
    nodes.Synchronize(b);
    nodes.Synchronize(a);
    EXPECT_TRUE(
        ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystem::IsPinned, FileSystem::path(added)));
    EXPECT_EQ(AwaitPinnedPages(a, added, 2), 2u);
    EXPECT_EQ(Read(a.Fs(), added), Content(added, 2 * BlockBytes));

    b.Fs().Move("tree/sub/f1", "f1", false);
    nodes.Synchronize(b);
    nodes.Synchronize(a);
    EXPECT_EQ(AwaitPinnedPages(a, "f1", 0), 0u);
    EXPECT_FALSE(
        ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystem::IsPinned, FileSystem::path("f1")));
    EXPECT_EQ(AwaitPinnedPages(a, "tree/f0", Blocks(3 * BlockBytes + 100)),
              Blocks(3 * BlockBytes + 100));
}

// The object store is out of reach while a node pins another node's tree: the pin goes on
// retrying and pins nothing meanwhile; no block is given up, and once the store is back every
// block is pinned. Its probes end at the object scheduler, which refuses every operation while
// its connection is lost; the scheduler's own probe of the store, every 5 s, brings the
// connection back, so the pin completes within some seconds of the store's return.
TEST_F(PinningEndToEndTest, APinRetriesWhileTheObjectStoreIsOutOfReachAndCompletesAfter)
{
    // The scheduler gives up at once, so the failure reaches the pin.
    ChainHubNodes::Node& a = nodes.StartNode(1, "a", {}, 1);
    ChainHubNodes::Node& b = nodes.StartNode(2, "b");
    WriteTree(b);
    nodes.Synchronize(a);
    const ActorRef preloader = StartPreloader(a);
    // Each successful metadata IO of the walk ends the retrying mode until the next block fails,
    // a moment later: wait out that moment.
    const auto retrying = [&preloader] {
        for (int wait = 0; wait < 500; ++wait)
        {
            if (ExternalQuery<>::AwaitCall(0, preloader, &PreloadManagerInternal::IsRetrying))
            {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    a.objects->Control().FailNextCalls(StandInOperation::GetObject,
                                       StandInObjectStoreControl::Forever,
                                       StandInObjectStoreControl::Inaccessible());
    ExternalQuery<>::AwaitCall(0, a.client->GetActorRefs().fileSystem, &FileSystem::Pin,
                               FileSystem::path("tree"));
    ASSERT_TRUE(retrying());

    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_TRUE(retrying());
    EXPECT_EQ(AwaitPinnedPages(a, "tree/f0", 0), 0u);

    a.objects->Control().ClearFaults();
    EXPECT_EQ(AwaitPinned(a), AllBlocks());
    EXPECT_FALSE(ExternalQuery<>::AwaitCall(0, preloader, &PreloadManagerInternal::IsRetrying));
    // A block given up counts as done: a pin would complete without it.
    EXPECT_FALSE(log.Contains(LogLevel::Warning, "Fetch from object "));
}

// A node simulates, then pins, a tree whose blocks other data pushed out of its cache: the
// simulation counts the tree and fetches nothing; every block is fetched and pinned, stays while
// data ten times the cache is read, and reads back with the objects refused.
TEST_F(PinningEndToEndTest, APinnedTreeStaysInTheCacheAndReadsWithoutTheObjects)
{
    const Config::SettingList cache = {Config::Setting("DataCache.Size", std::uint32_t{CacheMiB}),
                                       Config::Setting("DataCache.UploadDelay", std::uint32_t{1})};
    ChainHubNodes::Node& a = nodes.StartNode(1, "a", cache);
    WriteTree(a);
    const auto readOther = [&a] {
        for (int n = 0; n < 10; ++n)
        {
            const std::string name = "other" + std::to_string(n);
            if (!a.Fs().FileExists(name))
            {
                Write(a.Fs(), name, Content(name, std::size_t{CacheMiB} << 20));
            }
            a.client->FlushDataCache();
            EXPECT_EQ(Read(a.Fs(), name).size(), std::size_t{CacheMiB} << 20);
        }
    };
    readOther();
    const ActorRef preloader = StartPreloader(a);

    // A simulation counts what the pin will move, and moves nothing.
    const std::uint64_t getsBefore = a.objects->Control().Calls(StandInOperation::GetObject);
    ExternalQuery<>::AwaitCall(0, preloader, &PreloadManagerBase::StartPreload,
                               a.Fs().GetEntry("tree", 0).fileId, PreloadType::Simulation);
    std::vector<PreloaderInfo> simulated;
    for (int wait = 0; wait < 1500; ++wait)
    {
        simulated = ExternalQuery<>::AwaitCall(0, preloader, &PreloadManagerBase::GetPreloaders,
                                               GetPreloadGroup(PreloadType::Simulation));
        if (!simulated.empty() && simulated.front().state != PreloaderState::Running)
        {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(simulated.size(), 1u);
    EXPECT_EQ(simulated.front().state, PreloaderState::Completed);
    EXPECT_EQ(simulated.front().totalFiles, 3u);
    EXPECT_EQ(simulated.front().totalDirs, 2u);
    EXPECT_EQ(simulated.front().totalFetches, 5u);
    EXPECT_EQ(simulated.front().totalBytes, 4 * BlockBytes + 100);
    EXPECT_EQ(a.objects->Control().Calls(StandInOperation::GetObject), getsBefore);

    // The facade serves no pinning: the file-system actor itself is asked.
    const ActorRef fileSystem = a.client->GetActorRefs().fileSystem;
    ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystem::Pin, FileSystem::path("tree"));
    EXPECT_TRUE(ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystem::IsPinned,
                                           FileSystem::path("tree/sub/f1")));
    EXPECT_EQ(AwaitPinned(a), AllBlocks());
    // The tree's blocks had left the cache: the pin fetched them from the objects.
    EXPECT_GT(a.objects->Control().Calls(StandInOperation::GetObject), getsBefore);

    readOther();
    EXPECT_EQ(AwaitPinned(a), AllBlocks());
    a.objects->Control().FailNextCalls(StandInOperation::Any, StandInObjectStoreControl::Forever,
                                       StandInObjectStoreControl::Inaccessible());
    for (const auto& [name, size] : Tree())
    {
        EXPECT_EQ(Read(a.Fs(), name), Content(name, size)) << name;
    }
    a.objects->Control().ClearFaults();
}

} // namespace
} // namespace PinningEndToEndTestLocal
