#include "BlockStore/Prefetcher/ObjectPrefetcher.h"

#include "BlockStore/Prefetcher/PrefetcherTestSupport.h"
#include "Common/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

using namespace BlockStore;
using namespace PrefetcherTesting;

namespace {

class ObjectPrefetcherTest : public PrefetcherTest
{
protected:
    // A prefetcher of `kind` created by `first` and offered it, as the manager does.
    std::shared_ptr<ObjectPrefetcher>
    Start(std::uint8_t kind, const GetRequest& first,
          const PrefetcherConfig& config = DefaultPrefetcherConfig())
    {
        auto prefetcher = std::make_shared<ObjectPrefetcher>(config, first, kind);
        EXPECT_TRUE(ReadThrough(*prefetcher, first));
        return prefetcher;
    }

    // A data stream made fully sequential by five one-block reads [0, 5), all finished.
    std::shared_ptr<ObjectPrefetcher> SequentialDataStream()
    {
        auto prefetcher = Start(Data, Read(id, 0, 1));
        for (std::uint32_t block = 1; block < 5; ++block)
        {
            EXPECT_TRUE(ReadThrough(*prefetcher, Read(id, block, block + 1)));
        }
        return prefetcher;
    }

    static std::vector<std::uint32_t> Span(std::uint32_t first, std::uint32_t end)
    {
        std::vector<std::uint32_t> blocks(end - first);
        std::iota(blocks.begin(), blocks.end(), first);
        return blocks;
    }

    const ExtendedObjectId id = Object(7);
};

TEST_F(ObjectPrefetcherTest, HorizonsAndNamesFollowTheConfiguration)
{
    auto mem = Start(Mem, Read(id, 0, 1));
    auto data = Start(Data, Read(id, 0, 1));
    EXPECT_EQ(mem->GetMaxPrefetchBlockHorizon(), 32u);
    EXPECT_EQ(data->GetMaxPrefetchBlockHorizon(), 256u);
    EXPECT_EQ(data->GetName(), "ObjectPrefetcher((1:7))");
    EXPECT_EQ(mem->GetStreamCount(), 1u);

    // The memory horizon is fixed; the data horizon follows the manager.
    mem->SetPrefetchHorizon(4 << 20);
    data->SetPrefetchHorizon(4 << 20);
    EXPECT_EQ(mem->GetMaxPrefetchBlockHorizon(), 32u);
    EXPECT_EQ(data->GetMaxPrefetchBlockHorizon(), 16u);
}

struct WindowCase
{
    std::string name;
    std::uint8_t kind;
    ExtendedObjectId object;
    std::uint32_t start;
    bool taken;
};

// After a first read [0, 4) a memory stream's window ends at block 4, a data stream's one memory
// horizon (32 blocks) further. A declined read leaves the stream as it was: still no proposal.
TEST_F(ObjectPrefetcherTest, ReadsContinueTheStreamUpToTheWindowEnd)
{
    const std::vector<WindowCase> cases = {
        {"memory, at the window end", Mem, id, 4, true},
        {"memory, one beyond", Mem, id, 5, false},
        {"data, at the window end", Data, id, 36, true},
        {"data, one beyond", Data, id, 37, false},
        {"another snapshot", Mem, Object(7, 3), 0, false},
        {"another object", Data, Object(8), 0, false},
    };
    for (const auto& c : cases)
    {
        auto prefetcher = Start(c.kind, Read(id, 0, 4));
        EXPECT_EQ(ReadThrough(*prefetcher, Read(c.object, c.start, c.start + 1)), c.taken)
            << c.name;
        if (!c.taken)
        {
            EXPECT_TRUE(prefetcher->GetNextPrefetchIos(1).empty()) << c.name;
            EXPECT_TRUE(prefetcher->IsActive()) << c.name;
        }
    }
}

TEST_F(ObjectPrefetcherTest, MemoryStreamRunsThirtyTwoBlocksAheadAfterItsSecondRead)
{
    auto prefetcher = Start(Mem, Read(id, 0, 4));
    EXPECT_TRUE(prefetcher->GetNextPrefetchIos(1).empty()) << "no sequentiality yet";

    ASSERT_TRUE(ReadThrough(*prefetcher, Read(id, 4, 8)));
    const auto ranges = Drain(*prefetcher);
    // Last requested block 7, 32 blocks beyond it, one block per call.
    EXPECT_EQ(Starts(ranges), Span(8, 40));
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges[0], (PrefetchRange{id, 8, 9, Mem, 0}));

    // Asking for more at once gives one range of that many blocks.
    ASSERT_TRUE(ReadThrough(*prefetcher, Read(id, 8, 12)));
    EXPECT_EQ(prefetcher->GetNextPrefetchIos(3),
              (std::vector<PrefetchRange>{{id, 40, 43, Mem, 0}}));
}

