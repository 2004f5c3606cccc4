/*
 * Checks how the cache allocator hands out, locks, frees and evicts pages, and that its counts
 * agree with the records it stores. Allocator and LRU eviction share one key store and one
 * transaction, so a rollback has to restore both together. The tests set the size of the page file
 * and the answer of the resize helper through small fakes, and read the free and sequence records
 * straight from the store to compare them with what the allocator reports. Opening comes before
 * use, and closing decides whether the next open can trust the records or needs a recovery. The
 * last test runs random steps against a plain model of the page states.
 */
#include "BlockStore/Cache/CacheAllocator.h"

#include "BlockStore/Cache/AllocatorRecords.h"
#include "BlockStore/Cache/BookkeepingStore.h"
#include "BlockStore/Cache/CacheRecords.h"
#include "BlockStore/Cache/EvictionRecords.h"
#include "BlockStore/Cache/Interfaces/CacheResizeHelper.h"
#include "BlockStore/Cache/LRUPageEviction.h"
#include "BlockStore/Cache/TransactionScope.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace CacheAllocatorTestLocal {

using namespace BlockStore;
using Pages = std::vector<std::uint64_t>;

// The size of the page file as the allocator sees it. Tests change `pages` to let the file grow or
// shrink under an allocator or between two openings.
class FixedPageCount final : public CachePageCountProvider
{
public:
    std::uint64_t GetPageCount() override { return pages; }
    std::uint64_t pages = 20;
};

// Answers CanExpand as told and records what it was asked.
class RecordingResizeHelper final : public CacheResizeHelper
{
public:
    void ScheduleResize(std::uint64_t delay) override { scheduled.push_back(delay); }
    void NotifyUnpinned(bool) override {}
    bool CanExpand(std::uint64_t initialized, std::uint64_t filePages,
                   std::uint64_t* newPageCount) override
    {
        // The pointer is recorded but not written through, so a test can check that the allocator
        // passes null.
        asked.emplace_back(initialized, filePages, newPageCount);
        return expand;
    }
    std::uint64_t GetConfiguredSize() override { return 0; }
    bool GetDiskSpace(std::uint64_t*, std::uint64_t*) override { return false; }

    bool expand = false;
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t*>> asked;
    std::vector<std::uint64_t> scheduled;
};

// Keeps the order and any duplicates of the ids, which the locking test relies on.
PageDescriptors Descriptors(const Pages& ids)
{
    PageDescriptors pages;
    for (const std::uint64_t id : ids)
    {
        pages.push_back(PageOnlyDescriptor(id));
    }
    return pages;
}

// Keeps the order in which pages were handed out, so a test can check where each page came from.
Pages IdsOf(const PageDescriptors& pages)
{
    Pages ids;
    for (const PageDescriptor& page : pages)
    {
        ids.push_back(page.pageId);
    }
    return ids;
}

class CacheAllocatorTest : public ::testing::Test
{
protected:
    CacheAllocatorTest() { allocator = MakeAllocator(); }

    // The result is not open yet. The version is the one the allocator supports, which can differ
    // from the one stored in the records.
    std::unique_ptr<CacheAllocator> MakeAllocator(CacheVersion version = 4)
    {
        // The eviction strategy gets the same store and transaction as the allocator, so one
        // commit or rollback covers the records of both.
        auto made = std::make_unique<CacheAllocator>(CacheAllocator::Params{
            version, std::make_unique<LRUEviction>(store, transaction), store, transaction});
        made->SetPageCountProvider(&pageCount);
        made->SetResizeHelper(&resizeHelper);
        return made;
    }

    // Closes and opens a fresh allocator over the same records.
    void Reopen()
    {
        allocator->Close();
        allocator = MakeAllocator();
        // False asks for no reset, so the existing records are read and the counts worked out from
        // them.
        allocator->Open(false);
    }

