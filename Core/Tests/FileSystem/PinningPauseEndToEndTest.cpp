// Pinning end to end while the hub holds its connections unread: the pin's metadata calls time
// out, the preload manager retries one probe at a time, and the pin completes once the hub reads
// again.

#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Client/Interfaces/FileSystemExtended.h"
#include "MetaStore/Common/MetaStoreControlInternal.h"
#include "PinningEndToEndFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace PinningPauseEndToEndTestLocal {
namespace {

using namespace PinningEndToEnd;
using PinningPauseEndToEndTest = PinningEndToEndFixture;
using namespace std::chrono_literals;

// Holds every preload start after its parameters are read, until it goes.
class HeldPreloadStarts
{
public:
    HeldPreloadStarts()
    {
        // Conditions hold nothing until the process enables them; run alone, no other test of
        // the binary has, and the pin would start before the pause.
        DebugPointManager::Enable();
        DebugPointManager::Instance().SetCondition(Condition);
    }
    ~HeldPreloadStarts() { DebugPointManager::Instance().ResetCondition(Condition); }

    HeldPreloadStarts(const HeldPreloadStarts&) = delete;
    HeldPreloadStarts& operator=(const HeldPreloadStarts&) = delete;

private:
    static constexpr const char* Condition = "DelayPreloadStart";
};

// Node a pins the tree node b wrote while the hub is paused: the pin's walk times out, the
// manager retries with at most one probe a second, pins nothing meanwhile, and once the hub reads
// again the pin completes with every block pinned.
TEST_F(PinningPauseEndToEndTest, APinRetriesWhileTheHubIsPausedAndCompletesAfter)
{
    ChainHubNodes::Node& a = nodes.StartNode(1, "a");
    ChainHubNodes::Node& b = nodes.StartNode(2, "b");
    WriteTree(b);
    nodes.Synchronize(a);
    const ActorRef preloader = StartPreloader(a);
    const ActorRef fileSystem = a.client->GetActorRefs().fileSystem;
    const ActorRef metaStore = a.client->GetActorRefs().metaStore;
    const auto retrying = [&preloader] {
        return ExternalQuery<>::AwaitCall(0, preloader, &PreloadManagerInternal::IsRetrying);
    };
    // Every probe of the walk is one metadata fetch that the paused hub lets time out.
    const auto failedFetches = [&metaStore] {
        return ExternalQuery<>::AwaitCall(0, metaStore, &MetaStoreControlInternal::GetPerf)
            .cache.totalFailedCacheFetches;
    };
    // The root's path in the file system's own form, as the preload keeps it.
    const auto entryState = [&preloader] {
        const std::vector<PreloadEntryState> states =
            ExternalQuery<>::AwaitCall(0, preloader, &PreloadManagerBase::GetPreloadEntryStates,
                                       std::vector<boost::filesystem::path>{"tree"});
        return states.at(0);
    };
    // Looked up now: during the pause a lookup that needs the hub times out.
    std::vector<FileId> files;
    for (const auto& [name, size] : Tree())
    {
        files.push_back(a.Fs().GetEntry(name, 0).fileId);
    }
    const FileId tree = a.Fs().GetEntry("tree", 0).fileId;
    // The preload's start reads the root, its path and its key; read once here, they are local
    // by the time the held start goes on, whether or not it read them before the pause began.
    ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystemExtended::GetEntryByIdOptionallyDecrypted,
                               FileContext(tree, tree, -1));
    ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystemExtended::GetEntryPath, tree,
                               PreloadLiveSnapshot);
    ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystemControl::GetAccessData, tree);

    // Longer than the checks below can take on a loaded machine: the test ends the pause itself
    // once it has seen what happens during it.
    const auto pause = 120s;
    std::chrono::steady_clock::time_point pauseEnd;
    {
        // The pin itself asks the hub, so it is taken before the pause, its preload held.
        HeldPreloadStarts held;
        ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystem::Pin, FileSystem::path("tree"));
        nodes.LimitHubCallTime(a, 1s);
        pauseEnd = std::chrono::steady_clock::now() + pause;
        ASSERT_EQ(nodes.HubCommand("pause " + std::to_string(pause / 1ms)), "OK");
    }
    const auto retryingBy = std::chrono::steady_clock::now() + 60s;
    while (!retrying() && std::chrono::steady_clock::now() < retryingBy)
    {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(retrying());
    // The pause meets either the walk, whose reads time out, or a range IO, any failure of
    // which counts as the pinning quota. Nothing here watches the hub session's heartbeat, so the
    // store never goes offline.
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "reason:Operation timed out") ||
                log.Contains(LogLevel::Warning, "reason:Cache pinning quota reached"));
    EXPECT_FALSE(log.Contains(LogLevel::Warning, "Offline mode detected"));
    EXPECT_EQ(entryState(), PreloadEntryState::Retrying);

    // Watched for 6 s at least, and until two probes have failed: a loaded machine may stretch
    // the time-outs but never bunch the probes.
    // Blocks whose layout the node already holds come from the object store, which the pause
    // does not hold: range IOs issued before the first failure may have pinned some of them.
    // From then on, while retrying, nothing more is pinned.
    const auto pinnedPages = [&a, &files] {
        std::vector<std::uint64_t> pages;
        for (const FileId& id : files)
        {
            pages.push_back(ExternalQuery<>::AwaitCall(0, a.client->GetLayer(3),
                                                       &BlockStore::CacheControl::GetPinnedPages,
                                                       ExtendedObjectId(id)));
        }
        return pages;
    };
    const std::vector<std::uint64_t> pinnedWhenRetrying = pinnedPages();
    const std::uint64_t failedBefore = failedFetches();
    const auto watchStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(6s);
    while (failedFetches() - failedBefore < 2 &&
           std::chrono::steady_clock::now() < watchStart + 30s)
    {
        std::this_thread::sleep_for(100ms);
    }
    const std::uint64_t probes = failedFetches() - failedBefore;
    const auto watched = std::chrono::steady_clock::now() - watchStart;
    // A probe waits for its time-out before the next is scheduled a second later: one every
    // two seconds or so, never a burst.
    EXPECT_GE(probes, 2u);
    EXPECT_LE(probes, static_cast<std::uint64_t>(watched / 1s) + 1);
    EXPECT_TRUE(retrying());
    EXPECT_EQ(pinnedPages(), pinnedWhenRetrying);
    // All of the above happened while the hub held its connections.
    ASSERT_LT(std::chrono::steady_clock::now(), pauseEnd);

    ASSERT_EQ(nodes.HubCommand("pause 0"), "OK");
    // The test's own lookups may wait for the reconnection; the default limit again.
    nodes.LimitHubCallTime(a, 60s);
    EXPECT_EQ(AwaitPinned(a), AllBlocks());
    std::vector<PreloaderInfo> pins;
    for (int wait = 0; wait < 500; ++wait)
    {
        pins = ExternalQuery<>::AwaitCall(0, preloader, &PreloadManagerBase::GetPreloaders,
                                          GetPreloadGroup(PreloadType::Pin));
        if (pins.size() != 1 || pins.front().state != PreloaderState::Running)
        {
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(pins.size(), 1u);
    EXPECT_FALSE(retrying());
    EXPECT_EQ(entryState(), PreloadEntryState::Done);
    EXPECT_EQ(pins.front().state, PreloaderState::Completed);
    for (const auto& [name, size] : Tree())
    {
        EXPECT_EQ(Read(a.Fs(), name), Content(name, size)) << name;
    }
}

} // namespace
} // namespace PinningPauseEndToEndTestLocal
