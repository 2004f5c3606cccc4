/*
 * Exercises the ways pages leave the cache or lose their protection: invalidation, removal,
 * discarding, eviction and unpinning. Each test adds pages to an in-memory cache, triggers one of
 * these and compares the page map, the pool of available pages, the counters and the upload states
 * with what they were before. A wrapper around the cache's transaction can refuse a commit, which
 * shows that memory state outside the transaction changes only once the commit has succeeded. Work
 * on the cache runs as scripts on the test host, and the last test uses two such scripts to
 * interleave with a long unpin run.
 */
#include "Actors/Semaphore.h"
#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheAllocatorBase.h"
#include "BlockStore/Cache/CacheMapperBase.h"
#include "BlockStore/Cache/CacheTransaction.h"
#include "BlockStore/Cache/TransactionScope.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Support/BlockStore/CacheTestHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace BlockStore;
using namespace BlockStoreTest;

namespace CacheRemovalTestLocal {

// The cache's transaction, counting commits and failing the next commit when asked; the failed
// commit leaves the transaction running, so the scope's rollback restores everything.
class FailingTransaction final : public CacheTransactionBase
{
public:
    explicit FailingTransaction(std::shared_ptr<CacheTransactionBase> inner)
        : inner(std::move(inner))
    {}
    void Begin() override { inner->Begin(); }
    void Commit() override
    {
        if (failNextCommit)
        {
            // Cleared before the throw, so just one commit is refused and a retry in the same test
            // goes through.
            failNextCommit = false;
            THROW_EXCEPTION(IoException("commit refused"));
        }
        inner->Commit();
        // Reached only if the inner commit returned normally, so refused or failed commits are not
        // counted.
        ++commits;
    }
    void Rollback() override { inner->Rollback(); }

    std::shared_ptr<CacheTransactionBase> inner;
    bool failNextCommit = false;
    int commits = 0;
};

// Small enough to work out by hand: 40 pages of 64 bytes make a cache of 2560 bytes, and the tests
// below use at most six pages at once.
constexpr std::uint64_t pageSize = 64;
constexpr std::uint64_t pageCount = 40;

const FileId file(1, 7);
// Without a snapshot number the id names the live object; ExtendedObjectId(file, 3) names the
// pages of snapshot 3 of the same file, which are mapped separately.
const ExtendedObjectId liveFile(file);

class CacheRemovalTest : public ::testing::Test
{
protected:
    // Builds the cache on the host with the failing transaction in place. The transaction has to
    // be swapped in before the parameters are moved into the cache, and the components are opened
    // last, with settings of the same size as the parameters.
    CacheRemovalTest()
    {
        host.Run([this] {
            CacheParams params = MakeInMemoryCacheParams(pageSize, pageCount);
            auto failing = std::make_shared<FailingTransaction>(params.transaction);
            // The cache receives shared ownership through its parameters; the fixture keeps only
            // this raw pointer, which is good for as long as something else holds the transaction.
            transaction = failing.get();
            params.transaction = failing;
            host.host->cache = std::make_shared<Cache>(std::move(params));
            host.host->configuredSize = pageSize * pageCount;
            CacheSettings settings(pageSize, true);
            settings.SetSize(pageSize * pageCount);
            CacheTestAccess::OpenComponents(*host.host->cache, settings,
                                            host.host->GetCollaborators());
        });
    }

    Cache& cache() { return host.GetCache(); }

    // Writes pages for the blocks of `blocks` as a write would: reserves them, adds and locks
    // them, marks the `dirty` blocks dirty and pins them when asked. Runs on the host.
    void AddPages(const ExtendedObjectId& id, BlockInterval blocks, std::set<std::uint32_t> dirty,
                  bool pin = false, bool lock = true)
    {
        // The fatal checks return from this helper only, not from the test that called it.
        // Reserving comes first, since the pages added below draw on the reservation.
        ASSERT_EQ(cache().AwaitReserveWritePages(blocks), blocks.Size());
        PagesInUseGuard guard(&cache().GetPagesInUse());
        PageDescriptors existing;
        // Everything from adding to pinning happens in one transaction. Leaving early through a
        // failed check skips the commit at the end, and the scope then rolls the work back.
        TransactionScope scope(cache().GetTransactionContext());
        PageDescriptors added = cache().AddMissingPages(id, &existing, blocks, &guard);
        // All blocks have to be new: a block that is already mapped would make the added list
        // shorter than the interval. Tests that reuse a range must therefore remove its pages
        // first.
        ASSERT_EQ(added.size(), blocks.Size());
        PageDescriptors dirtied;
        // Taken by reference, so the size set here reaches the calls below. The dirty list gets
        // copies, which is why size and modification time are filled in before the push.
        for (PageDescriptor& page : added)
        {
            page.storedBytes = 10;
            if (dirty.count(page.blockId) != 0)
            {
                page.modTime = cache().GetPageMap()->NextModTime();
                dirtied.push_back(page);
            }
        }
        // Written pages stay locked (not evictable) until they are clean and unpinned.
        if (lock)
        {
            cache().GetAllocator()->Lock(added);
        }
        cache().GetPageMap()->UpdateStoredSize(id, added);
        cache().GetPageMap()->MarkPagesDirty(dirtied);
        if (pin)
        {
            cache().GetPageMap()->PinPages(added);
        }
        scope.Commit();
    }