    // Reads the free records from the store rather than asking the allocator. The store iterates
    // in key order, so the ids come out ascending whatever the order of freeing.
    Pages FreePages()
    {
        Pages pages;
        for (auto iterator = store->GetIterator(AllocatorRecords::AllFreePages());
             iterator->IsValid(); iterator->MoveNext())
        {
            pages.push_back(AllocatorRecords::FreePageOf(ConstTuple(iterator->GetKey())));
        }
        return pages;
    }

    // A full cache of `pages` pages, every one in use and evictable, 0 least recently used.
    void Fill(std::uint64_t pages)
    {
        // Set before the pages are taken, so that New uses up the file exactly: no free or
        // never-used page is left and the next allocation has to evict.
        pageCount.pages = pages;
        allocator->Open(false);
        EXPECT_EQ(allocator->New(pages).size(), pages);
    }

    BookkeepingStore bookkeeping;
    std::shared_ptr<TransactionKeyStore> store = bookkeeping.store;
    std::shared_ptr<CacheTransaction> transaction = std::make_shared<CacheTransaction>(store);
    FixedPageCount pageCount;
    RecordingResizeHelper resizeHelper;
    // Declared last, so it is destroyed first, while the page count and the resize helper it was
    // given pointers to still exist.
    std::unique_ptr<CacheAllocator> allocator;
};

