#include "BlockStore/Cache/UpdateRequest.h"

#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheAllocatorBase.h"
#include "BlockStore/Cache/CacheIdStore.h"
#include "BlockStore/Cache/CacheRequestFixture.h"
#include "BlockStore/Cache/InvalidationPersistence.h"
#include "BlockStore/Cache/RetrieveRequest.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "DevSupport/DebugActions.h"
#include "DevSupport/DebugPointManager.h"
#include "KeyStore/MemKeyStore/TransactionKeyStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace UpdateRequestTestLocal {

using namespace BlockStore;
using namespace CacheRequestFixtureLocal;

const FileId file(1, 9);
const ExtendedObjectId liveFile(file);

// A page file that writes every run of pages it is given as one write, through the in-memory
// store it wraps, and keeps the length of each run. With `failRuns` a run's write stops after
// its first half of pages and fails, as a vectored write that meets a full disk does. Pages
// written alone go through Save, which fails its `failingSave`-th call (counted from 1).
class RunPageStore final : public BlockStoreTest::ForwardingPageStore
{
public:
    using ForwardingPageStore::ForwardingPageStore;

    PageRunWrite SaveRun(std::uint64_t first, const std::vector<MemRange>& ranges) override
    {
        runs.push_back(ranges.size());
        if (ranges.size() == 1)
        {
            return ForwardingPageStore::SaveRun(first, ranges);
        }
        const std::size_t landing = failRuns ? ranges.size() / 2 : ranges.size();
        std::uint64_t bytes = 0;
        for (std::size_t i = 0; i < landing; ++i)
        {
            bytes += CurrentActor()->Await(inner->Save(first + i, 0, ranges[i]));
        }
        if (!failRuns)
        {
            return PageRunWrite{MakeReadyByteCount(bytes), ranges.size()};
        }
        auto failed = std::make_shared<Future<std::uint64_t>>();
        failed->SetException(std::make_exception_ptr(
            NotEnoughDiskSpaceException("write failed: No space left on device.")));
        failed->MarkDelivered();
        return PageRunWrite{failed, ranges.size()};
    }
    FutureRef<std::uint64_t> Save(std::uint64_t page, std::size_t offset, MemRange data) override
    {
        if (++saves == failingSave)
        {
            THROW_EXCEPTION(IoException("page write refused"), page);
        }
        return inner->Save(page, offset, data);
    }

    std::vector<std::size_t> runs;
    bool failRuns = false;
    int saves = 0;
    int failingSave = 0;
};

// The lengths of the runs of consecutive numbers among the pages, in order.
std::vector<std::size_t> RunsOf(const std::vector<std::uint64_t>& pageIds)
{
    std::vector<std::size_t> runs;
    for (std::size_t i = 0; i < pageIds.size(); ++i)
    {
        if (i == 0 || pageIds[i] != pageIds[i - 1] + 1)
        {
            runs.push_back(0);
        }
        ++runs.back();
    }
    return runs;
}

struct PageState
{
    std::uint64_t pageId = 0;
    std::uint32_t blockId = 0;
    std::uint64_t modTime = 0;
    bool dirty = false;
};

class UpdateRequestTest : public CacheRequestFixture
{
protected:
    // Blocks first..end - 1 tagged with their data, `version` telling writes of a block apart.
    static BlockVector Blocks(std::int32_t first, std::int32_t end, const std::string& version)
    {
        BlockVector blocks;
        for (std::int32_t index = first; index < end; ++index)
        {
            blocks.push_back(TaggedBlock(index, version + DataOf(index)));
        }
        return blocks;
    }

    UpdateOutcome Write(BlockVector& blocks, bool truncate = false, bool pin = false)
    {
        return host.Run([&] {
            UpdateParams params;
            params.objectId = file;
            params.blocks = blocks.data();
            params.blockCount = blocks.size();
            params.truncateWrite = truncate;
            params.pin = pin;
            params.lockFrontend = !truncate;
            UpdateRequest request(&Cache(), params);
            return request.AwaitExecute();
        });
    }

