/*
 * Checks the eviction order of cache pages, kept as two records per evictable page: "S" maps the
 * page to its sequence number and "P" maps that number back to the page. Adding, touching,
 * unlocking or examining a page for eviction gives it the next number, so walking the "P" records
 * yields the least recently used page first. A locked page keeps an "S" record of 0 and has no "P"
 * record. The tests read these records directly, and imitate a restart by putting a new
 * LRUEviction on the same store, with or without a Close before it.
 */
#include "BlockStore/Cache/LRUPageEviction.h"

#include "BlockStore/Cache/BookkeepingStore.h"
#include "BlockStore/Cache/CacheRecords.h"
#include "BlockStore/Cache/EvictionRecords.h"
#include "BlockStore/Cache/TransactionScope.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace LRUPageEvictionTestLocal {

using namespace BlockStore;
using Pages = std::vector<std::uint64_t>;

// Besides collecting the ids, it expects every evicted page to name no block and the live
// snapshot.
Pages IdsOf(const PageDescriptors& pages)
{
    Pages ids;
    for (const PageDescriptor& page : pages)
    {
        EXPECT_EQ(page.blockId, PageDescriptor::unsetSize);
        EXPECT_EQ(page.snapshotId, PageDescriptor::liveSnapshot);
        ids.push_back(page.pageId);
    }
    return ids;
}

class LRUPageEvictionTest : public ::testing::Test
{
protected:
    // Opens with a reset, so each test starts without pages and its first Add gets sequence 1.
    LRUPageEvictionTest() { eviction->Open(true); }

    // The "P" records in eviction order, as (sequence, page).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> Order()
    {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> order;
        for (auto iterator = store->GetIterator(EvictionRecords::EvictionOrder());
             iterator->IsValid(); iterator->MoveNext())
        {
            order.emplace_back(EvictionRecords::NumberOf(ConstTuple(iterator->GetKey())),
                               CacheRecords::DecodeCounter(iterator->GetValue()));
        }
        return order;
    }

    Pages PagesInOrder()
    {
        Pages pages;
        for (const auto& [sequence, page] : Order())
        {
            pages.push_back(page);
        }
        return pages;
    }

    // Gives 0 for a locked page and the page's place in the order for an evictable one.
    std::uint64_t Sequence(std::uint64_t page)
    {
        return CacheRecords::ReadCounter(*store, EvictionRecords::PageSequenceKey(page));
    }

    // This and PutPage each write one half of a pair directly, which lets a test build records
    // that disagree.
    void PutSequence(std::uint64_t page, std::uint64_t sequence)
    {
        CacheRecords::WriteCounter(*store, EvictionRecords::PageSequenceKey(page), sequence);
    }

    void PutPage(std::uint64_t sequence, std::uint64_t page)
    {
        CacheRecords::WriteCounter(*store, EvictionRecords::SequencePageKey(sequence), page);
    }

    // The store and the transaction outlive the eviction object, which is held by a pointer so
    // that a test can replace it and find the old records still there.
    BookkeepingStore bookkeeping;
    std::shared_ptr<TransactionKeyStore> store = bookkeeping.store;
    std::shared_ptr<CacheTransaction> transaction = std::make_shared<CacheTransaction>(store);
    std::unique_ptr<LRUEviction> eviction = std::make_unique<LRUEviction>(store, transaction);
};

TEST_F(LRUPageEvictionTest, EvictsTheLeastRecentlyUsedPagesAndMovesThemToTheEnd)
{
    eviction->Add(4);
    eviction->Add(9);
    eviction->Add(2);
    eviction->Touch(4);
    // The pages were added as 4, 9, 2 with sequences 1, 2, 3, and the touch moved 4 to sequence 4.
    // That leaves 9 as the oldest, then 2.
    EXPECT_EQ(IdsOf(eviction->EvictPages(2)), (Pages{9, 2}));
    EXPECT_EQ(PagesInOrder(), (Pages{4, 9, 2}));
    EXPECT_EQ(IdsOf(eviction->EvictPages(1)), (Pages{4}));
    EXPECT_EQ(eviction->GetEvictablePageCount(), 3u);
    EXPECT_EQ(eviction->GetLockedPageCount(), 0u);

    // Asking for nothing looks at nothing; asking for more than there is gives what there is.
    const auto before = Order();
    EXPECT_TRUE(eviction->EvictPages(0).empty());
    EXPECT_EQ(Order(), before);
    // Evicted pages go to the end of the order instead of leaving it. The call has to stop after
    // looking at each of the three pages once, or it would meet 9 again and go on to ten.
    EXPECT_EQ(IdsOf(eviction->EvictPages(10)), (Pages{9, 2, 4}));
    // Page 4 is at the end of the order, yet 9 is expected: the value fits the highest page id in
    // use, not the page used most recently.
    EXPECT_EQ(eviction->GetLastUsedPageId(), 9u);
    EXPECT_TRUE(bookkeeping.terminations.empty());
}