// Follows one cache of 20 pages through the three sources in their order of preference.
TEST_F(CacheAllocatorTest, HandsOutFreePagesThenNeverUsedOnesThenEvictedOnes)
{
    EXPECT_EQ(allocator->Open(false), 4u);
    EXPECT_EQ(IdsOf(allocator->New(10)), (Pages{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Delete returns how many of the freed pages were locked, here none.
    EXPECT_EQ(allocator->Delete(Descriptors({3, 7})), 0u);
    EXPECT_EQ(FreePages(), (Pages{3, 7}));

    // The two free pages go first, lowest id first; then page 10, the first one never used, which
    // raises the initialized count from 10 to 11.
    EXPECT_EQ(IdsOf(allocator->New(3)), (Pages{3, 7, 10}));
    EXPECT_EQ(allocator->GetInitializedPageCount(), 11u);
    EXPECT_TRUE(FreePages().empty());
    EXPECT_EQ(allocator->GetEvictablePageCount(), 11u);
    // Never-used pages count as free: 20 pages in the file less the 11 in use.
    EXPECT_EQ(allocator->GetFreePageCount(), 9u);

    // Nine never-used pages are left; the rest comes from the least recently used end, and
    // pages 0 and 1 become the most recently used.
    EXPECT_EQ(IdsOf(allocator->New(11)), (Pages{11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 1}));
    EXPECT_EQ(allocator->GetInitializedPageCount(), 20u);
    EXPECT_EQ(allocator->GetFreePageCount(), 0u);
    // Page 3 is skipped: it was freed and handed out again, which made it more recently used than
    // 4.
    EXPECT_EQ(IdsOf(allocator->New(2)), (Pages{2, 4}));

    EXPECT_TRUE(allocator->New(0).empty());
    // More pages than the file has are refused outright, whereas a request that merely cannot be
    // met at the moment returns fewer.
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { allocator->New(21); }),
              "Too many pages requested");
    EXPECT_TRUE(bookkeeping.terminations.empty());
}

TEST_F(CacheAllocatorTest, AsksTheResizeHelperBeforeTakingNeverUsedPages)
{
    allocator->Open(false);
    // The helper is asked here but answers no, so nothing is scheduled and the pages are handed
    // out as usual.
    allocator->New(2);
    EXPECT_TRUE(resizeHelper.scheduled.empty());
    resizeHelper.expand = true;
    // The helper now answers yes. A resize is scheduled with delay 0, and the page still comes
    // from the present file.
    allocator->New(1);
    allocator->Delete(Descriptors({0}));
    allocator->New(1); // a free page: nothing to ask
    using Asked = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t*>;
    // Two questions for three allocations, each with the initialized count before the pages were
    // taken: 0, then 2.
    EXPECT_EQ(resizeHelper.asked, (std::vector<Asked>{{0, 20, nullptr}, {2, 20, nullptr}}));
    EXPECT_EQ(resizeHelper.scheduled, (Pages{0}));
}

TEST_F(CacheAllocatorTest, AFilterThatRefusesGivesFewerPages)
{
    Fill(4);
    allocator->SetEvictionFilter([](std::uint64_t page) { return page % 2 == 1; });
    // Three pages are asked for, but the filter lets only the odd ones go, so New returns two and
    // does not throw.
    EXPECT_EQ(IdsOf(allocator->New(3)), (Pages{1, 3}));
    allocator->SetEvictionFilter([](std::uint64_t) { return false; });
    EXPECT_TRUE(allocator->New(4).empty());
    // Pages that were refused or handed out again are still evictable, so the count stays at four.
    EXPECT_EQ(allocator->GetEvictablePageCount(), 4u);
}

TEST_F(CacheAllocatorTest, LockedPagesAreNeverEvictedAndCountedWhenFreed)
{
    Fill(4);
    // Page 1 is listed twice but is locked, and counted, once.
    EXPECT_EQ(allocator->Lock(Descriptors({0, 1, 1})), 2u);
    EXPECT_EQ(IdsOf(allocator->New(2)), (Pages{2, 3}));
    EXPECT_EQ(allocator->GetLockedPageCount(), 2u);
    allocator->Unlock(Descriptors({1}));
    // Page 1 was unlocked just before, so of the two pages freed only page 0 counts as locked.
    EXPECT_EQ(allocator->Delete(Descriptors({0, 1})), 1u);
    EXPECT_EQ(allocator->GetFreePageCount(), 2u);
    EXPECT_EQ(allocator->GetLockedPageCount(), 0u);
}

// Pages taken locked, free, never used or evicted alike, are what Lock would have left: never
// evicted, not locked again, counted as locked when freed.
TEST_F(CacheAllocatorTest, PagesTakenLockedAreLockedWhereverTheyComeFrom)
{
    Fill(6);
    EXPECT_EQ(allocator->Delete(Descriptors({4})), 0u);
    // The file grows by one page, so page 6 becomes a never-used page and one call can draw on all
    // three sources.
    pageCount.pages = 7;
    // The free page 4, the never-used page 6, then the least recently used page 0.
    const PageDescriptors got = allocator->NewLocked(3);
    EXPECT_EQ(IdsOf(got), (Pages{4, 6, 0}));
    EXPECT_EQ(allocator->GetLockedPageCount(), 3u);
    // Pages 1, 2, 3 and 5 are left: six were filled, page 4 was freed and page 0 was evicted and
    // locked.
    EXPECT_EQ(allocator->GetEvictablePageCount(), 4u);
    EXPECT_EQ(allocator->Lock(got), 0u);
    EXPECT_EQ(IdsOf(allocator->New(4)), (Pages{1, 2, 3, 5}));
    // Pages 4, 6 and 0 are locked and page 1 is not, hence three out of four.
    EXPECT_EQ(allocator->Delete(Descriptors({4, 6, 0, 1})), 3u);
    EXPECT_EQ(allocator->GetLockedPageCount(), 0u);
    EXPECT_EQ(allocator->GetFreePageCount(), 4u);
    EXPECT_TRUE(bookkeeping.terminations.empty());
}

TEST_F(CacheAllocatorTest, TheVersionRecordIsWrittenOnlyWhenMissing)
{
    // A new database opens as a reset, even when asked not to: leftovers of the eviction
    // strategy are dropped.
    CacheRecords::WriteCounter(*store, EvictionRecords::PageSequenceKey(5), 0);
    EXPECT_EQ(allocator->Open(false), 4u);
    EXPECT_EQ(allocator->GetLockedPageCount(), 0u);
    EXPECT_EQ(allocator->GetLastUsedPageId(), PageDescriptor::noPage);
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { allocator->Open(false); }),
              "The cache allocator is already opened.");
    allocator->Close();

    // An empty value stands for version 1; a newer allocator reports the stored version.
    store->Put(AllocatorRecords::VersionKey().GetMemRange(), MemRange());
    allocator = MakeAllocator(7);
    // The version 7 allocator reports what is stored and does not overwrite it. The new version is
    // written by Upgrade, as the last open shows.
    EXPECT_EQ(allocator->Open(false), 1u);
    allocator->Upgrade(1);
    allocator->Close();
    EXPECT_EQ(MakeAllocator(7)->Open(false), 7u);
}

