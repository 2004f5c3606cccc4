#include "Actors/CompletionSignal.h"
#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheRequestFixture.h"
#include "BlockStore/Cache/CacheStoreBase.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Metadata/FileMetadataOperation.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <utility>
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

// A page file whose next read, once asked to, waits until the test lets it go (the reading
// request stays suspended in the middle of reading its pages, as on a slow disk), and whose reads
// of one page fail while the test says so (as on a bad sector).
class ControlledPageStore final : public BlockStoreTest::ForwardingPageStore
{
public:
    using ForwardingPageStore::ForwardingPageStore;

    void Load(std::uint64_t page, std::size_t offset, MutableBufferBase* buffer) override
    {
        if (page == failingPage)
        {
            THROW_EXCEPTION(IoException("read failed: Input/output error."), page);
        }
        if (holdNextLoad)
        {
            holdNextLoad = false;
            held = std::make_shared<CompletionSignal>();
            std::shared_ptr<CompletionSignal> signal = held;
            signal->Await();
        }
        inner->Load(page, offset, buffer);
    }

    // Lets the held read go on; it runs when the actors next run.
    void Release() { std::exchange(held, nullptr)->NotifyOne(); }

    bool holdNextLoad = false;
    std::uint64_t failingPage = PageDescriptor::noPage;
    std::shared_ptr<CompletionSignal> held;
};

// 60 pages: 48 available, 6 in each reserve; reads and writes run in pieces of at most 6 blocks.
class TinyCacheTest : public CacheRequestFixture
{
protected:
    TinyCacheTest()
        : CacheRequestFixture(60)
    {
        OpenCache([this](BlockStore::CacheParams&& params) {
            auto store = std::make_shared<ControlledPageStore>(params.pageStore);
            pageStore = store.get();
            params.pageStore = store;
            return std::make_shared<BlockStore::Cache>(std::move(params));
        });
        // Below the configured size a writer short of pages waits for them instead of failing.
        host.Run([this] { host.host->configuredSize = 120 * pageSize; });
    }

    // Each file's blocks hold data of their own, so a block served from another's page shows.
    static std::string FileData(const ExtendedObjectId& id, std::int32_t index)
    {
        return DataOf(index) + " of file " + std::to_string(id.fileId.GetNodeId());
    }

    void Seed(const ExtendedObjectId& id, std::int32_t first, std::int32_t end)
    {
        for (std::int32_t index = first; index < end; ++index)
        {
            next->stored.insert_or_assign({id, index}, TaggedBlock(index, FileData(id, index)));
        }
    }

    // Answers the blocks' indexes, each followed by " wrong data" when it is not the block's own.
    static std::vector<std::string> Check(const ExtendedObjectId& id, const BlockVector& blocks)
    {
        std::vector<std::string> found;
        for (const Block& block : blocks)
        {
            const bool own = StageTest::DataOf(block) == FileData(id, block.index);
            found.push_back(std::to_string(block.index) + (own ? "" : " wrong data"));
        }
        return found;
    }

    std::vector<std::string> Read(const ExtendedObjectId& id, const BlockInterval& blocks)
    {
        GetRequest request(id, blocks, 0, blocks.end, SecureString());
        return Check(id, host.Run([&] { return Cache().Retrieve(&request); }));
    }

    static std::vector<std::string> Indexes(std::int32_t first, std::int32_t end)
    {
        std::vector<std::string> indexes;
        for (std::int32_t index = first; index < end; ++index)
        {
            indexes.push_back(std::to_string(index));
        }
        return indexes;
    }

    void Write(const ExtendedObjectId& id, std::int32_t first, std::int32_t end)
    {
        PutRequest request = Put(id, first, end);
        host.Run([&] { Cache().Update(&request); });
    }

    static PutRequest Put(const ExtendedObjectId& id, std::int32_t first, std::int32_t end)
    {
        BlockVector blocks;
        for (std::int32_t index = first; index < end; ++index)
        {
            blocks.push_back(TaggedBlock(index, FileData(id, index)));
        }
        return PutRequest(id.fileId, std::move(blocks));
    }

    ControlledPageStore* pageStore = nullptr;
    const ExtendedObjectId fileA{FileId(1, 21)};
    const ExtendedObjectId fileB{FileId(1, 22)};
    const ExtendedObjectId fileC{FileId(1, 23)};
    const ExtendedObjectId fileD{FileId(1, 24)};
};