    // Lists the mapped blocks of one object or snapshot across its whole range, in the order in
    // which the page map returns them.
    std::vector<std::uint32_t> MappedBlocks(const ExtendedObjectId& id)
    {
        std::vector<std::uint32_t> blocks;
        for (const PageDescriptor& page :
             cache().GetPageMap()->GetPages(id, WholeObjectBlockInterval))
        {
            blocks.push_back(page.blockId);
        }
        return blocks;
    }

    // The number of pages that writers can still reserve. Locked pages are missing from it until
    // they are removed or become evictable, so the tests use it to detect a lost or doubly
    // released unit.
    std::uint64_t Available() { return cache().GetAvailablePool()->GetAvailable(); }

    const CachePerformance& Counters() { return CacheTestAccess::GetCounters(cache()); }

    CacheTestHost host;
    FailingTransaction* transaction = nullptr;
};

TEST_F(CacheRemovalTest, InvalidationKeepsOrRemovesDirtyPagesAndFreesWhatItRemoves)
{
    struct Case
    {
        Cache::InvalidationStrategy strategy;
        std::vector<std::uint32_t> left;
    };
    // Both strategies run against the same cache one after the other, so each round has to clean
    // up after itself and compare counters with a value read at its start.
    for (const Case& c : {Case{Cache::InvalidationStrategy::KeepDirtyPages, {1}},
                          Case{Cache::InvalidationStrategy::RemoveAllPages, {}}})
    {
        SCOPED_TRACE(static_cast<int>(c.strategy));
        host.Run([&] {
            const std::uint64_t before = Available();
            AddPages(liveFile, {0, 3}, {1});
            AddPages(ExtendedObjectId(file, 3), {0, 3}, {});
            const std::uint64_t invalidated = Counters().invalidatedRanges;

            // Invalidation is given the plain file and affects its live pages only. Of blocks 0 to
            // 2, just block 1 is dirty, so KeepDirtyPages leaves that one.
            cache().InvalidateRange(file, {0, 3}, c.strategy);

            EXPECT_EQ(MappedBlocks(liveFile), c.left);
            // The snapshot's pages are another object's.
            EXPECT_EQ(MappedBlocks(ExtendedObjectId(file, 3)).size(), 3u);
            // Six units were taken. The snapshot still holds 3, and the live object holds what is
            // left: before - 4 when the dirty page is kept, before - 3 when it is not.
            EXPECT_EQ(Available(), before - 3 - c.left.size());
            // The counter goes up once per call and not once per page.
            EXPECT_EQ(Counters().invalidatedRanges, invalidated + 1);

            // Removes the rest, including the dirty page that the first strategy kept, so the pool
            // is back at its starting level for the next round.
            cache().RemovePages(liveFile, {0, 3});
            cache().RemovePages(ExtendedObjectId(file, 3), {0, 3});
            EXPECT_EQ(Available(), before);
        });
    }
}

TEST_F(CacheRemovalTest, EmptyInvalidationDoesNothing)
{
    // Captures at debug level, since the absence of the message proves something only if that
    // level is recorded.
    LogCapture capture("DataCache", LogLevel::Debug);
    host.Run([&] {
        AddPages(liveFile, {0, 2}, {});
        // The end of an interval is exclusive, so {1, 1} contains no block. Even the strategy that
        // removes everything must then leave both pages and the counter alone.
        cache().InvalidateRange(file, {1, 1}, Cache::InvalidationStrategy::RemoveAllPages);
        EXPECT_EQ(MappedBlocks(liveFile).size(), 2u);
        EXPECT_EQ(Counters().invalidatedRanges, 0u);
    });
    EXPECT_FALSE(capture.Contains(LogLevel::Debug, "Cache invalidated"));
}

TEST_F(CacheRemovalTest, RemovedPagesWithRunningUploadsAreMarkedRemovedAndPinnedOnesCounted)
{
    host.Run([&] {
        AddPages(liveFile, {0, 4}, {0, 1, 2, 3}, true);
        const PageDescriptors pages = cache().GetPageMap()->GetPages(liveFile, {0, 4});
        auto& flushing = cache().GetFlushingPages();
        // Three pages get different upload states and the fourth none. Sent and KeepDirty must
        // turn into Removed, which tells the running upload that its page is gone, while Idle has
        // no upload to inform and stays.
        flushing.Set(pages[0].pageId, Cache::FlushingState::Sent);
        flushing.Set(pages[1].pageId, Cache::FlushingState::KeepDirty);
        flushing.Set(pages[2].pageId, Cache::FlushingState::Idle);

        cache().InvalidateRange(file, {0, 4}, Cache::InvalidationStrategy::RemoveAllPages);

        EXPECT_EQ(flushing.Get(pages[0].pageId), Cache::FlushingState::Removed);
        EXPECT_EQ(flushing.Get(pages[1].pageId), Cache::FlushingState::Removed);
        EXPECT_EQ(flushing.Get(pages[2].pageId), Cache::FlushingState::Idle);
        // A page without an upload gains no entry.
        EXPECT_FALSE(flushing.Contains(pages[3].pageId));
        // All four pages were pinned, and each counts as unpinned on removal, whatever its upload
        // state.
        EXPECT_EQ(Counters().totalUnpins, 4u);
    });
}

TEST_F(CacheRemovalTest, FailedRemovalCommitReleasesNoPoolUnitAndKeepsThePages)
{
    LogCapture capture("", LogLevel::Error);
    host.Run([&] {
        AddPages(liveFile, {0, 3}, {});
        const PageDescriptors pages = cache().GetPageMap()->GetPages(liveFile, {0, 3});
        // Gives the first page a running upload, so the test can see that a failed removal does
        // not mark it as removed.
        cache().GetFlushingPages().Set(pages[0].pageId, Cache::FlushingState::Sent);
        const std::uint64_t before = Available();
        const std::uint64_t freeBefore = cache().GetAllocator()->GetFreePageCount();

        // Set after AddPages, whose own commit would otherwise be the one refused.
        transaction->failNextCommit = true;
        EXPECT_THROW(
            cache().InvalidateRange(file, {0, 3}, Cache::InvalidationStrategy::RemoveAllPages),
            IoException);

        // Pool, free pages, mapping, upload state and counter must all be unchanged. If pool units
        // were released before the commit, the pages would still be mapped while writers could
        // reserve their space a second time.
        EXPECT_EQ(Available(), before);
        EXPECT_EQ(cache().GetAllocator()->GetFreePageCount(), freeBefore);
        EXPECT_EQ(MappedBlocks(liveFile).size(), 3u);
        EXPECT_EQ(cache().GetFlushingPages().Get(pages[0].pageId), Cache::FlushingState::Sent);
        EXPECT_EQ(Counters().invalidatedRanges, 0u);
        // The range locks were released: the next invalidation goes through.
        cache().InvalidateRange(file, {0, 3}, Cache::InvalidationStrategy::RemoveAllPages);
        EXPECT_EQ(MappedBlocks(liveFile).size(), 0u);
    });
    // The failure is logged before it reaches the caller.
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "commit refused"));
}