TEST_F(CacheAllocatorTest, TheInitializedCountFollowsTheHighestPageInUseOrFree)
{
    allocator->Open(false);
    EXPECT_EQ(allocator->GetInitializedPageCount(), 0u);
    // With no page in use or free there is no highest page, and the count must come out as 0.
    Reopen();
    EXPECT_EQ(allocator->GetInitializedPageCount(), 0u);

    allocator->New(12);
    // Page 11 is the highest one and is now free, but its free record still counts, so the
    // reopened allocator finds 11 + 1 = 12.
    allocator->Delete(Descriptors({11, 2}));
    Reopen();
    EXPECT_EQ(allocator->GetInitializedPageCount(), 12u);
    allocator->Delete(Descriptors({10}));
    // Takes page 2, the lowest of the free pages 2, 10 and 11. The top of the range is then held
    // by free records alone, and the count must still be 12.
    allocator->New(1);
    Reopen();
    EXPECT_EQ(allocator->GetInitializedPageCount(), 12u);

    // Capped at the page count of a page file that shrank.
    pageCount.pages = 8;
    Reopen();
    EXPECT_EQ(allocator->GetInitializedPageCount(), 8u);
}

// The counts are held in the allocator as well as in the records, so a rollback must reset both.
TEST_F(CacheAllocatorTest, ARollbackRestoresRecordsAndCounts)
{
    allocator->Open(false);
    {
        TransactionScope scope(transaction.get());
        allocator->New(5);
        allocator->Delete(Descriptors({1}));
        // Commits five initialized pages with page 1 free, the state that the second transaction
        // must fall back to.
        scope.Commit();
    }
    {
        TransactionScope scope(transaction.get());
        // This scope ends without a commit, which rolls back the three allocations and the lock.
        EXPECT_EQ(IdsOf(allocator->New(3)), (Pages{1, 5, 6}));
        allocator->Lock(Descriptors({0}));
        EXPECT_EQ(allocator->GetInitializedPageCount(), 7u);
    }
    EXPECT_EQ(allocator->GetInitializedPageCount(), 5u);
    // Pages 0, 2, 3 and 4; page 0 is evictable again because its lock was undone.
    EXPECT_EQ(allocator->GetEvictablePageCount(), 4u);
    EXPECT_EQ(allocator->GetLockedPageCount(), 0u);
    EXPECT_EQ(FreePages(), (Pages{1}));
    // The same pages 1 and 5 come out again, so the next allocation works from the restored state.
    EXPECT_EQ(IdsOf(allocator->New(2)), (Pages{1, 5}));
}