TEST_F(LRUPageEvictionTest, LockedPagesLeaveTheOrderAndComeBackMostRecentlyUsed)
{
    for (const std::uint64_t page : {1, 2, 3})
    {
        eviction->Add(page);
    }
    EXPECT_TRUE(eviction->Lock(1));
    EXPECT_FALSE(eviction->IsEvictable(1));
    EXPECT_EQ(Sequence(1), 0u);
    // Locking again and touching a locked page change nothing.
    const auto before = Order();
    // False says that the page was locked already, so the locked count must not rise a second
    // time.
    EXPECT_FALSE(eviction->Lock(1));
    eviction->Touch(1);
    EXPECT_EQ(Order(), before);
    EXPECT_EQ(PagesInOrder(), (Pages{2, 3}));
    EXPECT_EQ(eviction->GetLockedPageCount(), 1u);
    EXPECT_EQ(eviction->GetEvictablePageCount(), 2u);

    eviction->Unlock(1);
    EXPECT_EQ(PagesInOrder(), (Pages{2, 3, 1}));
    // Pages 1 to 3 took sequences 1 to 3. Neither locking nor touching the locked page used up a
    // number, so unlocking gets 4.
    EXPECT_EQ(Sequence(1), 4u);
    EXPECT_EQ(eviction->GetLockedPageCount(), 0u);
    EXPECT_EQ(eviction->GetEvictablePageCount(), 3u);

    // Delete answers whether the page was evictable and drops both records.
    EXPECT_TRUE(eviction->Lock(2));
    // Page 2 is locked and so answers false, but it is removed all the same, and the locked count
    // falls back to 0.
    EXPECT_FALSE(eviction->Delete(2));
    EXPECT_TRUE(eviction->Delete(3));
    EXPECT_FALSE(store->Exists(EvictionRecords::PageSequenceKey(2).GetMemRange()));
    EXPECT_EQ(PagesInOrder(), (Pages{1}));
    EXPECT_EQ(eviction->GetLockedPageCount(), 0u);
    EXPECT_EQ(eviction->GetEvictablePageCount(), 1u);
}

TEST_F(LRUPageEvictionTest, RefusedPagesAreSkippedButStillMoveToTheEnd)
{
    for (const std::uint64_t page : {1, 2, 3})
    {
        eviction->Add(page);
    }
    eviction->SetEvictionFilter([](std::uint64_t page) { return page != 1; });
    EXPECT_EQ(IdsOf(eviction->EvictPages(1)), (Pages{2}));
    // Page 1 is looked at first, refused and moved to sequence 4; page 2 is taken and moved to 5.
    // Page 3 was not reached and keeps 3, which puts it in front.
    EXPECT_EQ(PagesInOrder(), (Pages{3, 1, 2}));

    eviction->SetEvictionFilter([](std::uint64_t) { return false; });
    EXPECT_TRUE(eviction->EvictPages(5).empty());
    EXPECT_EQ(PagesInOrder(), (Pages{3, 1, 2}));
    // The order looks unchanged, but all three pages were refused once and moved from 3, 4, 5 to
    // 6, 7, 8. Five pages were asked for, so the walk must end after one round even when it finds
    // nothing.
    EXPECT_EQ(Order().front().first, 6u);

    // An empty filter lifts the restriction, and every page can be evicted again.
    eviction->SetEvictionFilter({});
    EXPECT_EQ(IdsOf(eviction->EvictPages(3)), (Pages{3, 1, 2}));
}

TEST_F(LRUPageEvictionTest, PagesNotInUseAreInconsistencies)
{
    eviction->Add(1);
    EXPECT_THROW(eviction->Touch(5), std::out_of_range);
    EXPECT_THROW(eviction->Lock(5), std::out_of_range);
    EXPECT_THROW(eviction->Delete(5), std::out_of_range);
    // Each of the three unknown pages was also reported to the store's termination handling,
    // unlike the misses that other tests expect.
    EXPECT_EQ(bookkeeping.terminations.size(), 3u);
    // A short sequence record is one too.
    store->Put(EvictionRecords::PageSequenceKey(6).GetMemRange(), MemRange("abc", 3));
    EXPECT_THROW(eviction->IsEvictable(6), std::bad_cast);
}

