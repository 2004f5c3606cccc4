/*
 * Checks how the data cache hands pages back when it is dropped, reclaimed step by step or pruned.
 * AddPages fills the cache along the path a write takes: reserve, add the pages in a transaction,
 * lock those that must stay, commit, and return the rest of the reservation. The tests then
 * compare the blocks still mapped, the page counts and the calls the host recorded. They make
 * their cache calls inside host.Run.
 */
#include "Actors/Semaphore.h"
#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheAllocatorBase.h"
#include "BlockStore/Cache/CacheMapperBase.h"
#include "BlockStore/Cache/TransactionScope.h"
#include "Common/LogCapture.h"
#include "Support/BlockStore/CacheTestHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

using namespace BlockStore;
using namespace BlockStoreTest;

namespace CacheTrimTestLocal {

const ExtendedObjectId file(FileId(1, 5));

class CacheTrimTest : public ::testing::Test
{
protected:
    CacheTrimTest() { host.CreateOpenInMemoryCache(64, 40); }

    Cache& cache() { return host.GetCache(); }

    // Clean, evictable pages for blocks [0, count), except the dirty and the pinned ones, which
    // stay locked. Pages are taken from the pools as a write takes them and evictable ones are
    // given back as the write-back gives them back. Runs on the host.
    PageDescriptors AddPages(std::uint32_t count, std::set<std::uint32_t> dirty = {},
                             std::set<std::uint32_t> pinned = {})
    {
        const BlockInterval blocks{0, count};
        EXPECT_EQ(cache().AwaitReserveWritePages(blocks), count);
        // Declared before the scope and so destroyed after it: the guard is still alive when the
        // transaction ends.
        PagesInUseGuard guard(&cache().GetPagesInUse());
        PageDescriptors existing;
        TransactionScope scope(cache().GetTransactionContext());
        PageDescriptors added = cache().AddMissingPages(file, &existing, blocks, &guard);
        PageDescriptors locked;
        PageDescriptors dirtied;
        PageDescriptors pins;
        for (PageDescriptor& page : added)
        {
            page.storedBytes = 10;
            if (dirty.count(page.blockId) != 0)
            {
                // Set before the copy into `dirtied`, so that MarkPagesDirty and the returned
                // descriptors carry the same time.
                page.modTime = cache().GetPageMap()->NextModTime();
                dirtied.push_back(page);
            }
            if (pinned.count(page.blockId) != 0)
            {
                pins.push_back(page);
            }
            // One combined condition, so a page both dirty and pinned is locked once; a double
            // entry would make the release below too small.
            if (dirty.count(page.blockId) != 0 || pinned.count(page.blockId) != 0)
            {
                locked.push_back(page);
            }
        }
        cache().GetPageMap()->UpdateStoredSize(file, added);
        cache().GetAllocator()->Lock(locked);
        cache().GetPageMap()->MarkPagesDirty(dirtied);
        cache().GetPageMap()->PinPages(pins);
        scope.Commit();
        // Locked pages keep their share of the reservation: AddPages(6, {1}, {4}) reserves 6,
        // locks 2 and gives back 4.
        cache().ReleasePages(count - locked.size());
        return added;
    }

    std::vector<std::uint32_t> Mapped()
    {
        std::vector<std::uint32_t> blocks;
        for (const PageDescriptor& page :
             cache().GetPageMap()->GetPages(file, WholeObjectBlockInterval))
        {
            blocks.push_back(page.blockId);
        }
        return blocks;
    }

    CacheTestHost host;
};

TEST_F(CacheTrimTest, DropRemovesOnlyCleanUnpinnedPagesAndKeepsThePageFile)
{
    LogCapture capture("DataCache", LogLevel::Debug);
    host.Run([&] {
        // Of blocks 0 to 5, block 1 is dirty and block 4 is pinned, so the drop takes 0, 2, 3 and
        // 5: the 4 pages of the log line.
        AddPages(6, {1}, {4});
        const std::uint64_t available = cache().GetAvailablePool()->GetAvailable();
        cache().DropCache();
        EXPECT_EQ(Mapped(), (std::vector<std::uint32_t>{1, 4}));
        EXPECT_EQ(cache().GetPageCount(), 40u);
        // Evictable pages counted as available already.
        EXPECT_EQ(cache().GetAvailablePool()->GetAvailable(), available);
        cache().DropCache();
        EXPECT_EQ(Mapped(), (std::vector<std::uint32_t>{1, 4}));
    });
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Dropping cache..."));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Reclaimed evictable pages = 4"));
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Cache dropped."));
}

TEST_F(CacheTrimTest, BusyPageStopsTheReclaimAndItsReleaseResumesThePass)
{
    host.Run([&] {
        const PageDescriptors pages = AddPages(10);
        const std::uint64_t busy = pages[7].pageId;
        cache().GetPagesInUse().Set(busy, true);

        // The reclaim takes blocks 9 and 8, is refused at 7 and stops there with 2 of the 8 pages
        // asked for, even though 0 to 6 are evictable. The refused page becomes the watermark, and
        // no notification goes out while the pass is unfinished.
        EXPECT_EQ(cache().TryReclaimPages(8), 2u);
        EXPECT_EQ(Mapped(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
        EXPECT_EQ(CacheTestAccess::GetReclaimWatermark(cache()), busy);
        EXPECT_TRUE(host.host->unpinnedNotifications.empty());

        // The busy page coming free clears the watermark and asks for a resize.
        cache().GetPagesInUse().Erase(busy);
        EXPECT_EQ(host.host->resizeRequests, (std::vector<std::uint64_t>{0}));
        EXPECT_EQ(CacheTestAccess::GetReclaimWatermark(cache()), PageDescriptor::noPage);

        // A step that meets no refusal ends the pass.
        EXPECT_EQ(cache().TryReclaimPages(2), 2u);
        EXPECT_EQ(host.host->unpinnedNotifications, (std::vector<bool>{false}));
    });
}

// 64 KiB pages: a prune keeps 200 MiB of pages and one more.
TEST(CacheTrimPruneTest, EmptyCacheOf64KiBPagesPrunesTo3201Pages)
{
    CacheTestHost host;
    host.CreateOpenInMemoryCache(64 * 1024, 4000);
    // 200 MiB / 64 KiB is 3200, and one more makes 3201, so 4000 - 3201 = 799 pages go.
    const PruneResult result = host.Run([&] { return host.GetCache().PruneCache(); });
    EXPECT_EQ(result.reclaimedPages, 799u);
    EXPECT_EQ(result.pageCount, 3201u);
    EXPECT_EQ(result.pageSize, 64u * 1024);
    host.Run([&] {
        Cache& cache = host.GetCache();
        // The target, the read reserve and the settings must follow the new size; 320 is a tenth
        // of 3201, rounded down.
        EXPECT_EQ(cache.GetTotalTarget(), 3201u);
        EXPECT_EQ(cache.GetReadReserveTarget(), 320u);
        EXPECT_EQ(cache.GetSettings().pageCount, 3201u);
    });
}

} // namespace CacheTrimTestLocal