// Shrinking may give up never-used pages and then free pages from the top down, but no page in
// use. A shrink that fails leaves records and counts as they were.
TEST_F(CacheAllocatorTest, ShrinkGivesUpNeverUsedAndFreePagesAtTheTop)
{
    struct Case
    {
        const char* name;
        Pages freed;          // of pages 0..9 handed out from 20
        std::uint64_t target; // new page count
        const char* error;    // null: succeeds
        Pages freeAfter;
        std::uint64_t initializedAfter;
    };
    // Pages 0 to 9 are initialized and 10 to 19 never used, so a target of 10 touches no record,
    // while a target of 8 needs both 8 and 9 to be free. Freeing 9 and 7 gives enough free pages
    // but not the right ones; freeing 9 alone gives too few. The two failures have different
    // messages.
    const std::vector<Case> cases = {
        {"same size", {9}, 20, nullptr, {9}, 10},
        {"never-used pages only", {9}, 10, nullptr, {9}, 10},
        {"free pages right below", {7, 8, 9, 2}, 8, nullptr, {2, 7}, 8},
        {"a page in use near the top",
         {9, 7},
         8,
         "Expected page id is not on the free list",
         {7, 9},
         10},
        {"too few free pages", {9}, 8, "There were not enough pages on the free list", {9}, 10},
    };
    for (const Case& c : cases)
    {
        // Each case gets its own store, so the free records of one do not show up in the next.
        BookkeepingStore fresh;
        store = fresh.store;
        transaction = std::make_shared<CacheTransaction>(store);
        allocator = MakeAllocator();
        pageCount.pages = 20;
        {
            // The setup is committed on its own, so that a failing shrink rolls back the shrink
            // and not the setup.
            TransactionScope setUp(transaction.get());
            allocator->Open(false);
            allocator->New(10);
            allocator->Delete(Descriptors(c.freed));
            setUp.Commit();
        }
        const auto shrink = [&] {
            TransactionScope scope(transaction.get());
            // When this throws, the commit is skipped and the scope rolls back what the shrink had
            // already removed.
            allocator->Shrink(c.target);
            scope.Commit();
        };
        if (c.error == nullptr)
        {
            shrink();
        }
        else
        {
            EXPECT_EQ(ThrownMessage<InvalidStateException>(shrink), c.error) << c.name;
        }
        EXPECT_EQ(FreePages(), c.freeAfter) << c.name;
        EXPECT_EQ(allocator->GetInitializedPageCount(), c.initializedAfter) << c.name;
        // Lets go of the allocator before `fresh`, the store it works on, ends with this round.
        allocator.reset();
    }
    allocator = MakeAllocator();
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { allocator->Shrink(4); }),
              "Cache allocator not opened.");
}

TEST_F(CacheAllocatorTest, AnUpgradeFromAnOldVersionDropsFreeRecordsAboveThePagesInUse)
{
    allocator->Open(false);
    allocator->New(6);
    // Pages 0, 2, 3 and 4 stay in use, so 4 is the highest page in use.
    allocator->Delete(Descriptors({1, 5}));
    // What old versions left behind: free records for pages never used.
    for (const std::uint64_t page : {12, 15})
    {
        store->Put(AllocatorRecords::FreePageKey(page).GetMemRange(), MemRange());
    }
    // The free records 5, 12 and 15 lie above page 4 and are dropped, and the initialized count
    // falls to 4 + 1 = 5. Page 1 lies below and stays free.
    allocator->Upgrade(2);
    EXPECT_EQ(FreePages(), (Pages{1}));
    EXPECT_EQ(allocator->GetInitializedPageCount(), 5u);
    allocator->Close();
    CacheVersion written = 0;
    EXPECT_FALSE(AllocatorRecords::ReadOrCreateVersion(*store, written));
    // The upgrade from version 2 has to leave the allocator's own version in the record.
    EXPECT_EQ(written, 4u);
}