TEST_F(LRUPageEvictionTest, CountersSurviveACloseAndRollBackWithTheTransaction)
{
    {
        TransactionScope scope(transaction.get());
        eviction->Add(1);
        eviction->Add(2);
        eviction->Lock(2);
        scope.Commit();
    }
    {
        TransactionScope scope(transaction.get());
        eviction->Add(3);
        eviction->Lock(1);
        eviction->Delete(2);
    }
    EXPECT_EQ(eviction->GetEvictablePageCount(), 1u);
    EXPECT_EQ(eviction->GetLockedPageCount(), 1u);
    EXPECT_EQ(PagesInOrder(), (Pages{1}));

    eviction->Close();
    eviction = std::make_unique<LRUEviction>(store, transaction);
    eviction->Open(false);
    EXPECT_EQ(eviction->GetEvictablePageCount(), 1u);
    EXPECT_EQ(eviction->GetLockedPageCount(), 1u);
    eviction->Add(5);
    // Page 5 gets 3 because the committed pages used 1 and 2. The number page 3 had taken was
    // given back by the rollback, and the close carried the counter over to the new object.
    EXPECT_EQ(Sequence(5), 3u);
    // The counters exist only between a close and the next open.
    EXPECT_FALSE(store->Exists(
        EvictionRecords::CounterKey(EvictionRecords::lastUsedSequenceIndex).GetMemRange()));
    EXPECT_TRUE(bookkeeping.terminations.empty());
}

TEST_F(LRUPageEvictionTest, AnOpenWithoutCloseFailsAndRecoveryRecountsFromThePageRecords)
{
    for (const std::uint64_t page : {1, 2, 3, 4})
    {
        eviction->Add(page);
    }
    eviction->Lock(3);
    eviction->Touch(1);
    // Sequences now: 2 -> 2, 4 -> 4, 1 -> 5; page 3 locked.
    eviction = std::make_unique<LRUEviction>(store, transaction);
    EXPECT_THROW(eviction->Open(false), std::out_of_range);
    // An expected miss: the open looks before it reads.
    EXPECT_TRUE(bookkeeping.terminations.empty());

    Pages dropped;
    eviction->OpenForRecovery(100, [&](std::uint64_t page) { dropped.push_back(page); });
    EXPECT_TRUE(dropped.empty());
    EXPECT_EQ(eviction->GetEvictablePageCount(), 3u);
    EXPECT_EQ(eviction->GetLockedPageCount(), 1u);
    eviction->Add(7);
    // Recovery takes up the numbering after the highest sequence it finds, 5 for page 1, so the
    // next page gets 6.
    EXPECT_EQ(Sequence(7), 6u);
    EXPECT_TRUE(bookkeeping.terminations.empty());
}

TEST_F(LRUPageEvictionTest, RecoveryDropsRecordsThatDisagreeAndReportsTheirPages)
{
    eviction->Add(1); // sequence 1, valid
    eviction->Add(2); // sequence 2, valid
    eviction->Lock(2);
    eviction->Close();
    eviction = std::make_unique<LRUEviction>(store, transaction);

    PutSequence(10, 9);  // "S" without its "P"
    PutPage(12, 11);     // "P" whose page has no "S"
    PutSequence(13, 13); // "S" and "P" agree, but the page is beyond the page count
    PutPage(13, 13);
    PutSequence(14, 15); // "P" holds another sequence's page
    PutPage(15, 16);
    PutPage(20, 1); // "P" for a page still in use under sequence 1: not freed
    store->Put(EvictionRecords::SequencePageKey(21).GetMemRange(), MemRange("x", 1));
    // The stored counter says 2, below the highest sequence: the open refuses.
    EXPECT_THROW(eviction->Open(false), InvalidStateException);

    Pages dropped;
    eviction->OpenForRecovery(13, [&](std::uint64_t page) { dropped.push_back(page); });
    // The "S" records are walked first and give 10, 13 and 14; the "P" records then give 11, 13
    // and 16. Page 13 is reported twice, once for each record, so the callback must cope with
    // repeats. Page 1 is missing because its own pair is valid, and the one-byte record names no
    // page.
    EXPECT_EQ(dropped, (Pages{10, 13, 14, 11, 13, 16}));
    EXPECT_EQ(Order(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 1}}));
    EXPECT_EQ(Sequence(2), 0u);
    EXPECT_FALSE(store->Exists(EvictionRecords::PageSequenceKey(10).GetMemRange()));
    EXPECT_EQ(eviction->GetEvictablePageCount(), 1u);
    EXPECT_EQ(eviction->GetLockedPageCount(), 1u);
    eviction->Add(3);
    // Page 1's sequence 1 is the highest that survived, as locked page 2 has 0. Numbering goes on
    // at 2, regardless of the higher numbers in the dropped records.
    EXPECT_EQ(Sequence(3), 2u);
    EXPECT_TRUE(bookkeeping.terminations.empty());
}