    // The write's pages are written, then recording them fails as an I/O error would.
    void WriteWithItsRecordingFailing(BlockVector& blocks)
    {
        DebugPointManager::Enable();
        const auto control = DebugPointManager::Instance().GetControl();
        const char* point = "Cache.UpdateRequest.recordingWrittenPages";
        const ScopedAction disarm([&] { control->Disarm(point); });
        control->Arm(point, "RaiseIoException", 1, 1);
        EXPECT_THROW(Write(blocks), IoException);
    }

    std::vector<PageState> Pages(const BlockInterval& blocks)
    {
        return host.Run([&] {
            std::vector<PageState> states;
            CacheMapperBase* pageMap = Cache().GetPageMap();
            for (const PageDescriptor& page : pageMap->GetPages(liveFile, blocks))
            {
                states.push_back({page.pageId, page.blockId, pageMap->GetDirtyTime(page.pageId),
                                  pageMap->IsDirty(page.pageId)});
            }
            return states;
        });
    }

    // The data the cache serves for the interval, read through a retrieve request.
    std::vector<std::string> ReadBack(const BlockInterval& blocks)
    {
        return host.Run([&] {
            RetrieveParams params;
            params.id = liveFile;
            params.blocks = blocks;
            RetrieveRequest request(&Cache(), params);
            std::vector<std::string> data;
            for (const Block& block : request.AwaitExecute())
            {
                data.push_back(StageTest::DataOf(block));
            }
            return data;
        });
    }

    static std::vector<std::string> DataOfRun(std::int32_t first, std::int32_t end,
                                              const std::string& version)
    {
        std::vector<std::string> data;
        for (std::int32_t index = first; index < end; ++index)
        {
            data.push_back(version + DataOf(index));
        }
        return data;
    }
};

TEST_F(UpdateRequestTest, MapsAPagePerNewBlockRewritesExistingPagesAndLeavesThemDirtyInOrder)
{
    BlockVector first = Blocks(0, 3, "v1 ");
    const UpdateOutcome outcome = Write(first);
    EXPECT_EQ(outcome.values[0], 3u);
    std::uint64_t bytes = 0;
    for (const std::string& data : DataOfRun(0, 3, "v1 "))
    {
        bytes += data.size();
    }
    EXPECT_EQ(outcome.values[1], bytes);
    const std::vector<PageState> before = Pages({0, 3});
    ASSERT_EQ(before.size(), 3u);
    for (std::size_t i = 0; i < before.size(); ++i)
    {
        EXPECT_TRUE(before[i].dirty);
        if (i > 0)
        {
            EXPECT_GT(before[i].modTime, before[i - 1].modTime) << "modification times in order";
        }
    }

    const auto freePages = [this] {
        return host.Run([this] { return Cache().GetAllocator()->GetFreePageCount(); });
    };
    const std::uint64_t freeBefore = freePages();
    BlockVector second = Blocks(1, 4, "v2 ");
    Write(second);
    const std::vector<PageState> after = Pages({0, 4});
    ASSERT_EQ(after.size(), 4u);
    // The dirty blocks 1 and 2 moved to fresh pages, newer now, and the pages they left are free
    // again: block 3 alone took a page more.
    EXPECT_EQ(after[0].pageId, before[0].pageId);
    for (std::size_t i = 1; i < 3; ++i)
    {
        for (const PageState& old : before)
        {
            EXPECT_NE(after[i].pageId, old.pageId) << "block " << i << " rewritten in place";
        }
        EXPECT_TRUE(after[i].dirty);
    }
    EXPECT_GT(after[1].modTime, before[2].modTime);
    EXPECT_EQ(freePages(), freeBefore - 1);
    EXPECT_EQ(host.Run([this] { return Cache().GetPageMap()->GetDirtyBytes(); }),
              host.Run([this] { return Cache().GetPageMap()->GetCachedBytes(); }));
    EXPECT_EQ(ReadBack({0, 4}), (std::vector<std::string>{"v1 " + DataOf(0), "v2 " + DataOf(1),
                                                          "v2 " + DataOf(2), "v2 " + DataOf(3)}));
    EXPECT_TRUE(TakeGets().empty());
}