// A data stream works one memory horizon (32 blocks) ahead of the reads; while none of its reads
// is in flight it reaches a quarter of its horizon, with one in flight all of it.
TEST_F(ObjectPrefetcherTest, DataStreamStartsAheadAndRampsWithReadsInFlight)
{
    auto prefetcher = SequentialDataStream();
    const auto quarter = Drain(*prefetcher);
    // From offset 32 + read end 5 up to last requested block 4 + 256 / 4.
    EXPECT_EQ(Starts(quarter), Span(37, 69));
    EXPECT_EQ(quarter.front(), (PrefetchRange{id, 37, 38, Data, 0}));

    auto inFlight = prefetcher->OnGet(Read(id, 5, 6), {});
    ASSERT_TRUE(inFlight);
    EXPECT_EQ(Starts(Drain(*prefetcher)), Span(69, 5 + 256 + 1));
}

// The object's size, a truncate and a delete bound what is proposed; writes and reads past the
// bound lift it.
TEST_F(ObjectPrefetcherTest, LastBlockBoundsProposals)
{
    {
        auto prefetcher = Start(Mem, Read(id, 0, 1, 10));
        ASSERT_TRUE(ReadThrough(*prefetcher, Read(id, 1, 2)));
        EXPECT_EQ(Starts(Drain(*prefetcher)), Span(2, 10));
    }
    {
        // A read that returns the last block leaves the bound there: block 10 would be a GET of
        // nothing.
        auto prefetcher = Start(Mem, Read(id, 0, 1, 10));
        ASSERT_TRUE(ReadThrough(*prefetcher, Read(id, 1, 10)));
        EXPECT_EQ(prefetcher->GetLastBlock(), 9u);
        EXPECT_TRUE(Drain(*prefetcher).empty());
    }
    for (const std::string bound : {"truncate", "delete"})
    {
        auto prefetcher = Start(Mem, Read(id, 0, 1));
        ASSERT_TRUE(ReadThrough(*prefetcher, Read(id, 1, 2)));
        // Another file is not touched.
        prefetcher->OnTruncate(FileId(1, 8), 0);
        prefetcher->OnDelete(FileId(1, 8));
        ASSERT_EQ(Starts(prefetcher->GetNextPrefetchIos(1)), std::vector<std::uint32_t>{2});
        bound == "truncate" ? prefetcher->OnTruncate(id.fileId, 0)
                            : prefetcher->OnDelete(id.fileId);
        EXPECT_TRUE(Drain(*prefetcher).empty()) << bound;
    }
    {
        auto snapshot = Start(Mem, Read(Object(7, 2), 0, 1));
        snapshot->OnDelete(id.fileId);
        ASSERT_TRUE(ReadThrough(*snapshot, Read(Object(7, 2), 1, 2)));
        EXPECT_EQ(Drain(*snapshot).size(), 32u);
    }
}

TEST_F(ObjectPrefetcherTest, WritesRaiseTheBoundButMetadataOnlyWritesDoNot)
{
    auto prefetcher = Start(Mem, Read(id, 0, 1, 10));
    ASSERT_EQ(prefetcher->GetLastBlock(), 9u);

    auto put = [&](const FileId& file, std::vector<std::int32_t> indexes) {
        BlockVector blocks;
        for (auto index : indexes)
        {
            blocks.emplace_back(index, BlockBuffer());
        }
        PutRequest request(file, std::move(blocks));
        auto done = prefetcher->OnPut(request);
        ASSERT_TRUE(done);
        done(request);
    };
    put(id.fileId, {10, 11, 12});
    EXPECT_EQ(prefetcher->GetLastBlock(), 12u);
    put(FileId(1, 8), {40});
    put(id.fileId, {Block::MetadataIndex});
    put(id.fileId, {5});
    EXPECT_EQ(prefetcher->GetLastBlock(), 12u);
}

