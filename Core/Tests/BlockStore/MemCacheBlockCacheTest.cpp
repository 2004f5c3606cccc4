#include "BlockStore/Common/BlockBufferPool.h"
#include "BlockStore/MemCache/BlockMemCache.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/KilledChild.h"

#include <boost/numeric/conversion/cast.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace MemCacheBlockCacheTestLocal {

using BlockStore::Block;
using BlockStore::BlockBuffer;
using BlockStore::BlockMemCache;

constexpr std::size_t BlockSize = 4096;

Block MakeBlock(std::int32_t index, char fill)
{
    Block block(index, BlockBuffer(16));
    std::memset(block.buffer.GetData(), fill, 16);
    return block;
}

char FirstByte(const Block* block)
{
    return block->buffer.GetMemRange().GetData()[0];
}

class MemCacheBlockCacheTest : public ::testing::Test
{
protected:
    void SetUp() override { BlockBufferPool::Instance().SetDataSize(BlockSize); }
    void TearDown() override { BlockBufferPool::Instance().Drain(); }

    const ExtendedObjectId live{FileId(3, 17)};
    const ExtendedObjectId snapshot{FileId(3, 17), 4};
};

// The budget is rounded up to whole pages; 0 leaves the cache stopped, a second start is refused
// and keeps the running cache, and a page count beyond 32 bits leaves it stopped.
TEST_F(MemCacheBlockCacheTest, BudgetIsRoundedUpToPages)
{
    const struct
    {
        std::uint64_t bytes;
        std::uint32_t pages;
    } cases[] = {
        {0, 0},
        {1, 1},
        {BlockSize, 1},
        {3 * BlockSize, 3},
        {3 * BlockSize + 1, 4},
        {BlockSize * 4294967295ULL, 4294967295U},
    };
    for (const auto& c : cases)
    {
        BlockMemCache cache;
        cache.Start(c.bytes);
        EXPECT_EQ(cache.GetCapacity(), c.pages) << c.bytes;
        EXPECT_EQ(cache.IsRunning(), c.pages != 0) << c.bytes;
    }

    BlockMemCache tooLarge;
    EXPECT_THROW(tooLarge.Start(BlockSize * 4294967295ULL + 1), boost::numeric::positive_overflow);
    EXPECT_FALSE(tooLarge.IsRunning());

    BlockMemCache cache;
    cache.Start(2 * BlockSize);
    cache.Put(live, 1, MakeBlock(1, 'a'));
    try
    {
        cache.Start(BlockSize);
        FAIL() << "a second start must be refused";
    }
    catch (const ExceptionWrapper<InvalidStateException>& error)
    {
        EXPECT_STREQ(error.GetWhat(), "Already running!");
    }
    EXPECT_EQ(cache.GetCapacity(), 2u);
    EXPECT_NE(cache.Get(live, 1, nullptr), nullptr);

    BlockMemCache stopped;
    Block block = MakeBlock(1, 'a');
    EXPECT_EQ(stopped.Put(live, 1, std::move(block)), nullptr);
    EXPECT_EQ(stopped.Get(live, 1, nullptr), nullptr);
    stopped.InvalidateFile(live);
}

// A data path built before the block size is set refuses to start its cache rather than divide
// by the unknown size (in a child: the division ends the process), and starts once the size is
// known.
TEST_F(MemCacheBlockCacheTest, StartBeforeTheBlockSizeIsKnownIsRefused)
{
    KilledChild child([](int reportFd) {
        BlockBufferPool::Instance().SetDataSize(0);
        BlockMemCache cache;
        char report = 'n';
        try
        {
            cache.Start(2 * BlockSize);
        }
        catch (const ExceptionWrapper<InvalidStateException>& error)
        {
            const bool clear = std::string(error.GetWhat()) ==
                               "The memory cache cannot start before the filespace block size is "
                               "known";
            BlockBufferPool::Instance().SetDataSize(BlockSize);
            if (clear && !cache.IsRunning())
            {
                cache.Start(2 * BlockSize);
                report = cache.GetCapacity() == 2 ? 'y' : 'n';
            }
        }
        [[maybe_unused]] const auto written = ::write(reportFd, &report, 1);
        ::_exit(0);
    });
    char report = 0;
    ASSERT_TRUE(child.Read(report)) << "the start ended the process";
    EXPECT_EQ(report, 'y') << "the start was not refused with its error, or no later start ran";
}