TEST_F(UpdateRequestTest, AFailedPageWriteKeepsTheWrittenPagesAndUnmapsTheNewUnwrittenOnes)
{
    OpenCacheFailingWrite(3);
    BlockVector blocks = Blocks(0, 5, "v1 ");
    EXPECT_THROW(Write(blocks), IoException);
    const std::vector<PageState> pages = Pages({0, 5});
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].blockId, 0u);
    EXPECT_EQ(pages[1].blockId, 1u);
    EXPECT_TRUE(pages[0].dirty && pages[1].dirty);
    EXPECT_EQ(ReadBack({0, 2}), DataOfRun(0, 2, "v1 "));
}

// A rewrite of dirty blocks whose second page write fails, refused outright or torn halfway as a
// kill during the write leaves it: the acknowledged data of the blocks not rewritten is still
// served from the cache, and none of the pages taken for the failed writes stays in use.
TEST_F(UpdateRequestTest, AFailedRewriteKeepsThePagesThatExistedBefore)
{
    for (const bool tear : {false, true})
    {
        SCOPED_TRACE(tear ? "torn write" : "refused write");
        FailingPageStore* store = OpenCacheFailingWrite(0);
        BlockVector first = Blocks(0, 3, "v1 ");
        Write(first);
        const std::uint64_t freeBefore =
            host.Run([this] { return Cache().GetAllocator()->GetFreePageCount(); });
        store->writes = 0;
        store->failingWrite = 2;
        store->tear = tear;
        BlockVector second = Blocks(0, 4, "v2 ");
        EXPECT_THROW(Write(second), IoException);
        // Block 0 holds the new data, blocks 1 and 2 the old, block 3 never got its page mapped.
        EXPECT_EQ(ReadBack({0, 3}), (std::vector<std::string>{"v2 " + DataOf(0), "v1 " + DataOf(1),
                                                              "v1 " + DataOf(2)}));
        EXPECT_TRUE(TakeGets().empty());
        EXPECT_EQ(Pages({3, 4}).size(), 0u);
        EXPECT_EQ(host.Run([this] { return Cache().GetAllocator()->GetFreePageCount(); }),
                  freeBefore);
    }
}

// A rewrite of dirty blocks whose recording fails after its pages were written: the old data is
// still what the cache serves, and the fresh pages taken for it, locked and named by no record,
// are free again with their units back in the pool.
TEST_F(UpdateRequestTest, ARewriteWhoseRecordingFailsGivesItsFreshPagesBack)
{
    OpenCacheFailingWrite(0);
    BlockVector first = Blocks(0, 3, "v1 ");
    Write(first);
    const auto counts = [this] {
        return host.Run([this] {
            CacheAllocatorBase* allocator = Cache().GetAllocator();
            return std::vector<std::uint64_t>{
                allocator->GetFreePageCount(), allocator->GetLockedPageCount(),
                allocator->GetEvictablePageCount(),
                BlockStore::Cache::GetAvailableCount(Cache().GetAvailablePool())};
        });
    };
    const std::vector<std::uint64_t> before = counts();

    BlockVector second = Blocks(0, 3, "v2 ");
    WriteWithItsRecordingFailing(second);

    EXPECT_EQ(ReadBack({0, 3}), DataOfRun(0, 3, "v1 "));
    EXPECT_EQ(counts(), before);
    // The pages are usable: the rewrite goes through now.
    Write(second);
    EXPECT_EQ(ReadBack({0, 3}), DataOfRun(0, 3, "v2 "));
    EXPECT_EQ(counts(), before);
}