// Issue blocks 2..5 of a memory stream and finish all but block 4: a memory-cache miss on the
// block in flight keeps the stream, one on a finished block retires it. The retired counts stay
// in the statistics exactly once.
TEST_F(ObjectPrefetcherTest, MissInsideThePrefetchedIntervalRetiresTheStream)
{
    auto prefetcher = Start(Mem, Read(id, 0, 1));
    ASSERT_TRUE(ReadThrough(*prefetcher, Read(id, 1, 2)));
    std::vector<PrefetchRange> issued;
    for (int i = 0; i < 4; ++i)
    {
        auto next = prefetcher->GetNextPrefetchIos(1);
        ASSERT_EQ(next.size(), 1u);
        issued.push_back(next[0]);
    }
    ASSERT_EQ(Starts(issued), Span(2, 6));
    for (int i : {0, 1, 3})
    {
        prefetcher->OnPrefetchFinished(issued[i], Missed(issued[i]));
    }
    EXPECT_TRUE(prefetcher->IsRangeInFlight(issued[2]));
    EXPECT_FALSE(prefetcher->IsRangeInFlight(issued[0]));
    // A client read of block 2 makes it productive.
    ASSERT_TRUE(ReadThrough(*prefetcher, Read(id, 2, 3)));

    LogCapture capture("MemObjectPrefetcher", LogLevel::Debug);
    EXPECT_TRUE(ReadThrough(*prefetcher, Read(id, 4, 5, 0, GetRequest::MEMCACHE_REMAINDER)));
    EXPECT_TRUE(prefetcher->IsActive());

    const PrefetcherStats before = prefetcher->GetStats();
    EXPECT_EQ(before, (PrefetcherStats{1, BlockSize, 2, 2 * BlockSize, 3 * BlockSize, 3}));
    EXPECT_FALSE(ReadThrough(*prefetcher, Read(id, 3, 4, 0, GetRequest::MEMCACHE_REMAINDER)));
    EXPECT_FALSE(prefetcher->IsActive());
    EXPECT_TRUE(capture.Contains(
        LogLevel::Debug, "Detected memcache page miss within the prefetched interval, "
                         "objectId(1:7), prefetched(0, 6), requested(3, 4). Resetting object "
                         "prefetcher stream..."));

    EXPECT_EQ(prefetcher->GetStats(), before);
    prefetcher->Reset();
    EXPECT_EQ(prefetcher->GetStats(), before);
    // Only a read from block 0 continues the empty stream; nothing is proposed after it.
    EXPECT_FALSE(ReadThrough(*prefetcher, Read(id, 3, 4)));
    EXPECT_TRUE(ReadThrough(*prefetcher, Read(id, 0, 1)));
    EXPECT_TRUE(prefetcher->GetNextPrefetchIos(1).empty());
    // The block still in flight finishes into the new stream without disturbing the counts.
    prefetcher->OnPrefetchFinished(issued[2], Missed(issued[2]));
    EXPECT_FALSE(prefetcher->IsRangeInFlight(issued[2]));
}

struct DataMissCase
{
    std::string name;
    std::uint32_t block;
    std::uint64_t missBlocks;
    bool retired;
};

// A data stream checks when its client read finishes: a read that had to fetch from below inside
// the prefetched interval retires it, unless the block is on its way.
TEST_F(ObjectPrefetcherTest, DataStreamChecksMissesWhenTheReadFinishes)
{
    const std::vector<DataMissCase> cases = {
        {"served by the data cache", 5, 0, false},
        {"fetched from below", 5, 1, true},
        {"fetched while its prefetch is in flight", 38, 1, false},
    };
    for (const auto& c : cases)
    {
        auto prefetcher = SequentialDataStream();
        std::vector<PrefetchRange> issued;
        for (int i = 0; i < 3; ++i)
        {
            auto next = prefetcher->GetNextPrefetchIos(1);
            ASSERT_EQ(next.size(), 1u);
            issued.push_back(next[0]);
        }
        ASSERT_EQ(Starts(issued), Span(37, 40));
        prefetcher->OnPrefetchFinished(issued[0], Missed(issued[0]));
        prefetcher->OnPrefetchFinished(issued[2], Missed(issued[2]));

        auto request = Read(id, c.block, c.block + 1);
        auto done = prefetcher->OnGet(request, {});
        ASSERT_TRUE(done) << c.name;
        request.cacheMissBlocks = c.missBlocks;
        done(request, Blocks(c.block, c.block + 1));
        EXPECT_EQ(prefetcher->IsActive(), !c.retired) << c.name;
    }
}

TEST_F(ObjectPrefetcherTest, RangesInFlight)
{
    auto prefetcher = Start(Mem, Read(id, 0, 1));
    ASSERT_TRUE(ReadThrough(*prefetcher, Read(id, 1, 2)));
    const auto issued = prefetcher->GetNextPrefetchIos(2);
    ASSERT_EQ(issued, (std::vector<PrefetchRange>{{id, 2, 4, Mem, 0}}));
    EXPECT_TRUE(prefetcher->IsRangeInFlight({id, 3, 4, Data, 0}));
    EXPECT_FALSE(prefetcher->IsRangeInFlight({id, 3, 5, Data, 0}));
    EXPECT_TRUE(prefetcher->IsRangeInFlight({id, 9, 9, Data, 0})) << "empty range";
    EXPECT_FALSE(prefetcher->IsRangeInFlight({Object(7, 1), 2, 3, Data, 0}));
}

} // namespace