// After a crash a plain open fails on records that disagree. A recovery settles each page as free,
// locked or evictable and returns a check to run against the entries of the page map.
TEST_F(CacheAllocatorTest, RecoveryRebuildsTheStateAndChecksThePagesOfThePageMap)
{
    allocator->Open(false);
    allocator->New(8);
    allocator->Lock(Descriptors({2}));
    allocator->Delete(Descriptors({6}));
    // A crash: no close. Then records that disagree: page 4 lost its "P" record, page 30 lies
    // beyond the page file.
    const std::uint64_t sequenceOf4 =
        CacheRecords::ReadCounter(*store, EvictionRecords::PageSequenceKey(4));
    store->Delete(EvictionRecords::SequencePageKey(sequenceOf4).GetMemRange());
    CacheRecords::WriteCounter(*store, EvictionRecords::PageSequenceKey(30), 0);

    allocator = MakeAllocator();
    // The failed allocator is replaced before the recovery, which starts from a newly made one.
    EXPECT_THROW(allocator->Open(false), std::out_of_range);
    allocator = MakeAllocator();
    auto [version, check] = allocator->OpenForRecovery();
    EXPECT_EQ(version, 4u);
    // Page 6 was freed before the crash; page 4 joins it because its records no longer agree.
    EXPECT_EQ(FreePages(), (Pages{4, 6}));
    // Just page 2: the record of page 30 also reads as locked, but it lies beyond the 20 pages of
    // the file and is dropped.
    EXPECT_EQ(allocator->GetLockedPageCount(), 1u);
    // Pages 0, 1, 3, 5 and 7. With one locked and two free pages that makes up the 8 initialized
    // ones.
    EXPECT_EQ(allocator->GetEvictablePageCount(), 5u);
    EXPECT_EQ(allocator->GetInitializedPageCount(), 8u);

    struct Case
    {
        std::uint64_t page;
        bool dirty;
        bool pinned;
        bool accepted;
    };
    // The rule behind the table: a page in use must be locked exactly when it is dirty or pinned,
    // and a page that is free or was never used may not be in the page map at all.
    const std::vector<Case> cases = {
        {0, false, false, true},                            // evictable and clean
        {0, true, false, false},                            // dirty but evictable
        {0, false, true, false},                            // pinned but evictable
        {2, true, false, true},                             // locked and dirty
        {2, false, true, true},                             // locked and pinned
        {2, false, false, false}, {4, false, false, false}, // free
        {9, false, false, false},                           // never used
    };
    for (const Case& c : cases)
    {
        PageDescriptor page = PageOnlyDescriptor(c.page);
        page.pinned = c.pinned;
        EXPECT_EQ(check(page, c.dirty), c.accepted) << c.page << " " << c.dirty << c.pinned;
    }
    EXPECT_TRUE(bookkeeping.terminations.empty());

    // A clean open needs no recovery and still hands out a check.
    allocator->Close();
    allocator = MakeAllocator();
    auto [again, check2] = allocator->OpenForRecovery();
    EXPECT_EQ(again, 4u);
    EXPECT_TRUE(check2(PageOnlyDescriptor(0), false));
    // An allocator that is open already refuses a recovery, just as it refuses a second plain
    // open.
    EXPECT_THROW(allocator->OpenForRecovery(), InvalidStateException);
}