// A write whose recording fails after its pages were written leaves the cache as it was for the
// blocks it wrote: no page stays mapped with bytes its records do not describe (an added page
// without a size, a clean page holding the failed write's data under the old block's size and
// tag), reads serve the data from before, from the cache or from below, and once a later write
// has committed what the bookkeeping holds, the same is what a reopen finds.
TEST_F(UpdateRequestTest, AWriteWhoseRecordingFailsLeavesEveryBlockAsItWas)
{
    struct Case
    {
        const char* name;
        // Blocks 0..3: written through the cache first (dirty), read from below (clean), or
        // neither (not cached).
        BlockInterval dirty;
        BlockInterval clean;
    };
    for (const Case c : {Case{"not cached", {0, 0}, {0, 0}}, Case{"clean", {0, 0}, {0, 3}},
                         Case{"partly cached", {0, 1}, {1, 2}}})
    {
        SCOPED_TRACE(c.name);
        BookkeepingWatchingPageStore* store = OpenCacheWatchingBookkeeping();
        SeedBelow(liveFile, 0, 3);
        std::vector<std::string> old = DataOfRun(0, 3, "");
        if (!c.dirty.IsEmpty())
        {
            BlockVector first = Blocks(static_cast<std::int32_t>(c.dirty.first),
                                       static_cast<std::int32_t>(c.dirty.end), "v1 ");
            Write(first);
            for (std::uint32_t block = c.dirty.first; block < c.dirty.end; ++block)
            {
                old[block] = "v1 " + DataOf(static_cast<std::int32_t>(block));
            }
        }
        if (!c.clean.IsEmpty())
        {
            ReadBack(c.clean);
        }
        BlockVector elsewhere = Blocks(10, 11, "v1 ");
        Write(elsewhere);
        TakeGets();
        const std::vector<std::uint32_t> mappedBefore = MappedBlocks(liveFile, {0, 3});
        const auto bytes = [this] {
            return host.Run([this] {
                return std::vector<std::int64_t>{Cache().GetPageMap()->GetCachedBytes(),
                                                 Cache().GetPageMap()->GetDirtyBytes()};
            });
        };
        const std::vector<std::int64_t> bytesBefore = bytes();

        BlockVector second = Blocks(0, 3, "v2 ");
        WriteWithItsRecordingFailing(second);

        // A later write of another block commits whatever the bookkeeping still holds.
        BlockVector later = Blocks(10, 11, "v2 ");
        Write(later);
        ASSERT_FALSE(store->keyStore->HasHeldWrites());
        // Each block keeps its page or has none: a clean page the write went over is dropped,
        // as its bytes are the failed write's.
        const std::vector<std::uint32_t> mappedAfter = MappedBlocks(liveFile, {0, 3});
        EXPECT_TRUE(std::includes(mappedBefore.begin(), mappedBefore.end(), mappedAfter.begin(),
                                  mappedAfter.end()));
        host.Run([&] {
            CacheMapperBase* pageMap = Cache().GetPageMap();
            for (const PageDescriptor& mapped : pageMap->GetPages(liveFile, {0, 3}))
            {
                const PageDescriptor page = pageMap->LookupPage(mapped.pageId);
                SCOPED_TRACE(::testing::Message() << "block " << page.blockId);
                ASSERT_NE(page.storedBytes, PageDescriptor::unsetSize);
                BlockBuffer buffer;
                Cache().GetPageStore()->Load(page.pageId, 0,
                                             &buffer.AllocateRawBuffer(page.storedBytes));
                const Block block(static_cast<std::int32_t>(page.blockId), std::move(buffer));
                EXPECT_TRUE(Cache().VerifyChecksum(page.checksum, block));
                EXPECT_EQ(StageTest::DataOf(block), old[page.blockId]);
            }
        });
        if (mappedAfter == mappedBefore)
        {
            EXPECT_EQ(bytes(), bytesBefore);
        }
        EXPECT_EQ(ReadBack({0, 3}), old);

        // Nothing of the failed write is in the way of the next one.
        Write(second);
        EXPECT_EQ(ReadBack({0, 3}), DataOfRun(0, 3, "v2 "));
    }
}

