#include "BlockStore/Prefetcher/PrefetchTracker.h"

#include "BlockStore/Prefetcher/PrefetcherTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace BlockStore;
using namespace PrefetcherTesting;

namespace {

using States = std::vector<int>;

States StatesOf(const PrefetchTracker& tracker)
{
    States states;
    for (std::uint32_t i = 0; i < tracker.GetSize(); ++i)
    {
        states.push_back(tracker.GetState(i));
    }
    return states;
}

PrefetchRange Range(std::uint32_t start, std::uint32_t limit)
{
    return PrefetchRange{Object(7), start, limit, PrefetchRange::DataCache, 0};
}

class PrefetchTrackerTest : public PrefetcherTest
{};

struct DoneCase
{
    std::string name;
    std::uint32_t base;
    std::uint32_t blocks;
    PrefetchRange range;
    PrefetchOutcome outcome;
    States expected;
    std::uint64_t unproductiveBytes;
};

// A fetch marks what it fetched, un-marks what was present already, never writes outside the
// window, and always books its missed bytes.
TEST_F(PrefetchTrackerTest, PrefetchCompletionMarksOnlyTheWindow)
{
    const std::vector<DoneCase> cases = {
        {"empty window still counts bytes", 0, 0, Range(0, 2), Outcome({0, 0}), {}, 2 * BlockSize},
        {"fetched and present blocks",
         4,
         3,
         Range(4, 7),
         Outcome({0, 1, 0}),
         {1, 0, 1},
         2 * BlockSize},
        {"flags longer than the window",
         10,
         4,
         Range(12, 18),
         Outcome({0, 0, 0, 0, 0, 0}),
         {0, 0, 1, 1},
         6 * BlockSize},
        {"range before the base",
         10,
         4,
         Range(8, 10),
         Outcome({0, 0}),
         {0, 0, 0, 0},
         2 * BlockSize},
        {"failed fetch", 0, 3, Range(0, 3), PrefetchOutcome{}, {0, 0, 0}, 0},
    };
    for (const auto& c : cases)
    {
        PrefetchTracker tracker(c.base, c.blocks);
        tracker.OnPrefetchDone(c.range, c.outcome);
        EXPECT_EQ(StatesOf(tracker), c.expected) << c.name;
        EXPECT_EQ(tracker.GetUnproductiveBytes(), c.unproductiveBytes) << c.name;
        EXPECT_EQ(tracker.GetProductiveBytes(), 0u) << c.name;
    }
}

// A later fetch that finds a block present below clears its earlier mark.
TEST_F(PrefetchTrackerTest, PresentBlockClearsAnEarlierMark)
{
    PrefetchTracker tracker(0, 2);
    tracker.OnPrefetchDone(Range(0, 2), Outcome({0, 0}));
    tracker.OnPrefetchDone(Range(1, 2), Outcome({1}));
    EXPECT_EQ(StatesOf(tracker), (States{1, 0}));
}

// Only prefetched, unread blocks become productive, each once; their bytes move from unproductive
// to productive and the unproductive count never goes below 0.
TEST_F(PrefetchTrackerTest, ClientReadTurnsPrefetchedBlocksProductive)
{
    PrefetchTracker tracker(2, 4);
    tracker.OnPrefetchDone(Range(3, 5), Outcome({0, 0}, 1000));
    ASSERT_EQ(StatesOf(tracker), (States{0, 1, 1, 0}));
    ASSERT_EQ(tracker.GetUnproductiveBytes(), 2000u);

    // Blocks 2..8: 2 and 5 were not prefetched, 6 onwards lies outside the window.
    tracker.OnClientRead(Read(Object(7), 2, 9), Blocks(2, 9, 1500));
    EXPECT_EQ(StatesOf(tracker), (States{0, 2, 2, 0}));
    EXPECT_EQ(tracker.GetProductiveBytes(), 3000u);
    EXPECT_EQ(tracker.GetUnproductiveBytes(), 0u);

    // A second read of the same blocks changes nothing.
    tracker.OnClientRead(Read(Object(7), 3, 5), Blocks(3, 5, 1500));
    EXPECT_EQ(tracker.GetProductiveBytes(), 3000u);

    const PrefetcherStats stats = tracker.GetStats();
    EXPECT_EQ(stats, (PrefetcherStats{2, 3000, 0, 0, 3000, 2}));
}

// A read the memory cache served never reached the prefetched blocks below; a read starting
// before the window has no tracked blocks.
TEST_F(PrefetchTrackerTest, ReadsThatDoNotCountLeaveTheStatesAlone)
{
    PrefetchTracker tracker(2, 2);
    tracker.OnPrefetchDone(Range(2, 4), Outcome({0, 0}));

    auto fromMemory = Read(Object(7), 2, 4);
    fromMemory.blockDataSizes = {BlockSize, BlockSize};
    tracker.OnClientRead(fromMemory, Blocks(2, 4));
    tracker.OnClientRead(Read(Object(7), 1, 4), Blocks(1, 4));

    EXPECT_EQ(StatesOf(tracker), (States{1, 1}));
    EXPECT_EQ(tracker.GetStats(), (PrefetcherStats{0, 0, 2, 2 * BlockSize, 2 * BlockSize, 2}));
}

// Resizing keeps the states it keeps and adds unmarked blocks.
TEST_F(PrefetchTrackerTest, ResizeGrowsAndShrinks)
{
    PrefetchTracker tracker(0, 2);
    tracker.OnPrefetchDone(Range(0, 2), Outcome({0, 0}));
    tracker.Resize(4);
    EXPECT_EQ(StatesOf(tracker), (States{1, 1, 0, 0}));
    tracker.Resize(1);
    EXPECT_EQ(StatesOf(tracker), (States{1}));
    EXPECT_EQ(tracker.GetStats().unproductivePrefetches, 1u);
}

} // namespace