TEST_F(CacheRemovalTest, DiscardPageRemovesOnlyThatBlock)
{
    LogCapture capture("DataCache", LogLevel::Warning);
    host.Run([&] {
        AddPages(liveFile, {0, 3}, {1});
        // The interval {1, 2} holds block 1 alone, and at(0) throws if that block is not mapped,
        // so the test cannot go on with an empty descriptor.
        const PageDescriptor page = cache().GetPageMap()->GetPages(liveFile, {1, 2}).at(0);
        // The block is dirty and is removed all the same; its clean neighbours 0 and 2 stay
        // mapped.
        cache().DiscardPage(page);
        EXPECT_EQ(MappedBlocks(liveFile), (std::vector<std::uint32_t>{0, 2}));
    });
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Discarding page Page(objectId="));
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Page was discarded: Page(objectId="));
}

TEST_F(CacheRemovalTest, PagesFreedAboveTheReclaimWatermarkAskForOneResize)
{
    host.Run([&] {
        AddPages(liveFile, {0, 4}, {0, 1, 2, 3});
        const PageDescriptors pages = cache().GetPageMap()->GetPages(liveFile, {0, 4});
        // Takes the id of the third page as the limit. The test relies on page ids rising with the
        // blocks, so that the first two pages lie below it and the last two at or above it.
        const std::uint64_t watermark = pages[2].pageId;
        CacheTestAccess::SetReclaimWatermark(cache(), watermark);

        // A page below the watermark leaving the in-use table changes nothing.
        cache().GetPagesInUse().Set(pages[0].pageId, true);
        cache().GetPagesInUse().Erase(pages[0].pageId);
        EXPECT_TRUE(host.host->resizeRequests.empty());

        // Removing the dirty pages at and above it asks once, with no delay.
        cache().RemovePages(liveFile, {2, 4});
        // Two pages above the limit are freed, yet there is a single request; its value 0 is the
        // delay.
        EXPECT_EQ(host.host->resizeRequests, (std::vector<std::uint64_t>{0}));
        // The limit is reset together with the request, so pages released later, such as the one
        // below, do not ask again.
        EXPECT_EQ(CacheTestAccess::GetReclaimWatermark(cache()), PageDescriptor::noPage);

        cache().GetPagesInUse().Set(pages[1].pageId, true);
        cache().GetPagesInUse().Erase(pages[1].pageId);
        EXPECT_EQ(host.host->resizeRequests.size(), 1u);
    });
}

TEST_F(CacheRemovalTest, EvictionSparesPagesInUseAndUnmapsTheBlockOfAnEvictedPage)
{
    host.Run([&] {
        // Neither pinned nor locked, so both pages are open to eviction from the start.
        AddPages(liveFile, {0, 2}, {}, false, false);
        const PageDescriptors pages = cache().GetPageMap()->GetPages(liveFile, {0, 2});
        cache().GetPagesInUse().Set(pages[0].pageId, true);
        // IsEvictable does more than answer: when it says yes, it also removes the page's block
        // from the map. It therefore needs a transaction, and the change holds only after the
        // commit.
        TransactionScope scope(cache().GetTransactionContext());
        EXPECT_FALSE(cache().IsEvictable(pages[0].pageId));
        EXPECT_TRUE(cache().IsEvictable(pages[1].pageId));
        // A page without a block is simply taken.
        EXPECT_TRUE(cache().IsEvictable(pages[1].pageId + 100));
        scope.Commit();
        // Block 0 survives because its page was in use when asked about, and block 1 lost its
        // mapping through the positive answer.
        EXPECT_EQ(MappedBlocks(liveFile), (std::vector<std::uint32_t>{0}));
    });
}

TEST_F(CacheRemovalTest, UnpinMakesCleanPagesEvictableAndCountsDirtyOnes)
{
    LogCapture capture("DataCache", LogLevel::Debug);
    host.Run([&] {
        // Three pinned pages, of which only block 2 is dirty.
        AddPages(liveFile, {0, 3}, {2}, true);
        const std::uint64_t before = Available();

        cache().Unpin(file);

        // The two clean pages return to the pool. The dirty one loses its pin as well, but has to
        // stay locked until its data is uploaded, so it adds no unit and is not evictable, though
        // it does count among the 3 unpins.
        EXPECT_EQ(Available(), before + 2);
        EXPECT_EQ(cache().GetPinnedPages(liveFile), 0u);
        EXPECT_EQ(Counters().totalUnpins, 3u);
        EXPECT_EQ(cache().GetAllocator()->GetEvictablePageCount(), 2u);
    });
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "with 3 pinned pages, of which 1 were dirty."));
}