TEST_F(UpdateRequestTest, AWriteWhoseBlocksDidNotAllGetAPageMapsAndWritesNothing)
{
    OpenSwitchableCache()->shortAllocation = true;
    BlockVector blocks = Blocks(0, 3, "v1 ");
    EXPECT_THROW(Write(blocks), InvalidStateException);
    EXPECT_TRUE(Pages({0, 3}).empty());
    EXPECT_EQ(host.Run([this] { return Cache().GetPageMap()->GetDirtyBytes(); }), 0);
}

TEST_F(UpdateRequestTest, WritingAPageWhoseUploadRunsKeepsItFromBeingMarkedClean)
{
    struct Case
    {
        CacheBase::FlushingState before;
        bool truncate;
        CacheBase::FlushingState after;
    };
    using State = CacheBase::FlushingState;
    const std::vector<Case> cases = {
        {State::Idle, false, State::Idle},        {State::Sent, false, State::KeepDirty},
        {State::Sent, true, State::Removed},      {State::KeepDirty, false, State::KeepDirty},
        {State::KeepDirty, true, State::Removed}, {State::Removed, false, State::Removed},
    };
    BlockVector initial = Blocks(0, 1, "v0 ");
    Write(initial);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message()
                     << "state " << static_cast<int>(c.before) << (c.truncate ? " truncate" : ""));
        // The page whose upload runs: the rewrite leaves it for a fresh one.
        const std::uint64_t pageId = Pages({0, 1}).at(0).pageId;
        host.Run([&] { Cache().GetFlushingPages().Set(pageId, c.before); });
        BlockVector blocks = Blocks(0, 1, "v1 ");
        Write(blocks, c.truncate);
        EXPECT_EQ(host.Run([&] { return Cache().GetFlushingPages().Get(pageId); }), c.after);
        host.Run([&] { Cache().GetFlushingPages().Erase(pageId); });
    }
}

TEST_F(UpdateRequestTest, APinnedWritePinsItsPages)
{
    BlockVector blocks = Blocks(0, 3, "v1 ");
    const UpdateOutcome outcome = Write(blocks, false, true);
    EXPECT_TRUE(outcome.pinned);
    EXPECT_EQ(outcome.values[2], 3u);
    EXPECT_EQ(outcome.values[3], 0u);
    EXPECT_EQ(host.Run([this] { return Cache().GetPageMap()->GetPinnedPages(liveFile); }), 3u);
    // Rewritten unpinned, the dirty blocks move to fresh pages and take their pins along.
    BlockVector again = Blocks(0, 3, "v2 ");
    Write(again);
    EXPECT_EQ(host.Run([this] { return Cache().GetPageMap()->GetPinnedPages(liveFile); }), 3u);
    EXPECT_EQ(host.Run([this] { return Cache().GetPageMap()->GetPinnedPageCount(); }), 3u);
    EXPECT_EQ(ReadBack({0, 3}), DataOfRun(0, 3, "v2 "));
}

TEST_F(UpdateRequestTest, WithoutAPinnedReservationTheWriteGoesOnUnpinnedAndCountsTheFailure)
{
    OpenSwitchableCache()->noPinnedPages = true;
    BlockVector blocks = Blocks(0, 3, "v1 ");
    const UpdateOutcome outcome = Write(blocks, false, true);
    EXPECT_FALSE(outcome.pinned);
    EXPECT_EQ(outcome.values[0], 3u);
    EXPECT_EQ(outcome.values[2], 0u);
    EXPECT_EQ(outcome.values[3], 3u);
    EXPECT_EQ(host.Run([this] { return Cache().GetPageMap()->GetPinnedPages(liveFile); }), 0u);
}