TEST_F(LRUPageEvictionTest, AResetForgetsEveryPage)
{
    eviction->Add(1);
    eviction->Add(2);
    eviction->Lock(1);
    EXPECT_EQ(eviction->GetLastUsedPageId(), 2u);
    eviction->Close();
    eviction->Open(true);
    EXPECT_EQ(eviction->GetLastUsedPageId(), PageDescriptor::noPage);
    EXPECT_TRUE(Order().empty());
    EXPECT_EQ(eviction->GetLockedPageCount() + eviction->GetEvictablePageCount(), 0u);
    eviction->Add(8);
    // The reset starts the numbering again as well: without it, page 8 would get 3.
    EXPECT_EQ(Sequence(8), 1u);
}

TEST_F(LRUPageEvictionTest, RecoveryDropsRecordsWhoseKeysAreGarbage)
{
    eviction->Add(1);
    eviction->Add(2);
    eviction->Lock(2);
    eviction = std::make_unique<LRUEviction>(store, transaction);
    // Keys inside the ranges the recovery walks whose number is not a number.
    for (const char* prefix : {"S", "P"})
    {
        const Tuple key = MakeTuple(std::string(prefix), Version(1, 2));
        // The value is a well-formed eight-byte counter, so the key alone makes the record
        // unusable. The length is given because the literal contains zero bytes.
        store->Put(key.GetMemRange(), MemRange("\1\0\0\0\0\0\0\0", 8));
    }

    Pages dropped;
    eviction->OpenForRecovery(100, [&](std::uint64_t page) { dropped.push_back(page); });
    EXPECT_TRUE(dropped.empty());
    EXPECT_EQ(Order(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 1}}));
    EXPECT_EQ(eviction->GetEvictablePageCount(), 1u);
    EXPECT_EQ(eviction->GetLockedPageCount(), 1u);
    for (const char* prefix : {"S", "P"})
    {
        EXPECT_FALSE(store->Exists(MakeTuple(std::string(prefix), Version(1, 2)).GetMemRange()));
    }
    // Page 2 is locked and absent from the order, but still counts here as the highest page id in
    // use.
    EXPECT_EQ(eviction->GetLastUsedPageId(), 2u);
    EXPECT_TRUE(bookkeeping.terminations.empty());
}

// Counters of a clean close that cannot describe the records are not trusted: the open refuses
// them and the recovery counts the records instead.
TEST_F(LRUPageEvictionTest, ImplausibleStoredCountersAreRecountedFromTheRecords)
{
    struct Case
    {
        const char* what;
        std::uint8_t index;
        std::uint64_t value;
    };
    // Each round closes with one locked page, two evictable ones, three sequences given out and 3
    // as the highest page id. Against that, 1000 locked pages exceed the page ids and 7 evictable
    // pages exceed the sequences.
    const std::vector<Case> cases = {
        {"more pages in use than page ids", EvictionRecords::lockedCountIndex, 1000},
        {"no page in use", EvictionRecords::evictableCountIndex, 0},
        {"more evictable pages than sequences", EvictionRecords::evictableCountIndex, 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Clears what the previous round left behind, so every case starts from the same three
        // pages.
        eviction->Open(true);
        eviction->Add(1);
        eviction->Add(2);
        eviction->Add(3);
        eviction->Lock(2);
        eviction->Close();
        // With the locked count still at 1, one page would be in use. Both counts have to be 0 for
        // this case.
        if (c.index == EvictionRecords::evictableCountIndex && c.value == 0)
        {
            CacheRecords::WriteCounter(
                *store, EvictionRecords::CounterKey(EvictionRecords::lockedCountIndex), 0);
        }
        CacheRecords::WriteCounter(*store, EvictionRecords::CounterKey(c.index), c.value);
        eviction = std::make_unique<LRUEviction>(store, transaction);
        EXPECT_THROW(eviction->Open(false), InvalidStateException);

        // Recovery gets an object of its own, not the one whose open has just thrown.
        eviction = std::make_unique<LRUEviction>(store, transaction);
        Pages dropped;
        eviction->OpenForRecovery(100, [&](std::uint64_t page) { dropped.push_back(page); });
        EXPECT_TRUE(dropped.empty());
        EXPECT_EQ(eviction->GetEvictablePageCount(), 2u);
        EXPECT_EQ(eviction->GetLockedPageCount(), 1u);
        eviction->Add(4);
        // The highest sequence among the records is page 3's 3, so the numbering continues at 4
        // whatever the altered counter said.
        EXPECT_EQ(Sequence(4), 4u);
        EXPECT_TRUE(bookkeeping.terminations.empty());
    }
}

} // namespace LRUPageEvictionTestLocal