TEST_F(CacheRemovalTest, FailedUnpinCommitReleasesNothing)
{
    host.Run([&] {
        AddPages(liveFile, {0, 3}, {}, true);
        const std::uint64_t before = Available();
        // Refuses the unpin's commit. The pins then have to remain, and no page may become
        // available or evictable.
        transaction->failNextCommit = true;
        EXPECT_THROW(cache().Unpin(file), IoException);
        EXPECT_EQ(Available(), before);
        EXPECT_EQ(cache().GetPinnedPages(liveFile), 3u);
        EXPECT_EQ(cache().GetAllocator()->GetEvictablePageCount(), 0u);
        cache().Unpin(file);
        // The repeated call succeeds and releases all three units, since every page is clean. It
        // also shows that the failed attempt left nothing half done.
        EXPECT_EQ(Available(), before + 3);
    });
}

TEST_F(CacheRemovalTest, UnpinAllWithNothingPinnedRunsOneEmptyBatch)
{
    LogCapture capture("DataCache", LogLevel::Debug);
    host.Run([&] {
        AddPages(liveFile, {0, 2}, {});
        // Read after AddPages, which commits once itself, so the difference below belongs to
        // UnpinAll alone.
        const int commits = transaction->commits;
        cache().UnpinAll();
        // Even with nothing to unpin, one transaction is committed, and the running flag is
        // cleared again at the end.
        EXPECT_EQ(transaction->commits, commits + 1);
        EXPECT_FALSE(cache().IsUnpinAllRunning());
    });
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Unpinning all 0 pages ..."));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "All pages unpinned."));
}