TEST_F(UpdateRequestTest, WritingAllPagesAtOnceKeepsTheFailedOneAndSavesTheOthers)
{
    FailingPageStore* store = OpenCacheFailingWrite(0);
    BlockVector first = Blocks(0, 3, "v1 ");
    Write(first);
    store->writes = 0;
    store->failingWrite = 2;
    BlockVector second = Blocks(0, 3, "v2 ");
    const auto lists = host.Run([&] {
        UpdateParams params;
        params.objectId = file;
        params.blocks = second.data();
        params.blockCount = second.size();
        UpdateRequest request(&Cache(), params);
        PageDescriptors pages = Cache().GetPageMap()->GetPages(liveFile, {0, 3});
        PageDescriptors saved;
        PageDescriptors newPages;
        bool failed = false;
        try
        {
            request.AwaitStoreBlocks(&pages, &saved, &newPages, SavePolicy::AllAtOnce);
        }
        catch (const IoException&)
        {
            failed = true;
        }
        std::vector<std::uint32_t> left;
        std::vector<std::uint32_t> written;
        for (const PageDescriptor& page : pages)
        {
            left.push_back(page.blockId);
        }
        for (const PageDescriptor& page : saved)
        {
            written.push_back(page.blockId);
        }
        EXPECT_EQ(request.GetBlocksWritten(), 2u);
        return std::make_tuple(failed, left, written);
    });
    EXPECT_EQ(lists, std::make_tuple(true, std::vector<std::uint32_t>{1},
                                     std::vector<std::uint32_t>{0, 2}));
}

// Pages whose numbers follow each other go as one write, whatever mix of new pages and fresh
// pages for dirty blocks the write has; the data reads back whole.
TEST_F(UpdateRequestTest, ConsecutivePagesGoAsOneWrite)
{
    RunPageStore* store = OpenCacheOverPageStore<RunPageStore>();
    BlockVector first = Blocks(0, 4, "v1 ");
    Write(first);
    EXPECT_EQ(store->runs, std::vector<std::size_t>{4});
    // A page of another file between them: the rewrite's fresh pages and its new ones are apart.
    BlockVector other = Blocks(0, 1, "other ");
    host.Run([&] {
        UpdateParams params;
        params.objectId = FileId(1, 10);
        params.blocks = other.data();
        params.blockCount = other.size();
        UpdateRequest(&Cache(), params).AwaitExecute();
    });
    store->runs.clear();
    BlockVector second = Blocks(0, 6, "v2 ");
    EXPECT_EQ(Write(second).values[0], 6u);
    std::vector<std::uint64_t> pageIds;
    for (const PageState& page : Pages({0, 6}))
    {
        pageIds.push_back(page.pageId);
    }
    EXPECT_EQ(store->runs, RunsOf(pageIds));
    EXPECT_GT(store->runs.size(), 1u);
    EXPECT_EQ(ReadBack({0, 6}), DataOfRun(0, 6, "v2 "));
}

