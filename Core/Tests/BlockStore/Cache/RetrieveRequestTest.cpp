#include "BlockStore/Cache/RetrieveRequest.h"

#include "BlockStore/Cache/CacheAllocatorBase.h"
#include "BlockStore/Cache/CacheRequestFixture.h"
#include "BlockStore/Cache/CacheStoreBase.h"
#include "BlockStore/Cache/Interfaces/PutRequest.h"
#include "Common/LogCapture.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace RetrieveRequestTestLocal {

using namespace BlockStore;
using namespace CacheRequestFixtureLocal;

const FileId file(1, 7);
const ExtendedObjectId liveFile(file);

// What a read returned and counted.
struct ReadResult
{
    std::vector<std::int32_t> indexes;
    std::vector<std::string> data;
    std::vector<std::uint8_t> flags;
    std::uint64_t hitBlocks = 0;
    std::uint64_t missBlocks = 0;
    std::uint64_t hitBytes = 0;
    std::uint64_t missBytes = 0;
};

class RetrieveRequestTest : public CacheRequestFixture
{
protected:
    static RetrieveParams Params(const BlockInterval& blocks, bool fetchOnly = false)
    {
        RetrieveParams params;
        params.key = SecureString("key");
        params.id = liveFile;
        params.blocks = blocks;
        params.fetchOnly = fetchOnly;
        return params;
    }

    ReadResult Collect(RetrieveRequest& request, BlockVector blocks)
    {
        ReadResult result;
        for (const Block& block : blocks)
        {
            result.indexes.push_back(block.index);
            result.data.push_back(StageTest::DataOf(block));
        }
        result.flags = request.GetServedFromCache();
        result.hitBlocks = request.GetHitBlocks();
        result.missBlocks = request.GetMissBlocks();
        result.hitBytes = request.GetHitBytes();
        result.missBytes = request.GetMissBytes();
        return result;
    }

    ReadResult Read(const RetrieveParams& params)
    {
        return host.Run([&] {
            RetrieveRequest request(&Cache(), params);
            return Collect(request, request.AwaitExecute());
        });
    }

    ReadResult Read(const BlockInterval& blocks) { return Read(Params(blocks)); }

    // Blocks 0 to 5 below; the cache holds 0, 1 and 3.
    void CacheSomeBlocks()
    {
        SeedBelow(liveFile, 0, 6);
        Read({0, 2});
        Read({3, 4});
        TakeGets();
    }
};

TEST_F(RetrieveRequestTest, ServesCachedBlocksAndSendsOneGetPerRunOfMissingOnes)
{
    CacheSomeBlocks();
    struct Case
    {
        BlockInterval blocks;
        std::vector<BlockInterval> gets;
        std::vector<std::int32_t> indexes;
        std::vector<std::uint8_t> flags;
    };
    const std::vector<Case> cases = {
        {{0, 2}, {}, {0, 1}, {1, 1}},
        {{0, 4}, {{2, 3}}, {0, 1, 2, 3}, {1, 1, 0, 1}},
        {{3, 6}, {{4, 6}}, {3, 4, 5}, {1, 0, 0}},
        {{7, 9}, {{7, 9}}, {}, {}},
        {{2, 2}, {{2, 2}}, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "interval " << c.blocks);
        const ReadResult result = Read(c.blocks);
        EXPECT_EQ(TakeGets(), c.gets);
        EXPECT_EQ(result.indexes, c.indexes);
        EXPECT_EQ(result.flags, c.flags);
        for (std::size_t i = 0; i < result.indexes.size(); ++i)
        {
            EXPECT_EQ(result.data[i], DataOf(result.indexes[i]));
        }
        // Every fetched block is cached now: the same read again is served whole.
        if (!c.blocks.IsEmpty() && !c.indexes.empty())
        {
            EXPECT_EQ(Read(c.blocks).hitBlocks, c.indexes.size());
            EXPECT_TRUE(TakeGets().empty());
        }
    }
}

TEST_F(RetrieveRequestTest, CountsHitsAndMissesWithTheirDataBytes)
{
    CacheSomeBlocks();
    const ReadResult result = Read({0, 3});
    EXPECT_EQ(result.hitBlocks, 2u);
    EXPECT_EQ(result.missBlocks, 1u);
    EXPECT_EQ(result.hitBytes, DataOf(0).size() + DataOf(1).size());
    EXPECT_EQ(result.missBytes, DataOf(2).size());
}