// Random operations in transactions that commit or roll back, with clean reopens and recoveries
// in between, against a plain model of every page's state; the records and counts must match it
// after every step.
TEST_F(CacheAllocatorTest, KeepsEveryPageInExactlyOneStateThroughRandomTransactions)
{
    enum class State
    {
        Free,
        Evictable,
        Locked,
    };
    struct PageModel
    {
        std::map<std::uint64_t, State> pages; // every page below the initialized count
        std::uint64_t initialized = 0;
    };
    // A small file, so that 600 steps run out of free pages and reach eviction.
    pageCount.pages = 24;
    allocator->Open(false);
    PageModel model;
    // The fixed seed makes a run repeatable, so the step number in a failure message leads back to
    // the same state.
    std::mt19937 random(145);

    // The map is ordered by page id, so the ids come out ascending and can be compared directly
    // with FreePages.
    const auto inState = [&](State state) {
        Pages ids;
        for (const auto& [page, s] : model.pages)
        {
            if (s == state)
            {
                ids.push_back(page);
            }
        }
        return ids;
    };
    const auto check = [&](int step) {
        ASSERT_EQ(allocator->GetInitializedPageCount(), model.initialized) << step;
        ASSERT_EQ(FreePages(), inState(State::Free)) << step;
        ASSERT_EQ(allocator->GetLockedPageCount(), inState(State::Locked).size()) << step;
        ASSERT_EQ(allocator->GetEvictablePageCount(), inState(State::Evictable).size()) << step;
        // Pages missing from the model were never used and count as free too. With 10 pages in the
        // model, 3 of them free, the result is 24 - 10 + 3 = 17.
        ASSERT_EQ(allocator->GetFreePageCount(),
                  pageCount.pages - model.pages.size() + inState(State::Free).size())
            << step;
        for (const auto& [page, state] : model.pages)
        {
            // A page in use has a sequence record and a free one has none; among the pages in use,
            // sequence 0 marks the locked ones.
            const bool inUse = store->Exists(EvictionRecords::PageSequenceKey(page).GetMemRange());
            ASSERT_EQ(inUse, state != State::Free) << step << " page " << page;
            if (inUse)
            {
                const std::uint64_t sequence =
                    CacheRecords::ReadCounter(*store, EvictionRecords::PageSequenceKey(page));
                ASSERT_EQ(sequence == 0, state == State::Locked) << step << " page " << page;
            }
        }
        ASSERT_TRUE(bookkeeping.terminations.empty()) << step;
    };

    for (int step = 0; step < 600; ++step)
    {
        // Kept so that the model can follow a rollback.
        const PageModel before = model;
        // Of the twelve values, 0 to 4 allocate, 5 and 6 delete, 7 and 8 lock, 9 unlocks, 10
        // reopens and 11 recovers.
        const unsigned action = random() % 12;
        if (action == 10)
        {
            // A clean reopen recalculates the initialized count from the records.
            Reopen();
        }
        else if (action == 11)
        {
            // A crash: the counts are rebuilt from the records.
            allocator = MakeAllocator();
            allocator->OpenForRecovery();
        }
        else
        {
            // Three transactions in four commit, on average.
            const bool commit = random() % 4 != 0;
            TransactionScope scope(transaction.get());
            if (action < 5)
            {
                const std::uint64_t count = random() % 4;
                // One allocation in five hands its pages out locked.
                const bool lockedNew = action == 4;
                const PageDescriptors got =
                    lockedNew ? allocator->NewLocked(count) : allocator->New(count);
                ASSERT_EQ(got.size(), count) << step;
                bool evicted = false;
                for (const PageDescriptor& page : got)
                {
                    const auto found = model.pages.find(page.pageId);
                    if (found == model.pages.end())
                    {
                        // A page new to the model must be the next one never used, so the
                        // initialized range grows without gaps.
                        ASSERT_EQ(page.pageId, model.initialized) << step;
                        ++model.initialized;
                    }
                    else
                    {
                        ASSERT_NE(found->second, State::Locked) << step;
                        // Reads the old state before it is overwritten below: a page that was
                        // evictable and is handed out again was evicted.
                        evicted = evicted || found->second == State::Evictable;
                    }
                    model.pages[page.pageId] = lockedNew ? State::Locked : State::Evictable;
                }
                if (evicted)
                {
                    // Eviction is the last resort. Once the whole request has been served, no free
                    // page may be left and the file must be fully initialized.
                    ASSERT_TRUE(inState(State::Free).empty()) << step;
                    ASSERT_EQ(model.initialized, pageCount.pages) << step;
                }
            }
            else
            {
                Pages inUse = inState(State::Evictable);
                const Pages locked = inState(State::Locked);
                inUse.insert(inUse.end(), locked.begin(), locked.end());
                if (!inUse.empty())
                {
                    const std::uint64_t page = inUse[random() % inUse.size()];
                    // A reference into the model, so the assignments below update it directly.
                    State& state = model.pages[page];
                    if (action < 7)
                    {
                        allocator->Delete({PageOnlyDescriptor(page)});
                        state = State::Free;
                    }
                    else if (action < 9)
                    {
                        // The page may be locked already; locking it again must change nothing, as
                        // the model has it.
                        allocator->Lock({PageOnlyDescriptor(page)});
                        state = State::Locked;
                    }
                    else if (state == State::Locked)
                    {
                        allocator->Unlock({PageOnlyDescriptor(page)});
                        state = State::Evictable;
                    }
                }
            }
            if (commit)
            {
                scope.Commit();
            }
            else
            {
                scope.Rollback();
                // The model goes back along with the records; the check that follows then shows
                // whether the allocator's counts did too.
                model = before;
            }
        }
        check(step);
        // A fatal assertion inside `check` leaves only the lambda, so the loop has to be stopped
        // here, or later steps would report errors that follow from the first.
        if (::testing::Test::HasFatalFailure())
        {
            return;
        }
    }
}

} // namespace CacheAllocatorTestLocal
