// The pinning manager over the real preload actor, whose preloaders walk a scripted file system
// and fetch from a block cache that both answer through their mailboxes.

#include "Common/FileSpace/FilespaceBlockSize.h"
#include "FileSystem/Pinning/PinningFixture.h"
#include "FileSystem/Preloader/PreloadManager.h"
#include "Support/Actors/VirtualTimeProvider.h"
#include "Support/FileSystem/PreloadFakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace PinningWithPreloadManagerTestLocal {

using namespace PinningTest;
using PreloadTest::FakePreloadBlockCache;
using PreloadTest::FakePreloadFileSystem;

// The file f is three of these long, which is where the three fetches expected in the tests come
// from.
constexpr std::uint64_t BlockSize = 4096;

// Runs the pinning manager against a real PreloadManager on virtual time, so a delayed cache
// answer arrives when a test advances the clock. The fakes are edited and read through RunInActor,
// within their own actors.
class PinningWithPreloadManagerTest : public PinningFixture
{
protected:
    PinningWithPreloadManagerTest()
    {
        // Set before the actors exist and put back to 0 in the destructor, so the value doesn't
        // carry over into a later test.
        FilespaceBlockSize::Set(BlockSize);
        fileSystem = Make("FileSystem", [] { return std::make_unique<FakePreloadFileSystem>(); });
        cache = Make("DataCache", [] { return std::make_unique<FakePreloadBlockCache>(); });
        // The tree is A/A1/f with an empty directory A/A2 beside A1: one file to fetch among three
        // directories.
        ActorsTest::RunInActor<FakePreloadFileSystem>(
            system, fileSystem, [](FakePreloadFileSystem& fs) {
                fs.Add(FileId(), A, "A", FsEntry::Type::Directory);
                fs.Add(A, A1, "A1", FsEntry::Type::Directory);
                fs.Add(A1, F, "f", FsEntry::Type::File, 3 * BlockSize);
                fs.Add(A, A2, "A2", FsEntry::Type::Directory);
            });
        // The preloader takes references to the two fakes, so they are made first. Its time
        // provider follows the test's clock.
        real = Make("RealPreloader", [this] {
            return std::make_unique<PreloadManager>(fileSystem, cache, metaStore,
                                                    std::make_unique<VirtualTimeProvider>(system));
        });
        Run([this](PinningManager& m) { m.Init(real); });
    }
    ~PinningWithPreloadManagerTest() override
    {
        // With the delay at 0 before the clock moves, later fetches needn't wait, and the ten
        // seconds cover answers still owed before the system stops.
        Cache([](FakePreloadBlockCache& c) { c.answerDelayMs = 0; });
        system.AdvanceTime(10000);
        system.Stop(10);
        FilespaceBlockSize::Set(0);
    }

    void Cache(const std::function<void(FakePreloadBlockCache&)>& edit)
    {
        ActorsTest::RunInActor<FakePreloadBlockCache>(system, cache, edit);
    }
    // The blocks fetched with PIN_BLOCKS, and the files unpinned.
    std::size_t PinnedGets()
    {
        std::size_t count = 0;
        Cache([&](FakePreloadBlockCache& c) {
            // The count runs over the whole test, since nothing clears `gets`; a second pin adds
            // to the first one's number.
            count = static_cast<std::size_t>(
                std::count_if(c.gets.begin(), c.gets.end(), [](const auto& get) {
                    return get.HasFlag(BlockStore::GetRequest::PIN_BLOCKS);
                }));
        });
        return count;
    }
    std::vector<FileId> Unpins()
    {
        std::vector<FileId> unpins;
        Cache([&](FakePreloadBlockCache& c) { unpins = c.unpins; });
        return unpins;
    }
    EntryPinState State(const std::string& path)
    {
        std::vector<EntryPinState> states;
        Run([&](PinningManager& m) { states = m.GetPinnedState({path}); });
        return states.at(0);
    }

    ActorRef fileSystem;
    ActorRef cache;
    ActorRef real;
};

TEST_F(PinningWithPreloadManagerTest, APinFetchesEveryBlockAndReportsItsProgress)
{
    // The delay holds the pin in Pinning long enough to be seen. Even one after another, three
    // fetches take 300 ms, well within the 1000 advanced below.
    Cache([](FakePreloadBlockCache& c) { c.answerDelayMs = 100; });
    Pin(A);
    EXPECT_EQ(State("A/A1/f"), EntryPinState::Pinning);
    system.AdvanceTime(1000);
    EXPECT_EQ(PinnedGets(), 3U);
    EXPECT_EQ(State("A/A1/f"), EntryPinState::Pinned);
    EXPECT_EQ(State("B"), EntryPinState::NotPinned);

    Unpin(A);
    system.AdvanceTime(1000);
    // Directories don't appear here: unpinning A reaches the cache as the single file F.
    EXPECT_EQ(Unpins(), std::vector<FileId>{F});
}

TEST_F(PinningWithPreloadManagerTest, AnUnmountStopsThePinAndTheMountPinsAgain)
{
    Cache([](FakePreloadBlockCache& c) { c.answerDelayMs = 100; });
    Pin(A);
    const std::size_t inFlight = PinnedGets();
    // With no fetch in flight the stop would have nothing to wait for, and the checks below would
    // prove nothing.
    ASSERT_GT(inFlight, 0U);
    // The stop waits for the fetches in flight, and nothing is fetched after it.
    auto stopped = Send([](PinningManager& m) { m.OnUnmounted(); });
    // Half of the 100 ms delay: the answers are still owed, and the next 50 ms bring them.
    system.AdvanceTime(50);
    EXPECT_NE(stopped.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    system.AdvanceTime(50);
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // Rethrows whatever OnUnmounted may have thrown.
    stopped.get();
    system.AdvanceTime(1000);
    EXPECT_EQ(PinnedGets(), inFlight);
    EXPECT_EQ(State("A/A1/f"), EntryPinState::Failed);

    // No second Pin call is made: the root stays pinned across the unmount, its file reading
    // Failed meanwhile. With two fetches in flight before, the total would end at five.
    Run([](PinningManager& m) { m.OnMounted(); });
    system.AdvanceTime(1000);
    // The new pin walks the tree from its start: every block is asked again.
    EXPECT_EQ(PinnedGets(), inFlight + 3);
    EXPECT_EQ(State("A/A1/f"), EntryPinState::Pinned);
}

} // namespace PinningWithPreloadManagerTestLocal