// A write's mapping reaches the bookkeeping database with the records of its written pages, in
// one commit, whether it maps new pages or moves dirty blocks to fresh ones. A write that takes
// a page from another block commits that move before its data lands in the page.
TEST_F(UpdateRequestTest, AWriteCommitsItsBookkeepingOnceUnlessItTookAnotherBlocksPage)
{
    BookkeepingWatchingPageStore* store = nullptr;
    OpenCache([&](CacheParams&& params) {
        auto watching = std::make_shared<BookkeepingWatchingPageStore>(params.pageStore);
        watching->keyStore = std::dynamic_pointer_cast<TransactionKeyStore>(params.keyStore);
        store = watching.get();
        params.pageStore = watching;
        return std::make_shared<BlockStore::Cache>(std::move(params));
    });
    ASSERT_NE(store->keyStore, nullptr);
    const auto commits = [&] { return store->keyStore->GetKeyStoreStats().commits; };

    for (const char* version : {"v1 ", "v2 "})
    {
        SCOPED_TRACE(version);
        const std::uint64_t before = commits();
        store->heldAtWrite.clear();
        store->commitsAtWrite.clear();
        BlockVector blocks = Blocks(0, 3, version);
        Write(blocks);
        EXPECT_EQ(commits(), before + 1);
        EXPECT_EQ(store->heldAtWrite, std::vector<bool>(3, true));
        EXPECT_EQ(store->commitsAtWrite, std::vector<std::uint64_t>(3, before));
        EXPECT_FALSE(store->keyStore->HasHeldWrites());
        EXPECT_EQ(ReadBack({0, 3}), DataOfRun(0, 3, version));
    }

    // Clean pages of another file, read from below, fill every page the write could get free.
    const FileId other(1, 10);
    const ExtendedObjectId otherFile(other);
    const std::uint64_t free = host.Run([&] { return Cache().GetAllocator()->GetFreePageCount(); });
    SeedBelow(otherFile, 0, static_cast<std::int32_t>(free));
    for (std::uint32_t first = 0; first < free; first += 4)
    {
        host.Run([&] {
            RetrieveParams params;
            params.id = otherFile;
            params.blocks = {first,
                             static_cast<std::uint32_t>(std::min<std::uint64_t>(first + 4, free))};
            RetrieveRequest(&Cache(), params).AwaitExecute();
        });
    }
    const std::uint64_t evicted =
        host.Run([&] { return Cache().GetAllocator()->GetEvictedPageCount(); });
    const std::uint64_t before = commits();
    store->heldAtWrite.clear();
    store->commitsAtWrite.clear();
    BlockVector taking = Blocks(5, 6, "v3 ");
    Write(taking);
    ASSERT_GT(host.Run([&] { return Cache().GetAllocator()->GetEvictedPageCount(); }), evicted);
    EXPECT_EQ(store->heldAtWrite, std::vector<bool>{false});
    EXPECT_EQ(store->commitsAtWrite, std::vector<std::uint64_t>{before + 1});
    EXPECT_EQ(commits(), before + 2);
    EXPECT_EQ(ReadBack({5, 6}), DataOfRun(5, 6, "v3 "));
}

// A run's failed write does not say which of its pages landed: they are written again one at a
// time, and what is recorded is what the same failure records when every page goes alone.
TEST_F(UpdateRequestTest, AFailedRunIsWrittenAgainPageByPage)
{
    struct Case
    {
        int failingSave;
        std::size_t recorded;
    };
    for (const Case c : {Case{0, 5}, Case{1, 0}, Case{3, 2}})
    {
        SCOPED_TRACE(::testing::Message() << "failing save " << c.failingSave);
        RunPageStore* store = OpenCacheOverPageStore<RunPageStore>();
        store->failRuns = true;
        store->failingSave = c.failingSave;
        BlockVector blocks = Blocks(0, 5, "v1 ");
        if (c.failingSave == 0)
        {
            EXPECT_EQ(Write(blocks).values[0], 5u);
        }
        else
        {
            EXPECT_THROW(Write(blocks), IoException);
        }
        EXPECT_EQ(store->runs, std::vector<std::size_t>{5});
        const std::vector<PageState> pages = Pages({0, 5});
        ASSERT_EQ(pages.size(), c.recorded);
        for (std::size_t i = 0; i < pages.size(); ++i)
        {
            EXPECT_EQ(pages[i].blockId, i);
            EXPECT_TRUE(pages[i].dirty);
        }
        const auto recorded = static_cast<std::int32_t>(c.recorded);
        EXPECT_EQ(ReadBack({0, static_cast<std::uint32_t>(recorded)}),
                  DataOfRun(0, recorded, "v1 "));
    }
}

} // namespace UpdateRequestTestLocal
