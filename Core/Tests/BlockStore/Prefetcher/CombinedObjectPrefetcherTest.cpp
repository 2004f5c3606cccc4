#include "BlockStore/Prefetcher/CombinedObjectPrefetcher.h"

#include "BlockStore/Prefetcher/PrefetcherTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace BlockStore;
using namespace PrefetcherTesting;

namespace {

class CombinedObjectPrefetcherTest : public PrefetcherTest
{
protected:
    // A pair made sequential by five finished one-block reads [0, 5).
    std::unique_ptr<CombinedObjectPrefetcher> SequentialPair()
    {
        auto pair =
            std::make_unique<CombinedObjectPrefetcher>(DefaultPrefetcherConfig(), Read(id, 0, 1));
        for (std::uint32_t block = 0; block < 5; ++block)
        {
            EXPECT_TRUE(ReadThrough(*pair, Read(id, block, block + 1)));
        }
        return pair;
    }

    const ExtendedObjectId id = Object(7);
};

// One block a call: the memory half's blocks right behind the reads first, then the data half's
// beyond the memory horizon.
TEST_F(CombinedObjectPrefetcherTest, MemoryBlocksComeFirstThenDataBlocks)
{
    auto pair = SequentialPair();
    const auto ranges = Drain(*pair);
    ASSERT_EQ(ranges.size(), 32u + 32u);
    EXPECT_EQ(ranges.front(), (PrefetchRange{id, 5, 6, Mem, 0}));
    EXPECT_EQ(ranges[31], (PrefetchRange{id, 36, 37, Mem, 0}));
    EXPECT_EQ(ranges[32], (PrefetchRange{id, 37, 38, Data, 0}));
    EXPECT_EQ(ranges.back(), (PrefetchRange{id, 68, 69, Data, 0}));
    EXPECT_EQ(pair->GetName(), "ObjectPrefetcher((1:7))");

    // A larger count is filled from both halves in one call.
    auto fresh = SequentialPair();
    const auto both = fresh->GetNextPrefetchIos(40);
    EXPECT_EQ(both, (std::vector<PrefetchRange>{{id, 5, 37, Mem, 0}, {id, 37, 45, Data, 0}}));
}

// After the reader jumps into the data half's prefetched area, the memory half proposes blocks the
// data half is fetching: those ride on the data reads, flagged overlap, until they finished.
TEST_F(CombinedObjectPrefetcherTest, MemoryRangesAlreadyInTheDataFlightAreFlaggedOverlap)
{
    auto pair = SequentialPair();
    Drain(*pair);
    ASSERT_TRUE(ReadThrough(*pair, Read(id, 35, 36)));
    EXPECT_EQ(pair->GetNextPrefetchIos(1), (std::vector<PrefetchRange>{{id, 37, 38, Mem, 1}}));

    const PrefetchRange dataRange{id, 38, 39, Data, 0};
    pair->OnPrefetchFinished(dataRange, Missed(dataRange));
    EXPECT_EQ(pair->GetNextPrefetchIos(1), (std::vector<PrefetchRange>{{id, 38, 39, Mem, 0}}));
}

// A read the data half declines is declined by the pair, though the memory half took it.
TEST_F(CombinedObjectPrefetcherTest, PairDeclinesWhatTheDataHalfDeclines)
{
    CombinedObjectPrefetcher pair(DefaultPrefetcherConfig(), Read(id, 0, 4));
    ASSERT_TRUE(ReadThrough(pair, Read(id, 0, 4)));
    pair.GetDataPrefetcher().Reset();

    EXPECT_FALSE(ReadThrough(pair, Read(id, 4, 8)));
    EXPECT_FALSE(pair.IsActive());
    // The memory half's stream went on: it is sequential now and has blocks to offer.
    EXPECT_FALSE(pair.GetMemPrefetcher().GetNextPrefetchIos(1).empty());
}

// A memory-cache miss retires the memory half and with it the pair: no reads, no proposals, no
// writes, deletes or truncates; completions still reach the data half, whose counts it reports.
TEST_F(CombinedObjectPrefetcherTest, MemoryMissRetiresThePair)
{
    auto pair = SequentialPair();
    auto memRange = pair->GetNextPrefetchIos(1);
    ASSERT_EQ(memRange, (std::vector<PrefetchRange>{{id, 5, 6, Mem, 0}}));
    pair->OnPrefetchFinished(memRange[0], Missed(memRange[0]));
    const std::uint32_t dataBound = pair->GetDataPrefetcher().GetLastBlock();

    EXPECT_FALSE(ReadThrough(*pair, Read(id, 5, 6, 0, GetRequest::MEMCACHE_REMAINDER)));
    EXPECT_FALSE(pair->IsActive());
    EXPECT_TRUE(pair->GetDataPrefetcher().IsActive());
    EXPECT_FALSE(ReadThrough(*pair, Read(id, 6, 7)));
    EXPECT_TRUE(pair->GetNextPrefetchIos(1).empty());
    EXPECT_FALSE(pair->OnPut(PutRequest(id.fileId, {})));
    pair->OnDelete(id.fileId);
    pair->OnTruncate(id.fileId, 0);
    EXPECT_EQ(pair->GetDataPrefetcher().GetLastBlock(), dataBound);

    // A data block prefetched earlier finishes and counts; the memory half's block does not.
    const PrefetchRange dataRange{id, 37, 38, Data, 0};
    pair->OnPrefetchFinished(dataRange, Missed(dataRange));
    EXPECT_EQ(pair->GetStats(), pair->GetDataPrefetcher().GetStats());
    EXPECT_EQ(pair->GetStats().unproductiveBytes, BlockSize);
}

TEST_F(CombinedObjectPrefetcherTest, WritesDeletesAndHorizonReachBothHalves)
{
    CombinedObjectPrefetcher pair(DefaultPrefetcherConfig(), Read(id, 0, 1, 10));
    ASSERT_TRUE(ReadThrough(pair, Read(id, 0, 1)));

    BlockVector blocks;
    blocks.emplace_back(20, BlockBuffer());
    PutRequest put(id.fileId, std::move(blocks));
    auto written = pair.OnPut(put);
    ASSERT_TRUE(written);
    written(put);
    EXPECT_EQ(pair.GetMemPrefetcher().GetLastBlock(), 20u);
    EXPECT_EQ(pair.GetDataPrefetcher().GetLastBlock(), 20u);

    pair.OnTruncate(id.fileId, 3);
    EXPECT_EQ(pair.GetMemPrefetcher().GetLastBlock(), 3u);
    EXPECT_EQ(pair.GetDataPrefetcher().GetLastBlock(), 3u);

    pair.SetPrefetchHorizon(1 << 20);
    EXPECT_EQ(pair.GetMemPrefetcher().GetMaxPrefetchBlockHorizon(), 32u);
    EXPECT_EQ(pair.GetDataPrefetcher().GetMaxPrefetchBlockHorizon(), 4u);

    pair.Reset();
    EXPECT_FALSE(pair.GetMemPrefetcher().IsActive());
    EXPECT_FALSE(pair.GetDataPrefetcher().IsActive());
}

} // namespace