// Access counts rise per read and restart at 0 when the key is stored again, without a second
// entry; eviction takes the least recently put or read block.
TEST_F(MemCacheBlockCacheTest, CountsAccessesAndEvictsLeastRecentlyUsed)
{
    BlockMemCache cache;
    cache.Start(3 * BlockSize);
    Block block = MakeBlock(0, 'a');
    const Block* stored = cache.Put(live, 0, std::move(block));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(block.index, Block::MovedOutIndex);
    int count = 0;
    for (int expected = 1; expected <= 3; ++expected)
    {
        EXPECT_EQ(cache.Get(live, 0, &count), stored);
        EXPECT_EQ(count, expected);
    }
    cache.Put(live, 0, MakeBlock(0, 'b'));
    EXPECT_EQ(cache.GetSize(), 1u);
    EXPECT_EQ(FirstByte(cache.Get(live, 0, &count)), 'b');
    EXPECT_EQ(count, 1);

    cache.Put(live, 1, MakeBlock(1, 'c'));
    cache.Put(live, 2, MakeBlock(2, 'd'));
    // Block 0 was read after it was put, but 1 and 2 came later: reading 0 again saves it.
    cache.Get(live, 0, nullptr);
    cache.Put(live, 3, MakeBlock(3, 'e'));
    EXPECT_EQ(cache.GetSize(), 3u);
    EXPECT_EQ(cache.Get(live, 1, nullptr), nullptr);
    EXPECT_NE(cache.Get(live, 0, nullptr), nullptr);
    cache.Put(live, 4, MakeBlock(4, 'f'));
    EXPECT_EQ(cache.Get(live, 2, nullptr), nullptr);
}

// Ranges are half-open, and live data and snapshots of the same file are apart.
TEST_F(MemCacheBlockCacheTest, InvalidatesHalfOpenRangesOfOneObject)
{
    BlockMemCache cache;
    cache.Start(64 * BlockSize);
    const auto fill = [&] {
        for (std::uint32_t i = 0; i < 6; ++i)
        {
            cache.Put(live, i, MakeBlock(static_cast<std::int32_t>(i), 'l'));
            cache.Put(snapshot, i, MakeBlock(static_cast<std::int32_t>(i), 's'));
        }
        cache.Put(ExtendedObjectId(FileId(3, 18)), 2, MakeBlock(2, 'o'));
    };
    const auto present = [&](const ExtendedObjectId& id) {
        std::string indexes;
        for (std::uint32_t i = 0; i < 6; ++i)
        {
            indexes += cache.Get(id, i, nullptr) != nullptr ? char('0' + i) : '.';
        }
        return indexes;
    };

    fill();
    cache.InvalidateRange(live, {5, 5});
    EXPECT_EQ(present(live), "012345");
    cache.InvalidateRange(live, {2, 4});
    EXPECT_EQ(present(live), "01..45");
    EXPECT_EQ(present(snapshot), "012345");
    cache.InvalidateBlocks(live, {9, 0, 3});
    EXPECT_EQ(present(live), ".1..45");
    cache.InvalidateFile(live);
    EXPECT_EQ(present(live), "......");
    EXPECT_EQ(present(snapshot), "012345");
    EXPECT_NE(cache.Get(ExtendedObjectId(FileId(3, 18)), 2, nullptr), nullptr);

    cache.InvalidateFile(snapshot);
    EXPECT_EQ(present(snapshot), "......");
    cache.Stop();
    EXPECT_EQ(cache.GetCapacity(), 0u);
    cache.Start(BlockSize);
    EXPECT_EQ(cache.GetSize(), 0u);
}

} // namespace MemCacheBlockCacheTestLocal
