#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheRequestFixture.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Metadata/FileMetadataOperation.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace BlockStore;
using namespace CacheRequestFixtureLocal;

namespace CacheReadWritePathTestLocal {

const ExtendedObjectId file(FileId(1, 9));

// 300 pages: each reserve holds 30, so reads come in pieces of at most 30 blocks.
class CacheReadWritePathTest : public CacheRequestFixture
{
protected:
    CacheReadWritePathTest()
        : CacheRequestFixture(300)
    {}

    GetRequest Read(const BlockInterval& blocks, std::uint32_t flags = 0)
    {
        return GetRequest(file, blocks, flags, blocks.end, SecureString());
    }

    CachePerformance Counters()
    {
        return host.Run([this] { return CacheTestAccess::GetCounters(Cache()); });
    }
};

TEST_F(CacheReadWritePathTest, LongReadRunsInReservePiecesAndReturnsEveryBlockInOrder)
{
    SeedBelow(file, 0, 100);
    host.Run([this] { ASSERT_EQ(Cache().GetReadReserveTarget(), 30u); });
    // Blocks 40 to 44 are cached already.
    GetRequest warm = Read({40, 45});
    host.Run([&] { Cache().Retrieve(&warm); });
    TakeGets();
    const CachePerformance before = Counters();

    GetRequest request = Read({0, 100}, GetRequest::PREFETCH);
    const BlockVector blocks = host.Run([&] { return Cache().Retrieve(&request); });

    ASSERT_EQ(blocks.size(), 100u);
    for (std::int32_t i = 0; i < 100; ++i)
    {
        EXPECT_EQ(blocks[i].index, i);
    }
    EXPECT_EQ(TakeGets(),
              (std::vector<BlockInterval>{{0, 30}, {30, 40}, {45, 60}, {60, 90}, {90, 100}}));
    ASSERT_EQ(request.servedFromCache.size(), 100u);
    for (std::size_t i = 0; i < 100; ++i)
    {
        EXPECT_EQ(request.servedFromCache[i], i >= 40 && i < 45 ? 1 : 0) << i;
    }
    EXPECT_EQ(request.cacheHitBlocks, 5u);
    EXPECT_EQ(request.cacheMissBlocks, 95u);
    EXPECT_GT(request.cacheHitBytes, 0u);
    EXPECT_GT(request.cacheMissBytes, request.cacheHitBytes);

    // The pieces count as reads, the whole call's time as a prefetch's.
    const CachePerformance after = Counters();
    EXPECT_EQ(after.totalReads - before.totalReads, 100u);
    EXPECT_EQ(after.totalHits - before.totalHits, 5u);
    EXPECT_EQ(after.totalMisses - before.totalMisses, 95u);
    EXPECT_EQ(after.totalBytesHit - before.totalBytesHit, request.cacheHitBytes);
    EXPECT_EQ(after.totalBytesMissed - before.totalBytesMissed, request.cacheMissBytes);
    EXPECT_EQ(after.totalBytesRead, after.totalBytesHit + after.totalBytesMissed);
    EXPECT_EQ(after.prefetches, 0u);
    EXPECT_EQ(after.totalReadTime, before.totalReadTime);
    EXPECT_EQ(after.outstandingReads, 0u);
}

TEST_F(CacheReadWritePathTest, ShortPrefetchCountsInThePrefetchFigures)
{
    SeedBelow(file, 0, 4);
    GetRequest request = Read({0, 4}, GetRequest::PREFETCH);
    host.Run([&] { Cache().Retrieve(&request); });
    const CachePerformance counters = Counters();
    EXPECT_EQ(counters.prefetches, 4u);
    EXPECT_EQ(counters.prefetchMisses, 4u);
    EXPECT_EQ(counters.prefetchBytes, counters.prefetchBytesMissed);
    EXPECT_EQ(counters.totalReads, 0u);
    EXPECT_EQ(counters.outstandingPrefetches, 0u);
}

TEST_F(CacheReadWritePathTest, PinnedReadInPiecesReportsNotPinnedAndAWholeOneReportsItsPin)
{
    SeedBelow(file, 0, 40);
    GetRequest pieces = Read({0, 40}, GetRequest::PIN_BLOCKS);
    pieces.pinned = true;
    host.Run([&] { Cache().Retrieve(&pieces); });
    EXPECT_FALSE(pieces.pinned);
    EXPECT_EQ(host.Run([this] { return Cache().GetPinnedPages(file); }), 0u);

    const ExtendedObjectId other(FileId(1, 10));
    SeedBelow(other, 0, 3);
    GetRequest whole(other, {0, 3}, GetRequest::PIN_BLOCKS, 3, SecureString());
    host.Run([&] { Cache().Retrieve(&whole); });
    EXPECT_TRUE(whole.pinned);
    EXPECT_EQ(host.Run([&] { return Cache().GetPinnedPages(other); }), 3u);
    EXPECT_EQ(Counters().totalPins, 3u);
}

TEST_F(CacheReadWritePathTest, FailedPieceEndsTheReadAndSettlesTheInFlightFigures)
{
    SeedBelow(file, 0, 70);
    next->FailNext("Get", IoException("store down"));
    GetRequest request = Read({0, 70});
    EXPECT_THROW(host.Run([&] { Cache().Retrieve(&request); }), IoException);
    // Only the first piece ran.
    EXPECT_EQ(TakeGets(), (std::vector<BlockInterval>{{0, 30}}));
    EXPECT_EQ(Counters().outstandingReads, 0u);
}

TEST_F(CacheReadWritePathTest, WritesRunOneUpdateRequestPerContiguousRunOfEachPiece)
{
    struct Case
    {
        std::vector<std::int32_t> indexes;
        std::vector<std::string> updates;
    };
    std::vector<std::int32_t> seventy;
    for (std::int32_t i = 100; i < 170; ++i)
    {
        seventy.push_back(i);
    }
    const std::vector<Case> cases = {
        {{3, 4, 5, 9, 10}, {"->(3, 6)", "->(9, 11)"}},
        // Pieces of at most the write reserve (30), each cut at its own gaps.
        {seventy, {"->(100, 130)", "->(130, 160)", "->(160, 170)"}},
    };
    std::uint64_t written = 0;
    for (const Case& c : cases)
    {
        LogCapture capture("DataCache", LogLevel::Trace);
        BlockVector blocks;
        for (std::int32_t index : c.indexes)
        {
            blocks.push_back(TaggedBlock(index, DataOf(index)));
        }
        PutRequest request(FileId(1, 9), std::move(blocks));
        host.Run([&] { Cache().Update(&request); });
        for (const std::string& update : c.updates)
        {
            EXPECT_TRUE(capture.Contains(LogLevel::Trace, update)) << update;
        }
        written += c.indexes.size();
        EXPECT_EQ(Counters().totalWrites, written);
    }
    EXPECT_EQ(MappedBlocks(file, {0, 11}), (std::vector<std::uint32_t>{3, 4, 5, 9, 10}));
    EXPECT_EQ(MappedBlocks(file, {100, 200}).size(), 70u);
    EXPECT_EQ(Counters().outstandingStoreWrites, 0u);
}

TEST_F(CacheReadWritePathTest, TruncateCutsTheCachedTailAndSettlesItsCounter)
{
    BlockVector blocks;
    for (std::int32_t index = 0; index < 5; ++index)
    {
        blocks.push_back(TaggedBlock(index, DataOf(index)));
    }
    PutRequest write(FileId(1, 9), std::move(blocks));
    host.Run([&] { Cache().Update(&write); });

    // Without its metadata change the truncation is refused and nothing changes.
    TruncateRequest bad(FileId(1, 9), {TaggedBlock(2, "short")});
    EXPECT_THROW(host.Run([&] { Cache().Truncate(&bad); }), InvalidArgumentException);
    EXPECT_EQ(MappedBlocks(file, {0, 10}), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(Counters().outstandingStoreWrites, 0u);

    Block last = TaggedBlock(2, "short");
    FileMetadataOperation operation;
    operation.fileSize = 2 * 100 + 5;
    last.SetMetadataOperation(operation);
    TruncateRequest truncate(FileId(1, 9), {std::move(last)});
    host.Run([&] { Cache().Truncate(&truncate); });
    EXPECT_EQ(MappedBlocks(file, {0, 10}), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(Counters().outstandingStoreWrites, 0u);
}

TEST_F(CacheReadWritePathTest, PinnedTruncateIsRefusedBeforeAnythingChanges)
{
    TruncateRequest request(FileId(1, 9), {TaggedBlock(3, DataOf(3))}, {}, PutRequest::PIN_BLOCKS);
    try
    {
        host.Run([&] { Cache().Truncate(&request); });
        ADD_FAILURE() << "a pinned truncate ran";
    }
    catch (const InvalidArgumentException& error)
    {
        EXPECT_NE(std::string(error.what()).find("pin blocks when truncating"), std::string::npos);
    }
    EXPECT_EQ(request.blocks.at(0).index, 3);
    EXPECT_EQ(Counters().outstandingStoreWrites, 0u);
}

TEST_F(CacheReadWritePathTest, CacheInfoDescribesTheOpenCacheAndIsEmptyWhenClosed)
{
    host.Run([this] { host.host->configuredSize = 300 * pageSize; });
    const CacheInfo info = host.Run([this] { return Cache().GetCacheInfo(); });
    EXPECT_TRUE(info.opened);
    EXPECT_FALSE(info.backendWritesEnabled);
    EXPECT_EQ(info.pageSize, pageSize);
    EXPECT_EQ(info.maxConfiguredSize, 300 * pageSize);
    EXPECT_EQ(info.maxPinnableSize, static_cast<std::uint64_t>(300 * pageSize * 0.8f));
    EXPECT_EQ(info.readReserveTarget, 30u);
    EXPECT_EQ(info.writeReserveTarget, 30u);
    EXPECT_EQ(info.availablePagesTarget, 240u);
    EXPECT_EQ(info.totalPages, 300u);

    const CacheInfo closed = host.Run([this] {
        CacheTestAccess::CloseComponents(Cache());
        return Cache().GetCacheInfo();
    });
    EXPECT_FALSE(closed.opened);
    EXPECT_EQ(closed.pageSize, 0u);
    EXPECT_EQ(closed.totalPages, 0u);
    EXPECT_EQ(closed.cacheId, "");
}

TEST_F(CacheReadWritePathTest, FlushOfFilesAsksTheWriteBackForEachInOrder)
{
    LogCapture capture("DataCache", LogLevel::Debug);
    host.Run([this] { Cache().Flush({FileId(1, 2), FileId(1, 3)}); });
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Initiating a cache flush for id="));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Cache flushed for id="));
    host.Run([this] { Cache().FlushAll(); });
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Cache flushed."));
}

} // namespace CacheReadWritePathTestLocal