TEST_F(RetrieveRequestTest, SendsEveryGetBeforeAwaitingAnyAndReturnsBlocksInOrder)
{
    CacheSomeBlocks();
    next->holdOperations = {"Get"};
    auto reading = Start([this] {
        RetrieveRequest request(&Cache(), Params({0, 6}));
        return Collect(request, request.AwaitExecute());
    });
    EXPECT_EQ(TakeGets(), (std::vector<BlockInterval>{{2, 3}, {4, 6}}));
    ASSERT_EQ(next->HeldCount(), 2u);
    next->Release(1);
    host.system.RunUntilIdle();
    next->Release(0);
    const ReadResult result = host.Run([&] { return reading.get(); });
    EXPECT_EQ(result.indexes, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(result.flags, (std::vector<std::uint8_t>{1, 1, 0, 1, 0, 0}));
}

// A clean page whose bytes no longer match its checksum holds what the store below holds: the
// block is fetched alone. A dirty one held the only copy of an acknowledged write: the read fails
// with an error line, nothing older is served or stored over it, and the page stays.
TEST_F(RetrieveRequestTest, APageWhoseDataNoLongerMatchesItsChecksumIsFetchedAloneUnlessDirty)
{
    for (const bool dirty : {false, true})
    {
        SCOPED_TRACE(dirty ? "dirty" : "clean");
        OpenCache();
        CacheSomeBlocks();
        const auto damage = [this] {
            host.Run([this] {
                const PageDescriptors pages = Cache().GetPageMap()->GetPages(liveFile, {1, 2});
                Block other = TaggedBlock(1, DataOf(1) + " changed");
                const MemRange raw = other.buffer.GetRawBuffer().GetMemRange();
                CurrentActor()->Await(Cache().GetPageStore()->Save(pages.at(0).pageId, 0, raw));
            });
        };
        if (!dirty)
        {
            damage();
            const ReadResult result = Read({0, 2});
            EXPECT_EQ(TakeGets(), (std::vector<BlockInterval>{{1, 2}}));
            EXPECT_EQ(result.data, (std::vector<std::string>{DataOf(0), DataOf(1)}));
            EXPECT_EQ(result.flags, (std::vector<std::uint8_t>{1, 0}));
            continue;
        }
        PutRequest rewrite(file, {TaggedBlock(1, "acknowledged")});
        host.Run([&] { Cache().Update(&rewrite); });
        damage();
        LogCapture capture("DataCache", LogLevel::Error);
        EXPECT_THROW(Read({0, 2}), IoException);
        EXPECT_TRUE(capture.Contains(LogLevel::Error, "Dirty page fails its checksum"));
        EXPECT_TRUE(TakeGets().empty());
        EXPECT_EQ(MappedBlocks(liveFile, {0, 2}), (std::vector<std::uint32_t>{0, 1}));
        EXPECT_GT(host.Run([this] { return Cache().GetPageMap()->GetDirtyBytes(); }), 0);
    }
}

TEST_F(RetrieveRequestTest, FetchOnlyCountsHitsWithoutReadingThemStoresMissesAndReturnsNothing)
{
    CacheSomeBlocks();
    const ReadResult result = Read(Params({0, 4}, true));
    EXPECT_TRUE(result.indexes.empty());
    EXPECT_EQ(result.hitBlocks, 3u);
    EXPECT_EQ(result.missBlocks, 1u);
    EXPECT_EQ(TakeGets(), (std::vector<BlockInterval>{{2, 3}}));
    EXPECT_EQ(MappedBlocks(liveFile, {0, 4}), (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

TEST_F(RetrieveRequestTest, AFailedGetIsRethrownAfterAllGetsEndedAndNothingIsStored)
{
    CacheSomeBlocks();
    next->FailNext("Get", IoException("below failed"));
    EXPECT_THROW(Read({0, 6}), IoException);
    EXPECT_EQ(TakeGets(), (std::vector<BlockInterval>{{2, 3}, {4, 6}}));
    EXPECT_EQ(MappedBlocks(liveFile, {0, 6}), (std::vector<std::uint32_t>{0, 1, 3}));
    // The later get succeeded below, yet the cache took nothing of the failed read.
    Read({0, 6});
    EXPECT_EQ(TakeGets(), (std::vector<BlockInterval>{{2, 3}, {4, 6}}));
}

TEST_F(RetrieveRequestTest, AnUnreachableStoreFailsMissesOnlyAndCachedReadsGoOn)
{
    CacheSomeBlocks();
    updater->accessible = false;
    EXPECT_EQ(Read({0, 2}).indexes, (std::vector<std::int32_t>{0, 1}));
    EXPECT_THROW(Read({0, 3}), ObjectStoreInaccessibleException);
    EXPECT_TRUE(TakeGets().empty());
}

TEST_F(RetrieveRequestTest, AFailureAfterAGetWasSentWaitsForThatGetBeforeLeaving)
{
    CacheSomeBlocks();
    // The get for block 2 goes out; the store is unreachable when the gap at 4 is found.
    updater->accessibleChecks = 2;
    next->holdOperations = {"Get"};
    auto reading = Start([this] {
        RetrieveRequest request(&Cache(), Params({0, 6}));
        request.AwaitExecute();
    });
    ASSERT_EQ(next->HeldCount(), 1u);
    host.system.RunUntilIdle();
    EXPECT_NE(reading.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the request went away while its get still points into it";
    next->Release(0);
    EXPECT_THROW(host.Run([&] { reading.get(); }), ObjectStoreInaccessibleException);
    EXPECT_EQ(MappedBlocks(liveFile, {0, 6}), (std::vector<std::uint32_t>{0, 1, 3}));
}

TEST_F(RetrieveRequestTest, FetchedBlocksGoOnlyIntoTheirOwnPagesWhenFewerPagesCame)
{
    OpenSwitchableCache()->shortAllocation = true;
    SeedBelow(liveFile, 0, 3);
    EXPECT_EQ(Read({0, 3}).data, (std::vector<std::string>{DataOf(0), DataOf(1), DataOf(2)}));
    EXPECT_EQ(MappedBlocks(liveFile, {0, 3}), (std::vector<std::uint32_t>{0, 1}));
    TakeGets();
    const ReadResult again = Read({0, 3});
    EXPECT_EQ(again.data, (std::vector<std::string>{DataOf(0), DataOf(1), DataOf(2)}));
    EXPECT_EQ(again.flags, (std::vector<std::uint8_t>{1, 1, 0}));
    EXPECT_EQ(TakeGets(), (std::vector<BlockInterval>{{2, 3}}));
}

// The pages of a fetched run are written together: a write that is refused, or that fails after it
// started, costs only its own block its page; the blocks before and after it are cached with their
// own data, and every block is returned.
TEST_F(RetrieveRequestTest, AFailedPageWriteOfAFetchedRunLosesOnlyThatBlocksPage)
{
    for (const bool late : {false, true})
    {
        SCOPED_TRACE(late ? "write failed after it started" : "write refused");
        FailingPageStore* store = OpenCacheFailingWrite(2);
        store->late = late;
        SeedBelow(liveFile, 0, 4);
        const ReadResult result = Read({0, 4});
        EXPECT_EQ(result.data,
                  (std::vector<std::string>{DataOf(0), DataOf(1), DataOf(2), DataOf(3)}));
        EXPECT_EQ(store->writes, 4);
        EXPECT_EQ(MappedBlocks(liveFile, {0, 4}), (std::vector<std::uint32_t>{0, 2, 3}));
        TakeGets();
        const ReadResult again = Read({0, 4});
        EXPECT_EQ(again.data, result.data);
        EXPECT_EQ(again.flags, (std::vector<std::uint8_t>{1, 0, 1, 1}));
        EXPECT_EQ(TakeGets(), (std::vector<BlockInterval>{{1, 2}}));
    }
}

// A fetched run's page mapping reaches the bookkeeping database with the stored sizes and
// checksums of its pages, in one commit made after the pages were written. A read that takes a
// page from another block commits that move before its data lands in the page.
// A fetched run's bookkeeping is held for a later commit; the pages are served from it meanwhile.
// Taking another block's page commits that move before the data is written.
TEST_F(RetrieveRequestTest, AFetchedRunHoldsItsBookkeepingUnlessItTookAnotherBlocksPage)
{
    BookkeepingWatchingPageStore* store = OpenCacheWatchingBookkeeping();
    ASSERT_NE(store->keyStore, nullptr);
    const auto commits = [&] { return store->keyStore->GetKeyStoreStats().commits; };
    SeedBelow(liveFile, 0, 3);
    const std::uint64_t before = commits();
    EXPECT_EQ(Read({0, 3}).missBlocks, 3u);
    EXPECT_EQ(commits(), before);
    EXPECT_EQ(store->heldAtWrite, std::vector<bool>(3, true));
    EXPECT_EQ(store->commitsAtWrite, std::vector<std::uint64_t>(3, before));
    EXPECT_TRUE(store->keyStore->HasHeldWrites());
    TakeGets();
    const ReadResult cached = Read({0, 3});
    EXPECT_EQ(cached.flags, (std::vector<std::uint8_t>{1, 1, 1}));
    EXPECT_EQ(cached.data, (std::vector<std::string>{DataOf(0), DataOf(1), DataOf(2)}));
    EXPECT_TRUE(TakeGets().empty());

    // Blocks of another file take every free page; the next fetch has to take one of theirs.
    const ExtendedObjectId otherFile(FileId(1, 10));
    const std::uint64_t free = host.Run([&] { return Cache().GetAllocator()->GetFreePageCount(); });
    SeedBelow(otherFile, 0, static_cast<std::int32_t>(free));
    for (std::uint32_t first = 0; first < free; first += 4)
    {
        RetrieveParams fill =
            Params({first, static_cast<std::uint32_t>(std::min<std::uint64_t>(first + 4, free))});
        fill.id = otherFile;
        Read(fill);
    }
    SeedBelow(liveFile, 3, 4);
    const std::uint64_t evicted =
        host.Run([&] { return Cache().GetAllocator()->GetEvictedPageCount(); });
    const std::uint64_t beforeTaking = commits();
    store->heldAtWrite.clear();
    store->commitsAtWrite.clear();
    EXPECT_EQ(Read({3, 4}).data, std::vector<std::string>{DataOf(3)});
    ASSERT_GT(host.Run([&] { return Cache().GetAllocator()->GetEvictedPageCount(); }), evicted);
    EXPECT_EQ(store->heldAtWrite, std::vector<bool>{false});
    EXPECT_EQ(store->commitsAtWrite, std::vector<std::uint64_t>{beforeTaking + 1});
    EXPECT_EQ(commits(), beforeTaking + 1);
    EXPECT_TRUE(store->keyStore->HasHeldWrites());
}

// A pinned read's pins are a promise to the user: they go out with a commit of their own, and
// take the records held before them along.
TEST_F(RetrieveRequestTest, APinnedReadCommitsWhatItStores)
{
    BookkeepingWatchingPageStore* store = OpenCacheWatchingBookkeeping();
    ASSERT_NE(store->keyStore, nullptr);
    const auto commits = [&] { return store->keyStore->GetKeyStoreStats().commits; };
    SeedBelow(liveFile, 0, 2);
    const std::uint64_t before = commits();
    EXPECT_EQ(Read({0, 1}).missBlocks, 1u);
    EXPECT_TRUE(store->keyStore->HasHeldWrites());
    RetrieveParams pinned = Params({1, 2});
    pinned.pin = true;
    EXPECT_EQ(Read(pinned).missBlocks, 1u);
    EXPECT_EQ(commits(), before + 1);
    EXPECT_FALSE(store->keyStore->HasHeldWrites());
    EXPECT_EQ(host.Run([this] { return Cache().GetPageMap()->GetPinnedPages(liveFile); }), 1u);
}

TEST_F(RetrieveRequestTest, WithoutReservedPagesFetchedBlocksAreReturnedButNotCached)
{
    OpenSwitchableCache()->noReadPages = true;
    SeedBelow(liveFile, 0, 3);
    const ReadResult result = Read({0, 3});
    EXPECT_EQ(result.indexes, (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(result.flags, (std::vector<std::uint8_t>{0, 0, 0}));
    EXPECT_TRUE(MappedBlocks(liveFile, {0, 3}).empty());
}

TEST_F(RetrieveRequestTest, APinnedReadPinsWhatItStoresAndThenReportsPinnedHits)
{
    SeedBelow(liveFile, 0, 3);
    RetrieveParams params = Params({0, 3});
    params.pin = true;
    const auto pinning = host.Run([&] {
        RetrieveRequest request(&Cache(), params);
        request.AwaitExecute();
        return std::make_pair(request.GetPinnedPages(), request.IsPinned());
    });
    EXPECT_EQ(pinning, std::make_pair(std::uint64_t{3}, true));
    EXPECT_EQ(host.Run([this] { return Cache().GetPageMap()->GetPinnedPages(liveFile); }), 3u);
    // All pinned already: served whole, pinned, nothing failed.
    const auto again = host.Run([&] {
        RetrieveRequest request(&Cache(), params);
        request.AwaitExecute();
        return std::make_pair(request.GetPinFailedPages(), request.IsPinned());
    });
    EXPECT_EQ(again, std::make_pair(std::uint64_t{0}, true));
}

TEST_F(RetrieveRequestTest, PinningASnapshotIsRefusedBeforeAnythingHappens)
{
    RetrieveParams params = Params({0, 2});
    params.id = ExtendedObjectId(file, 3);
    params.pin = true;
    const std::string message = host.Run([&] {
        try
        {
            RetrieveRequest request(&Cache(), params);
            return std::string("constructed");
        }
        catch (const InvalidArgumentException& error)
        {
            return std::string(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat());
        }
    });
    EXPECT_EQ(message, "Pinning not supported for snapshots");
    EXPECT_TRUE(TakeGets().empty());
}

} // namespace RetrieveRequestTestLocal