// Many pinned pages: batches of 10000 in transactions of their own, with the actor's other
// messages running between them.
class CacheUnpinAllTest : public ::testing::Test
{
protected:
    // Gives two full batches of 10000 and a last one of 5000, so the run has to yield at least
    // once while pages are still pinned.
    static constexpr std::uint64_t pages = 25000;

    CacheUnpinAllTest() { host.CreateOpenInMemoryCache(16, 2 * pages); }

    CacheTestHost host;
};

TEST_F(CacheUnpinAllTest, UnpinsInBatchesYieldingBetweenThemAndRefusesASecondRun)
{
    host.Run([&] {
        Cache& cache = host.GetCache();
        const BlockInterval blocks{0, static_cast<std::uint32_t>(pages)};
        ASSERT_EQ(cache.AwaitReserveWritePages(blocks), pages);
        PagesInUseGuard guard(&cache.GetPagesInUse());
        PageDescriptors existing;
        TransactionScope scope(cache.GetTransactionContext());
        PageDescriptors added = cache.AddMissingPages(liveFile, &existing, blocks, &guard);
        // Locks the pages before pinning them, as a write does, all within one transaction.
        cache.GetAllocator()->Lock(added);
        cache.GetPageMap()->PinPages(added);
        scope.Commit();
    });
    // Both scripts run on the same actor, so they take turns and can share this list without a
    // lock.
    std::vector<std::string> order;
    std::uint64_t pinnedDuringRun = 0;
    auto first = ActorsTest::SendScript(host.actor, [&] {
        host.GetCache().UnpinAll();
        order.push_back("unpinned all");
    });
    // Gets its turn when the first run yields after a batch. It records its entry and the pin
    // count before calling UnpinAll, because that call throws and nothing after it would run.
    auto second = ActorsTest::SendScript(host.actor, [&] {
        order.push_back("second");
        pinnedDuringRun = host.GetCache().GetPageMap()->GetPinnedPageCount();
        EXPECT_TRUE(host.GetCache().IsUnpinAllRunning());
        host.GetCache().UnpinAll();
    });
    host.Run([] {});
    // Waits for the first run to end and would rethrow an error from it, so the checks below see a
    // finished run.
    first.get();
    try
    {
        second.get();
        ADD_FAILURE() << "a second UnpinAll ran";
    }
    catch (const InvalidStateException& error)
    {
        // Looks for a part of the message only, so other text around it does not matter.
        EXPECT_NE(std::string(error.what()).find("What: UnpinAll is already running"),
                  std::string::npos);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"second", "unpinned all"}));
    // The second caller ran right after the first batch of 10000, which was committed.
    EXPECT_EQ(pinnedDuringRun, pages - 10000);
    host.Run([&] {
        EXPECT_EQ(host.GetCache().GetPageMap()->GetPinnedPageCount(), 0u);
        // Equals the number of pages exactly, so the refused second call unpinned nothing and no
        // page was counted twice.
        EXPECT_EQ(CacheTestAccess::GetCounters(host.GetCache()).totalUnpins, pages);
        EXPECT_FALSE(host.GetCache().IsUnpinAllRunning());
    });
}

} // namespace CacheRemovalTestLocal