// Every page holds a block: the oldest clean ones are blocks 1 to 5 of file A, which a running
// read is reading from the page file when a writer comes; 36 pages hold dirty blocks.
// The pages the read holds are never evicted for another block, a writer takes its pages from
// file B's, and the part of the writer that finds no page left waits until the read has ended
// and given its pages back.
TEST_F(TinyCacheTest, ARunningReadKeepsItsPagesAndTheWriterWaitingForPagesIsServedAfter)
{
    Seed(fileA, 1, 7);
    Seed(fileB, 0, 19);
    Write(fileD, 0, 36);
    ASSERT_EQ(Read(fileA, {1, 6}), Indexes(1, 6));
    ASSERT_EQ(Read(fileB, {0, 19}), Indexes(0, 19));
    TakeGets();

    pageStore->holdNextLoad = true;
    auto reading = Start([this] {
        GetRequest request(fileA, {1, 7}, 0, 7, SecureString());
        return Check(fileA, Cache().Retrieve(&request));
    });
    ASSERT_NE(pageStore->held, nullptr);
    // Two pieces of 6 take the last available pages and the write reserve; the 13th block waits.
    auto writing = Start([this] {
        PutRequest request = Put(fileC, 0, 13);
        Cache().Update(&request);
        return true;
    });
    EXPECT_EQ(MappedBlocks(fileC, {0, 13}).size(), 12u);
    EXPECT_EQ(writing.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    pageStore->Release();
    host.system.RunUntilIdle();
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(reading.get(), Indexes(1, 7));
    ASSERT_EQ(writing.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(writing.get());
    EXPECT_EQ(TakeGets(), (std::vector<BlockInterval>{{6, 7}}));

    EXPECT_EQ(MappedBlocks(fileA, {0, 7}), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(MappedBlocks(fileC, {0, 13}).size(), 13u);
    EXPECT_EQ(MappedBlocks(fileD, {0, 36}).size(), 36u);
    EXPECT_EQ(MappedBlocks(fileB, {0, 19}).size(), 60u - 6 - 13 - 36);
    EXPECT_EQ(Read(fileA, {1, 7}), Indexes(1, 7));
    EXPECT_EQ(Read(fileC, {0, 13}), Indexes(0, 13));
    EXPECT_EQ(Read(fileD, {0, 36}), Indexes(0, 36));
    EXPECT_TRUE(TakeGets().empty());
    EXPECT_EQ(Read(fileB, {0, 19}), Indexes(0, 19));
}

// A page that cannot be read: a clean one holds what the store below holds, which is fetched
// instead; a dirty one holds the only copy of an acknowledged write, so the read fails rather than
// serve the older block from below, and the page keeps its data for the next read.
TEST_F(TinyCacheTest, APageThatCannotBeReadIsFetchedWhenCleanAndFailsTheReadWhenDirty)
{
    Seed(fileA, 0, 3);
    ASSERT_EQ(Read(fileA, {0, 3}), Indexes(0, 3));
    TakeGets();
    const auto pageOf = [this](std::uint32_t block) {
        return host.Run([&] {
                       return Cache().GetPageMap()->GetPages(fileA, {block, block + 1});
                   })
            .at(0)
            .pageId;
    };

    pageStore->failingPage = pageOf(0);
    EXPECT_EQ(Read(fileA, {0, 3}), Indexes(0, 3));
    EXPECT_EQ(TakeGets(), (std::vector<BlockInterval>{{0, 1}}));

    // Block 1 rewritten: the store below still holds the older block.
    PutRequest rewrite(fileA.fileId, {TaggedBlock(1, "rewritten")});
    host.Run([&] { Cache().Update(&rewrite); });
    pageStore->failingPage = pageOf(1);
    GetRequest failing(fileA, {0, 3}, 0, 3, SecureString());
    EXPECT_THROW(host.Run([&] { return Cache().Retrieve(&failing); }), IoException);

    pageStore->failingPage = PageDescriptor::noPage;
    GetRequest request(fileA, {1, 2}, 0, 2, SecureString());
    const BlockVector blocks = host.Run([&] { return Cache().Retrieve(&request); });
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(StageTest::DataOf(blocks[0]), "rewritten");
}

// Every page holds a block, the oldest one block 2 of file A. A read of blocks 1 and 2 cannot read
// block 2's page and fetches both blocks: the page block 1 gets must not be block 2's own, which
// the failed read left mapped, or two blocks would share one page.
TEST_F(TinyCacheTest, APageThatCouldNotBeReadIsNotEvictedForTheBlocksFetchedWithIt)
{
    Seed(fileA, 1, 3);
    Seed(fileB, 0, 59);
    ASSERT_EQ(Read(fileA, {2, 3}), Indexes(2, 3));
    ASSERT_EQ(Read(fileB, {0, 59}), Indexes(0, 59));
    TakeGets();

    pageStore->failingPage = host.Run([&] {
                                     return Cache().GetPageMap()->GetPages(fileA, {2, 3});
                                 })
                                 .at(0)
                                 .pageId;
    EXPECT_EQ(Read(fileA, {1, 3}), Indexes(1, 3));
    EXPECT_EQ(TakeGets(), (std::vector<BlockInterval>{{1, 2}, {2, 3}}));
    pageStore->failingPage = PageDescriptor::noPage;

    const PageDescriptors pages = host.Run([&] {
        return Cache().GetPageMap()->GetPages(fileA, {1, 3});
    });
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_NE(pages[0].pageId, pages[1].pageId);
    EXPECT_EQ(Read(fileA, {1, 3}), Indexes(1, 3));
    EXPECT_TRUE(TakeGets().empty());
}

} // namespace CacheReadWritePathTestLocal
