/*
 * Exercises the page map through its public calls and compares three things after each change: the
 * totals the mapper reports, the records in the store, and the notices sent to the observer and
 * the removal handler. Pages are mapped without a size, then sized, and may then be marked dirty,
 * pinned, replaced or unmapped, each step inside a transaction. The store and the transaction
 * belong to the fixture and outlive a mapper, so replacing the mapper stands for a restart, with
 * or without a clean close. The last test runs random operations against a simple model to cover
 * combinations the others do not.
 */
#include "BlockStore/Cache/PageMapFixture.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/Profile/EventTracer.h"
#include "Common/Profile/EventTracerManager.h"
#include "Common/ThrownMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

namespace CacheMapperTestLocal {

using namespace BlockStore;
using namespace PageMapFixtureLocal;
using PageMapFixtureLocal::MakePage;
using Events = std::vector<std::pair<std::string, FileId>>;

constexpr CacheVersion currentVersion = 4;

// Each test starts with an opened mapper over a new store. Tests that assign a fresh mapper
// without calling Close imitate a process that stopped.
class CacheMapperTest : public PageMapFixture
{
protected:
    CacheMapperTest() { OpenNew(); }

    // Does not close the mapper it replaces. An open without reset needs either a new store or the
    // totals an earlier Close wrote; Reopen takes care of the latter.
    void OpenNew()
    {
        mapper = MakeMapper();
        Commit([&] { mapper->Open(false, currentVersion); });
    }

    // Close has to be committed first, since the following open reads the totals from the store.
    void Reopen()
    {
        Commit([&] { mapper->Close(); });
        OpenNew();
    }

    // Maps the pages and sets their sizes, as the cache stores new blocks.
    void Store(const PageDescriptors& pages)
    {
        Commit([&] {
            PageDescriptors unsized = pages;
            for (PageDescriptor& page : unsized)
            {
                page.storedBytes = PageDescriptor::unsetSize;
            }
            mapper->MapPages(ExtendedObjectId(), unsized);
            mapper->UpdateStoredSize(ExtendedObjectId(), pages);
        });
    }

    // Marks the pages dirty at fresh times and returns them with those times.
    PageDescriptors Dirty(PageDescriptors pages)
    {
        for (PageDescriptor& page : pages)
        {
            page.modTime = mapper->NextModTime();
        }
        Commit([&] { mapper->MarkPagesDirty(pages); });
        return pages;
    }

    // Empty when the records agree with each other and with the mapper's totals, otherwise a text
    // naming what does not.
    std::string Problems() { return RecordProblems(*bookkeeping.store, *mapper); }

    std::unique_ptr<CacheMapper> mapper;
};

// Follows the totals through a close and two opens. They are 1000 + 300 + 50 = 1350 cached, 300
// dirty and one pinned page.
TEST_F(CacheMapperTest, ANewDatabaseOpensAsAResetAndCloseThenOpenRestoresTheTotals)
{
    EXPECT_TRUE(HasRecord(PageMapRecords::MapKey(PageMapRecords::markerIndex)));
    EXPECT_EQ(mapper->GetCachedBytes(), 0);

    Store({MakePage(1, 0, 10, 1000), MakePage(1, 1, 11, 300), MakePage(2, 0, 12, 50)});
    Dirty({MakePage(1, 1, 11, 300)});
    Commit([&] { mapper->PinPages({mapper->LookupPage(12)}); });
    const std::tuple<std::int64_t, std::int64_t, std::uint64_t> totals(1350, 300, 1);
    // Reads through the member, so the same lambda serves the mapper that replaces this one below.
    const auto current = [&] {
        return std::make_tuple(mapper->GetCachedBytes(), mapper->GetDirtyBytes(),
                               mapper->GetPinnedPageCount());
    };
    EXPECT_EQ(current(), totals);

    Commit([&] { mapper->Close(); });
    // A clean close leaves one record per total.
    for (const std::uint8_t index :
         {PageMapRecords::dirtyBytesIndex, PageMapRecords::cachedBytesIndex,
          PageMapRecords::pinnedPagesIndex})
    {
        EXPECT_TRUE(HasRecord(PageMapRecords::MapKey(index)));
    }
    {
        // The capture ends with this block, after the open whose line it looks for.
        LogCapture capture("DataCache.PageMapper", LogLevel::Info);
        OpenNew();
        EXPECT_TRUE(capture.Contains(LogLevel::Info,
                                     "CacheMapper opened with reset=0, dirtyBytes=300, "
                                     "cachedBytes=1350, pinnedPages=1, lastModTime="));
    }
    EXPECT_EQ(current(), totals);
    // Opening takes the stored totals away again. If they stayed, a later stop without Close would
    // look like a clean one and bring back old numbers.
    EXPECT_FALSE(HasRecord(PageMapRecords::MapKey(PageMapRecords::cachedBytesIndex)));
    EXPECT_EQ(Problems(), "");

    // Before version 4 the pinned total is not read.
    Commit([&] { mapper->Close(); });
    mapper = MakeMapper();
    Commit([&] { mapper->Open(false, 3); });
    EXPECT_EQ(mapper->GetPinnedPageCount(), 0u);
    EXPECT_EQ(mapper->GetCachedBytes(), 1350);

    // The refused call leaves the mapper as it is, and its message is part of what is checked.
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { mapper->Open(false, currentVersion); }),
              "CacheMapper is already opened.");
}

// The marker shows that the store is in use, but no totals were written, so an ordinary open
// throws. The error must reach the caller as an exception and must not pass through the
// termination guard.
TEST_F(CacheMapperTest, OpenWithoutAPreviousCloseFailsWithoutEndingTheProcess)
{
    Store({MakePage(1, 0, 10)});
    // The process stops here without Close: a new page map over the same records.
    mapper = MakeMapper();
    {
        // The scope is left without a commit, so the failed open makes no lasting change.
        TransactionScope scope(transaction.get());
        EXPECT_THROW(mapper->Open(false, currentVersion), std::out_of_range);
    }
    EXPECT_TRUE(bookkeeping.terminations.empty());

    // A reset open needs no totals.
    Commit([&] { mapper->Open(true, currentVersion); });
    EXPECT_EQ(mapper->LookupPage(10).pageId, PageDescriptor::noPage);
    EXPECT_TRUE(HasRecord(PageMapRecords::MapKey(PageMapRecords::markerIndex)));
    EXPECT_EQ(Problems(), "");
}

// Guards against stale totals: 1000 bytes were recorded by the close, then the reset emptied the
// map and a page of 70 bytes came in.
TEST_F(CacheMapperTest, AResetDropsTheTotalsOfAnEarlierCleanClose)
{
    Store({MakePage(1, 0, 10, 1000)});
    Commit([&] { mapper->Close(); });
    mapper = MakeMapper();
    Commit([&] { mapper->Open(true, currentVersion); });
    Store({MakePage(1, 0, 11, 70)});
    // Stopped without Close: the totals of the close before the reset must not come back.
    mapper = MakeMapper();
    {
        TransactionScope scope(transaction.get());
        // Throws because the reset removed the record with 1000. Had it survived, this open would
        // succeed with a total that belongs to deleted pages.
        EXPECT_THROW(mapper->Open(false, currentVersion), std::out_of_range);
    }
    // Recovery counts the pages that are there and arrives at 70.
    Commit([&] { mapper->OpenForRecovery(currentVersion); });
    EXPECT_EQ(mapper->GetCachedBytes(), 70);
    EXPECT_EQ(Problems(), "");
}

// A lookup that finds nothing is an ordinary answer and has to stay cheap and quiet, with no error
// path involved.
TEST_F(CacheMapperTest, ExpectedMissesAnswerEmptyWithoutPassingTheTerminationGuard)
{
    const PageDescriptor missing = mapper->LookupPage(99);
    EXPECT_EQ(missing.pageId, PageDescriptor::noPage);
    EXPECT_TRUE(missing.objectId.IsNil());
    // A descriptor for a missing page uses the unset size constant for its block number too, so
    // block 0 cannot be mistaken for a result.
    EXPECT_EQ(missing.blockId, PageDescriptor::unsetSize);
    EXPECT_EQ(mapper->GetDirtyTime(99), 0u);
    EXPECT_FALSE(mapper->IsDirty(99));
    EXPECT_FALSE(mapper->HasDirtyPages(ExtendedObjectId(FileId(1, 1))));
    EXPECT_TRUE(bookkeeping.terminations.empty());
}

// A page goes from no size to 4096 and then to 1000 bytes. A new size replaces the old one in the
// totals, so the last step takes 3096 off both the cached and the dirty bytes.
TEST_F(CacheMapperTest, StoredSizesMoveTheTotalsAndKeepTheStoredPinning)
{
    Commit([&] {
        mapper->MapPages(ExtendedObjectId(), {MakePage(1, 0, 10, PageDescriptor::unsetSize)});
    });
    EXPECT_EQ(mapper->GetCachedBytes(), 0);
    Commit([&] { mapper->UpdateStoredSize(ExtendedObjectId(), {MakePage(1, 0, 10, 4096)}); });
    EXPECT_EQ(mapper->GetCachedBytes(), 4096);
    Dirty({MakePage(1, 0, 10, 4096)});
    EXPECT_EQ(mapper->GetDirtyBytes(), 4096);

    // The return value counts the pages that were not pinned before, here one.
    Commit([&] { EXPECT_EQ(mapper->PinPages({mapper->LookupPage(10)}), 1u); });
    PageDescriptor smaller = MakePage(1, 0, 10, 1000);
    // The caller's flag disagrees with the store on purpose. UpdateStoredSize must take just the
    // size from it and keep the stored pinning.
    smaller.pinned = false;
    Commit([&] { mapper->UpdateStoredSize(ExtendedObjectId(), {smaller}); });
    EXPECT_EQ(mapper->GetCachedBytes(), 1000);
    EXPECT_EQ(mapper->GetDirtyBytes(), 1000);
    EXPECT_TRUE(mapper->LookupPage(10).pinned);
    EXPECT_EQ(Problems(), "");
}

// Blocks are stored in the order 7, 2, 4, 9 and must come back ascending.
TEST_F(CacheMapperTest, GetPagesListsOnlyMappedBlocksInOrderWithoutChecksums)
{
    Store({MakePage(1, 7, 17), MakePage(1, 2, 12), MakePage(1, 4, 14), MakePage(1, 9, 19),
           MakePage(1, 4, 24, 100, 5), MakePage(2, 3, 23)});
    // The interval excludes its end: {2, 9} yields blocks 2, 4 and 7 and leaves out 9. Page 24
    // shares block 4 but belongs to snapshot 5, and page 23 belongs to another file.
    const PageDescriptors pages = mapper->GetPages(ExtendedObjectId(FileId(1, 1)), {2, 9});
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].blockId, 2u);
    EXPECT_EQ(pages[1].pageId, 14u);
    EXPECT_EQ(pages[2].blockId, 7u);
    for (const PageDescriptor& page : pages)
    {
        EXPECT_TRUE(page.checksum.empty());
        EXPECT_EQ(page.snapshotId, PageDescriptor::liveSnapshot);
        EXPECT_EQ(page.storedBytes, 100u);
    }
    const PageDescriptors snapshot = mapper->GetPages(ExtendedObjectId(FileId(1, 1), 5), {0, 10});
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0].pageId, 24u);
    // Equal bounds make an empty interval, even on a mapped block.
    EXPECT_TRUE(mapper->GetPages(ExtendedObjectId(FileId(1, 1)), {4, 4}).empty());
}

// One block is read by its key rather than by a walk: it must come back as the walk over a wide
// interval shows it, for live and snapshot objects, from the database and from a running
// transaction's writes, a removal included.
TEST_F(CacheMapperTest, OneBlockReadsAsTheWalkOverAWideIntervalShowsIt)
{
    Store({MakePage(1, 2, 12), MakePage(1, 4, 14), MakePage(1, 4, 24, 100, 5), MakePage(2, 3, 23)});
    // The list includes a live file, a snapshot of it, a second file and file 3, which has no
    // pages, so that misses are compared as well as hits.
    const std::vector<ExtendedObjectId> objects = {
        ExtendedObjectId(FileId(1, 1)), ExtendedObjectId(FileId(1, 1), 5),
        ExtendedObjectId(FileId(1, 2)), ExtendedObjectId(FileId(1, 3))};
    // Compares each single-block read with the matching part of the wide read. The label tells the
    // two rounds apart in a failure message.
    const auto agree = [&](const char* when) {
        for (const ExtendedObjectId& object : objects)
        {
            const PageDescriptors wide = mapper->GetPages(object, {0, 8});
            for (std::uint32_t block = 0; block < 8; ++block)
            {
                PageDescriptors expected;
                // Keeps the pages of one block from the wide result: one page if the block is
                // mapped, none if it is not.
                std::copy_if(wide.begin(), wide.end(), std::back_inserter(expected),
                             [block](const PageDescriptor& page) { return page.blockId == block; });
                const PageDescriptors one = mapper->GetPages(object, {block, block + 1});
                ASSERT_EQ(one.size(), expected.size()) << when << " " << object << " " << block;
                for (std::size_t i = 0; i < one.size(); ++i)
                {
                    EXPECT_EQ(ToString(one[i]), ToString(expected[i]))
                        << when << " " << object << " " << block;
                }
            }
        }
    };
    agree("committed");
    // Stays open over the second round, so both kinds of read have to see writes that are not
    // committed yet.
    BlockStore::TransactionScope scope(transaction.get());
    PageDescriptor added = MakePage(1, 6, 16, 300);
    PageDescriptor unsized = added;
    unsized.storedBytes = PageDescriptor::unsetSize;
    mapper->MapPages(ExtendedObjectId(), {unsized});
    mapper->UpdateStoredSize(ExtendedObjectId(), {added});
    std::vector<std::uint64_t> unmapped;
    // The interval {2, 3} covers block 2 alone, which gives the second round a block that the
    // database still has and the transaction has removed.
    mapper->UnmapPages(ExtendedObjectId(FileId(1, 1)), {2, 3},
                       [&](const PageDescriptor& page) { unmapped.push_back(page.pageId); });
    EXPECT_EQ(unmapped, std::vector<std::uint64_t>{12});
    agree("in a transaction");
    EXPECT_EQ(mapper->GetPages(ExtendedObjectId(FileId(1, 1)), {6, 7}).at(0).pageId, 16u);
    EXPECT_TRUE(mapper->GetPages(ExtendedObjectId(FileId(1, 1)), {2, 3}).empty());
    scope.Commit();
    EXPECT_EQ(Problems(), "");
}

// Page 10 is marked dirty a second time with a later time. It must not count twice, neither in the
// bytes (500 + 700 = 1200) nor in the return value, which is 0 because the page was dirty already.
TEST_F(CacheMapperTest, ReDirtyingMovesThePageInTimeOrderAndCountsItOnce)
{
    Store({MakePage(1, 0, 10, 500), MakePage(1, 1, 11, 700)});
    const PageDescriptors first = Dirty({MakePage(1, 0, 10, 500), MakePage(1, 1, 11, 700)});
    EXPECT_EQ(observer.events, (Events{{"dirty", FileId(1, 1)}}));

    PageDescriptor again = MakePage(1, 0, 10, 500);
    again.modTime = mapper->NextModTime();
    Commit([&] { EXPECT_EQ(mapper->MarkPagesDirty({again}), 0u); });
    EXPECT_EQ(mapper->GetDirtyBytes(), 1200);
    EXPECT_EQ(mapper->GetDirtyTime(10), again.modTime);
    // The time is part of the index key, so the old entry has to be deleted when the new one is
    // written. Otherwise the page would appear at both times.
    EXPECT_FALSE(HasRecord(PageMapRecords::TimeDirtyKey(first[0].modTime, 10)));
    EXPECT_TRUE(HasRecord(PageMapRecords::TimeDirtyKey(again.modTime, 10)));
    EXPECT_EQ(Problems(), "");
    // The file had dirty pages before, so the second marking sends no notice.
    EXPECT_EQ(observer.events.size(), 1u);

    std::vector<std::uint64_t> removed;
    mapper->SetDirtyPagesRemovedHandler([&](const std::vector<std::uint64_t>& pages) {
        removed.insert(removed.end(), pages.begin(), pages.end());
    });
    // Each page is passed with its current time: the newer one for page 10, the first one for page
    // 11.
    Commit([&] { mapper->MarkPagesClean({again, first[1]}); });
    EXPECT_EQ(removed, (std::vector<std::uint64_t>{10, 11}));
    EXPECT_EQ(observer.events, (Events{{"dirty", FileId(1, 1)}, {"clean", FileId(1, 1)}}));
    EXPECT_EQ(mapper->GetDirtyBytes(), 0);
    EXPECT_EQ(Problems(), "");
}

// One page a call, many calls in one transaction, as the write-back records its uploads: the file
// is told clean at its last page whichever side of the page its other dirty pages lie.
TEST_F(CacheMapperTest, PagesCleanedOneByOneTellTheFileCleanOnlyAtItsLastPage)
{
    Store({MakePage(1, 0, 10), MakePage(1, 1, 11), MakePage(1, 2, 12), MakePage(1, 3, 13)});
    const PageDescriptors dirty =
        Dirty({MakePage(1, 0, 10), MakePage(1, 1, 11), MakePage(1, 2, 12), MakePage(1, 3, 13)});
    observer.events.clear();
    // Oldest first, newest next: the middle pages are then on both sides of what goes.
    Commit([&] {
        // Page 12 is left out and stays dirty, so at no point in this transaction may the file be
        // reported clean.
        for (const std::size_t i : {0, 3, 1})
        {
            mapper->MarkPagesClean({dirty[i]});
        }
    });
    EXPECT_TRUE(observer.events.empty());
    EXPECT_TRUE(mapper->IsDirty(12));
    Commit([&] { mapper->MarkPagesClean({dirty[2]}); });
    EXPECT_EQ(observer.events, (Events{{"clean", FileId(1, 1)}}));
}

// Notices go by file, not by page, even when the pages of three files alternate in one list. Dirty
// notices follow the first page of each file in the list.
TEST_F(CacheMapperTest, FilesInterleavedInOneCallAreToldDirtyOnceAndCleanAfterTheirLastPage)
{
    Store({MakePage(1, 0, 10), MakePage(2, 0, 20), MakePage(1, 1, 11), MakePage(3, 0, 30),
           MakePage(2, 1, 21), MakePage(3, 1, 31)});
    const PageDescriptors dirty =
        Dirty({MakePage(1, 0, 10), MakePage(2, 0, 20), MakePage(1, 1, 11), MakePage(3, 0, 30),
               MakePage(2, 1, 21), MakePage(3, 1, 31)});
    const FileId one(1, 1);
    const FileId two(1, 2);
    const FileId three(1, 3);
    EXPECT_EQ(observer.events, (Events{{"dirty", one}, {"dirty", two}, {"dirty", three}}));
    observer.events.clear();

    // File 3 keeps a dirty page; file 2 goes clean at its last page, file 1 at its last one.
    std::vector<std::uint64_t> removed;
    mapper->SetDirtyPagesRemovedHandler([&](const std::vector<std::uint64_t>& pages) {
        removed.insert(removed.end(), pages.begin(), pages.end());
    });
    // Pages 10, 20 and 30 each leave a dirty page in their file. Page 21 is the last one of file 2
    // and page 11 the last one of file 1, so file 2 is told first.
    Commit([&] { mapper->MarkPagesClean({dirty[0], dirty[1], dirty[3], dirty[4], dirty[2]}); });
    EXPECT_EQ(removed, (std::vector<std::uint64_t>{10, 20, 30, 21, 11}));
    EXPECT_EQ(observer.events, (Events{{"clean", two}, {"clean", one}}));
    EXPECT_TRUE(mapper->IsDirty(31));
    // Page 31 is what remains, with its 100 bytes.
    EXPECT_EQ(mapper->GetDirtyBytes(), 100);

    // A file dirty again after going clean is told again, once.
    observer.events.clear();
    Dirty({MakePage(1, 0, 10), MakePage(1, 1, 11)});
    EXPECT_EQ(observer.events, (Events{{"dirty", one}}));
    EXPECT_EQ(Problems(), "");
}

// The list starts with a valid page and ends with one whose time is 0. One bad entry refuses the
// whole list, so page 10 must stay clean and the observer must hear nothing.
TEST_F(CacheMapperTest, MarkingDirtyWithoutATimeIsRefusedAndChangesNothing)
{
    Store({MakePage(1, 0, 10), MakePage(1, 1, 11)});
    PageDescriptor timed = MakePage(1, 0, 10);
    timed.modTime = mapper->NextModTime();
    {
        TransactionScope scope(transaction.get());
        EXPECT_THROW(mapper->MarkPagesDirty({timed, MakePage(1, 1, 11)}), InvalidArgumentException);
    }
    EXPECT_FALSE(mapper->IsDirty(10));
    EXPECT_EQ(mapper->GetDirtyBytes(), 0);
    EXPECT_TRUE(observer.events.empty());
}

// Live and snapshot pages of a file share its dirty state. Page 11 is live and page 20 belongs to
// snapshot 5, and together they cause a single dirty notice.
TEST_F(CacheMapperTest, UnmappingReportsRemovedDirtyPagesAndTheLastDirtyPageOnce)
{
    Store({MakePage(1, 0, 10), MakePage(1, 1, 11), MakePage(1, 2, 12), MakePage(1, 0, 20, 100, 5)});
    Dirty({MakePage(1, 1, 11), MakePage(1, 0, 20, 100, 5)});
    std::vector<std::vector<std::uint64_t>> removed;
    mapper->SetDirtyPagesRemovedHandler(
        [&](const std::vector<std::uint64_t>& pages) { removed.push_back(pages); });

    // A refusing handler changes nothing, but the removal handler still hears an empty list.
    std::vector<std::uint64_t> offered;
    Commit([&] {
        mapper->TryUnmapPages(ExtendedObjectId(FileId(1, 1)), {0, 3},
                              [&](const PageDescriptor& page) {
                                  offered.push_back(page.pageId);
                                  // The descriptor offered to the handler carries the dirty time,
                                  // so a handler can tell dirty pages apart without another
                                  // lookup.
                                  EXPECT_EQ(page.modTime != 0, page.pageId == 11);
                                  // Refusing leaves the page mapped.
                                  return false;
                              });
    });
    EXPECT_EQ(offered, (std::vector<std::uint64_t>{10, 11, 12}));
    EXPECT_EQ(removed, (std::vector<std::vector<std::uint64_t>>{{}}));

    // The live dirty page goes, but the file keeps a dirty snapshot page: no clean notice yet.
    std::vector<std::uint64_t> unmapped;
    Commit([&] {
        // Blocks 1 and 2 go. Only page 11 was dirty, so it alone is reported to the removal
        // handler.
        mapper->UnmapPages(ExtendedObjectId(FileId(1, 1)), {1, 3},
                           [&](const PageDescriptor& page) { unmapped.push_back(page.pageId); });
    });
    EXPECT_EQ(unmapped, (std::vector<std::uint64_t>{11, 12}));
    EXPECT_EQ(removed.back(), std::vector<std::uint64_t>{11});
    EXPECT_EQ(observer.events.size(), 1u);

    Commit([&] {
        // Takes the snapshot page, the last dirty one of the file, and now the clean notice is
        // due.
        mapper->UnmapPages(ExtendedObjectId(FileId(1, 1), 5), {0, 1}, [](const PageDescriptor&) {});
    });
    EXPECT_EQ(observer.events.back(), std::make_pair(std::string("clean"), FileId(1, 1)));
    EXPECT_EQ(observer.events.size(), 2u);
    EXPECT_EQ(Problems(), "");
}

// A block moved to a fresh page, whatever its page was by then: the page it leaves goes with all
// its records and its share of the totals, the fresh page is mapped with its size and dirty, and
// the file is told dirty only when it held no dirty page before, never clean in between.
TEST_F(CacheMapperTest, ReplacingABlocksPageTellsTheFileDirtyOnlyWhenItWasClean)
{
    // The flags describe the state before the replacement: whether block 0 is dirty, mapped or
    // pinned, and whether block 1 of the same file is dirty. The last one is the expected notice.
    struct Case
    {
        const char* name;
        bool blockDirty;
        bool blockMapped;
        bool otherPageDirty;
        bool blockPinned;
        bool toldDirty;
    };
    const Case cases[] = {
        {"over its dirty page, as a write over dirty data", true, true, false, false, false},
        {"over a pinned dirty page", true, true, false, true, false},
        {"over a clean page of a file dirty elsewhere", false, true, true, false, false},
        {"over a clean page of a clean file", false, true, false, false, true},
        {"over a block gone meanwhile, the file dirty elsewhere", false, false, true, false, false},
        {"over a block gone meanwhile, the file clean", false, false, false, false, true},
    };
    // Advances by two because each case uses two files. With own = 1 the pages are 100, 101, 102
    // and later 120; the next case starts at 300, so ids do not meet.
    std::uint64_t object = 1;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case has files and pages of its own.
        const std::uint64_t own = object;
        object += 2;
        const std::uint64_t base = own * 100;
        const ExtendedObjectId file(FileId(1, own));
        Store({MakePage(own, 0, base, 300), MakePage(own, 1, base + 1, 700),
               MakePage(own + 1, 0, base + 2, 50)});
        // Another file's dirty page must not answer for this one.
        Dirty({MakePage(own + 1, 0, base + 2, 50)});
        if (c.blockDirty)
        {
            Dirty({MakePage(own, 0, base, 300)});
        }
        if (c.otherPageDirty)
        {
            Dirty({MakePage(own, 1, base + 1, 700)});
        }
        if (c.blockPinned)
        {
            Commit([&] { mapper->PinPages({mapper->LookupPage(base)}); });
        }
        // The block disappears before the replacement, as when another caller unmapped it.
        // ReplaceBlockPage then has no page to hand out but must still map the fresh one.
        if (!c.blockMapped)
        {
            Commit([&] { mapper->UnmapPages(file, {0, 1}, [](const PageDescriptor&) {}); });
        }
        // Earlier cases leave their pages in the map, so the checks below compare with these
        // values and not with fixed totals.
        const std::int64_t cachedBefore = mapper->GetCachedBytes();
        const std::int64_t dirtyBefore = mapper->GetDirtyBytes();
        const std::uint64_t pinnedBefore = mapper->GetPinnedPageCount();
        const Events eventsBefore = observer.events;
        std::vector<std::vector<std::uint64_t>> removed;
        mapper->SetDirtyPagesRemovedHandler(
            [&](const std::vector<std::uint64_t>& pages) { removed.push_back(pages); });

        PageDescriptor fresh = MakePage(own, 0, base + 20, 1000);
        // Set on purpose to show that the caller's pinning is ignored: the stored page is expected
        // unpinned and the pinned total does not grow.
        fresh.pinned = true;
        fresh.modTime = mapper->NextModTime();
        std::vector<PageDescriptor> left;
        Commit([&] {
            mapper->ReplaceBlockPage(file, fresh,
                                     [&](const PageDescriptor& page) { left.push_back(page); });
        });

        // The size of the page that is left, or 0 when the block was already gone.
        const std::int64_t leftBytes = c.blockMapped ? 300 : 0;
        ASSERT_EQ(left.size(), c.blockMapped ? 1u : 0u);
        if (c.blockMapped)
        {
            EXPECT_EQ(left[0].pageId, base);
            EXPECT_EQ(left[0].pinned, c.blockPinned);
            EXPECT_EQ(left[0].modTime != 0, c.blockDirty);
        }
        // The handler is called once in any case, with an empty list when the old page was not
        // dirty.
        EXPECT_EQ(removed, (std::vector<std::vector<std::uint64_t>>{
                               c.blockDirty ? std::vector<std::uint64_t>{base}
                                            : std::vector<std::uint64_t>{}}));
        EXPECT_EQ(mapper->LookupPage(base).pageId, PageDescriptor::noPage);
        EXPECT_FALSE(mapper->IsDirty(base));
        // What a lookup should return: the pinning is dropped, and the time is 0 because
        // LookupPage does not fill it in. GetDirtyTime gives it below.
        PageDescriptor stored = fresh;
        stored.pinned = false;
        stored.modTime = 0;
        EXPECT_EQ(ToString(mapper->LookupPage(base + 20)), ToString(stored));
        const PageDescriptors mapped = mapper->GetPages(file, {0, 1});
        ASSERT_EQ(mapped.size(), 1u);
        EXPECT_EQ(mapped[0].pageId, base + 20);
        EXPECT_EQ(mapper->GetDirtyTime(base + 20), fresh.modTime);
        // In the first case the map holds 300 + 700 + 50 = 1050 bytes, 350 of them dirty.
        // Replacing 300 by 1000 gives 1750 cached and 1050 dirty.
        EXPECT_EQ(mapper->GetCachedBytes(), cachedBefore - leftBytes + 1000);
        EXPECT_EQ(mapper->GetDirtyBytes(), dirtyBefore - (c.blockDirty ? 300 : 0) + 1000);
        EXPECT_EQ(mapper->GetPinnedPageCount(), pinnedBefore - (c.blockPinned ? 1 : 0));
        // At most one new event may follow the earlier ones. A clean notice in between would show
        // up here as an extra entry.
        Events expected = eventsBefore;
        if (c.toldDirty)
        {
            expected.emplace_back("dirty", FileId(1, own));
        }
        EXPECT_EQ(observer.events, expected);
        EXPECT_EQ(Problems(), "");
        // The handler refers to a vector that ends with this iteration, while the mapper lives on
        // and changes pages at the start of the next one. Without the reset it would write to a
        // destroyed object.
        mapper->SetDirtyPagesRemovedHandler({});
    }
}

// A fresh page without a time would read as clean: refused before anything changes.
TEST_F(CacheMapperTest, ReplacingABlocksPageWithoutATimeIsRefusedAndChangesNothing)
{
    Store({MakePage(1, 0, 10, 300)});
    Dirty({MakePage(1, 0, 10, 300)});
    {
        TransactionScope scope(transaction.get());
        EXPECT_THROW(mapper->ReplaceBlockPage(ExtendedObjectId(FileId(1, 1)),
                                              MakePage(1, 0, 20, 1000),
                                              [](const PageDescriptor&) {}),
                     InvalidArgumentException);
        // Committed in spite of the exception. A rollback would hide a write made before the
        // refusal, while the commit makes it show in the checks below.
        scope.Commit();
    }
    EXPECT_EQ(mapper->GetPages(ExtendedObjectId(FileId(1, 1)), {0, 1}).at(0).pageId, 10u);
    EXPECT_TRUE(mapper->IsDirty(10));
    EXPECT_EQ(mapper->GetDirtyBytes(), 300);
    EXPECT_EQ(mapper->GetCachedBytes(), 300);
    EXPECT_EQ(Problems(), "");
}

// Five pages of 100 bytes: 2 and 5 are dirty, 3 is pinned, so 1 and 4 are offered. The handler
// gives up page 1 alone, which leaves 400 bytes.
TEST_F(CacheMapperTest, UnmapAllEvictableOffersOnlyCleanUnpinnedPages)
{
    Store({MakePage(1, 0, 1), MakePage(1, 1, 2), MakePage(1, 2, 3), MakePage(1, 3, 4),
           MakePage(1, 4, 5)});
    Dirty({MakePage(1, 1, 2), MakePage(1, 4, 5)});
    Commit([&] { mapper->PinPages({mapper->LookupPage(3)}); });
    std::vector<std::uint64_t> offered;
    Commit([&] {
        EXPECT_EQ(mapper->UnmapAllEvictable([&](const PageDescriptor& page) {
            offered.push_back(page.pageId);
            return page.pageId == 1;
        }),
                  1u);
    });
    EXPECT_EQ(offered, (std::vector<std::uint64_t>{1, 4}));
    EXPECT_EQ(mapper->LookupPage(1).pageId, PageDescriptor::noPage);
    EXPECT_EQ(mapper->GetCachedBytes(), 400);
    EXPECT_EQ(Problems(), "");
}

TEST_F(CacheMapperTest, TryUnmapSectionReclaimsFromTheTop)
{
    // A case sets at most one dirty page and one page the handler refuses. The expected result
    // lists reclaimed ids, unpinned pages and the page that stopped the walk, in that order.
    struct Case
    {
        const char* what;
        std::uint64_t count;
        std::optional<std::uint64_t> dirtyPage;
        std::optional<std::uint64_t> refusedPage;
        CacheMapperBase::TryUnmapResult expected;
        std::vector<std::uint64_t> remaining;
    };
    // Pages 2, 5, 6, 7, 8, 9 are mapped, 9 the top; 6 is pinned.
    const std::vector<Case> cases = {
        {"count 0", 0, {}, {}, {0, 0, PageDescriptor::noPage}, {2, 5, 6, 7, 8, 9}},
        {"highest page dirty", 3, 9, {}, {0, 0, 9}, {2, 5, 6, 7, 8, 9}},
        {"refused at distance 3", 10, {}, 6, {3, 0, 6}, {2, 5, 6}},
        {"count reached", 2, {}, {}, {2, 0, PageDescriptor::noPage}, {2, 5, 6, 7}},
        {"dirty page below", 10, 5, {}, {4, 1, 5}, {2, 5}},
        {"walk runs out", 20, {}, {}, {8, 1, PageDescriptor::noPage}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A reset open empties the map for each case.
        mapper = MakeMapper();
        Commit([&] { mapper->Open(true, currentVersion); });
        PageDescriptors pages;
        for (const std::uint64_t page : {2, 5, 6, 7, 8, 9})
        {
            pages.push_back(MakePage(1, static_cast<std::uint32_t>(page), page));
        }
        Store(pages);
        // Pinning does not protect a page here: it is unpinned and reclaimed like the others,
        // unless the handler refuses it.
        Commit([&] { mapper->PinPages({mapper->LookupPage(6)}); });
        if (c.dirtyPage)
        {
            Dirty({mapper->LookupPage(*c.dirtyPage)});
        }
        CacheMapperBase::TryUnmapResult result;
        Commit([&] {
            // The handler answers true for any page but the refused one, so a case without one
            // lets the walk run to its count, to a dirty page or to the end.
            result = mapper->TryUnmapSection(c.count, [&](const PageDescriptor& page) {
                return !c.refusedPage || page.pageId != *c.refusedPage;
            });
        });
        EXPECT_EQ(result.reclaimedPages, c.expected.reclaimedPages);
        EXPECT_EQ(result.unpinnedPages, c.expected.unpinnedPages);
        EXPECT_EQ(result.stopPageId, c.expected.stopPageId);
        std::vector<std::uint64_t> remaining;
        for (const std::uint64_t page : {2, 5, 6, 7, 8, 9})
        {
            // A missing page comes back with another id, so the comparison sorts out what is still
            // mapped.
            if (mapper->LookupPage(page).pageId == page)
            {
                remaining.push_back(page);
            }
        }
        EXPECT_EQ(remaining, c.remaining);
        EXPECT_EQ(Problems(), "");
    }
}

// Pins six pages in two calls, then unpins the live ones two at a time with a cursor that carries
// the position from call to call.
TEST_F(CacheMapperTest, UnpinningInBatchesRescansTheRecordUnderTheCursor)
{
    PageDescriptors pages;
    for (std::uint32_t block = 0; block < 5; ++block)
    {
        // Blocks 0 to 2 go to file 1 and blocks 3 and 4 to file 2, with page ids 10 to 14, so the
        // batches cross from one file into the next.
        pages.push_back(MakePage(1 + block / 3, block, 10 + block));
    }
    pages.push_back(MakePage(1, 0, 30, 100, 5)); // a snapshot page stays pinned
    Store(pages);
    Commit([&] {
        PageDescriptors stored;
        for (const PageDescriptor& page : pages)
        {
            stored.push_back(mapper->LookupPage(page.pageId));
        }
        // PinPages goes by the flag in the descriptor it is given. With page 11 claimed as pinned
        // it counts 5 of the 6 pages; passed again with the flag cleared, the page adds the
        // missing one.
        stored[1].pinned = true; // already pinned by the caller's account: not counted
        EXPECT_EQ(mapper->PinPages(stored), 5u);
        stored[1].pinned = false;
        EXPECT_EQ(mapper->PinPages({stored[1]}), 1u);
    });
    EXPECT_EQ(mapper->GetPinnedPageCount(), 6u);

    // Starts out default constructed, meaning the beginning. It has to be the same object for each
    // call, since UnpinNextPages moves it on.
    ExtendedObjectId cursor;
    std::vector<std::uint64_t> unpinned;
    const auto observe = [&](const PageDescriptor& page, const bool&) {
        unpinned.push_back(page.pageId);
    };
    std::vector<std::uint64_t> answers;
    for (int call = 0; call < 4; ++call)
    {
        Commit([&] { answers.push_back(mapper->UnpinNextPages(cursor, 2, observe)); });
    }
    // The answers add up to 11 while five pages are unpinned, so an answer is not the number of
    // pages released in that call. The list of observed pages shows that none is reported twice.
    EXPECT_EQ(answers, (std::vector<std::uint64_t>{3, 3, 3, 2}));
    EXPECT_EQ(unpinned, (std::vector<std::uint64_t>{10, 11, 12, 13, 14}));
    // Of the six pinned pages, the snapshot page 30 remains.
    EXPECT_EQ(mapper->GetPinnedPageCount(), 1u);
    EXPECT_TRUE(mapper->LookupPage(30).pinned);
    EXPECT_EQ(mapper->GetPinnedPages(ExtendedObjectId(FileId(1, 1), 5)), 1u);
    EXPECT_EQ(Problems(), "");
}

// Removes one page that has no size and one that is dirty, and follows what each takes out of the
// totals.
TEST_F(CacheMapperTest, RemovingAnInconsistentPageTakesItsRecordsAndTotalsAsStored)
{
    Store({MakePage(1, 0, 10, 300)});
    Commit([&] {
        // Mapped but not sized, so page 11 has added nothing to the cached bytes so far.
        mapper->MapPages(ExtendedObjectId(), {MakePage(1, 1, 11, PageDescriptor::unsetSize)});
    });
    Dirty({MakePage(1, 0, 10, 300)});
    Commit([&] { mapper->RemoveInconsistentPage(mapper->LookupPage(11)); });
    // The size is subtracted as stored, and for page 11 that is the unset constant. The conversion
    // to a signed 64-bit number lets the expected value go below zero instead of wrapping.
    EXPECT_EQ(mapper->GetCachedBytes(), 300 - std::int64_t{PageDescriptor::unsetSize});
    EXPECT_EQ(mapper->GetDirtyBytes(), 300);

    // The stored dirty time addresses the indexes even when the caller's copy has none.
    Commit([&] { mapper->RemoveInconsistentPage(mapper->LookupPage(10)); });
    EXPECT_EQ(mapper->GetDirtyBytes(), 0);
    // An iterator that is not valid at its start means the time index is empty, so the entry of
    // page 10 was found although the descriptor came from a lookup without a time.
    EXPECT_FALSE(bookkeeping.store->GetIterator(PageMapRecords::AllTimeDirty())->IsValid());
    EXPECT_EQ(observer.events.back(), std::make_pair(std::string("clean"), FileId(1, 1)));
    EXPECT_EQ(mapper->LookupPage(10).pageId, PageDescriptor::noPage);
    EXPECT_TRUE(mapper->GetPages(ExtendedObjectId(FileId(1, 1)), {0, 2}).empty());
}

// Twelve dirty pages are spread over three files: 0, 3, 6, 9 in file 1, then 1, 4, 7, 10 in file 2
// and 2, 5, 8, 11 in file 3. Each traversal is then checked for its order, its start and its end.
TEST_F(CacheMapperTest, DirtyTraversalsWalkTheirIndexInOrderWithinTheirBounds)
{
    PageDescriptors pages;
    for (std::uint64_t page = 0; page < 12; ++page)
    {
        pages.push_back(MakePage(1 + page % 3, static_cast<std::uint32_t>(page), page));
    }
    Store(pages);
    // Dirty in the order 11, 0, 1, ..., 10, so page order and time order differ.
    std::rotate(pages.begin(), pages.end() - 1, pages.end());
    const PageDescriptors dirty = Dirty(pages);
    // Returns a visitor that asks for more until the vector holds `most` ids. The count includes
    // what was in the vector before, so it is cleared between traversals that are to be compared.
    const auto collect = [](std::vector<std::uint64_t>& into, std::size_t most) {
        return [&into, most](PageDescriptor&& page) {
            into.push_back(page.pageId);
            EXPECT_NE(page.modTime, 0u);
            return into.size() < most;
        };
    };
    using Ids = std::vector<std::uint64_t>;

    Ids visited;
    // Equal bounds visit nothing; the next call shows that the upper page id is excluded as well.
    mapper->TraverseDirtyPages(collect(visited, 100), 5, 5);
    EXPECT_TRUE(visited.empty());
    mapper->TraverseDirtyPages(collect(visited, 100), 0, 10);
    EXPECT_EQ(visited, (Ids{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    visited.clear();
    // Starting at time 0 with no upper bound, the oldest page comes first. The visitor stops the
    // walk after it.
    mapper->TraverseDirtyPagesByTime(collect(visited, 1), 0, 0, 0);
    EXPECT_EQ(visited, Ids{11});
    visited.clear();
    // From the third page in time order (page 1), below the time of page 4; then with no bound.
    mapper->TraverseDirtyPagesByTime(collect(visited, 100), dirty[2].modTime, 1, dirty[5].modTime);
    EXPECT_EQ(visited, (Ids{1, 2, 3}));
    visited.clear();
    // An upper time of 0 means no bound. The walk starts at page 8 and runs to the newest page.
    mapper->TraverseDirtyPagesByTime(collect(visited, 100), dirty[9].modTime, 8, 0);
    EXPECT_EQ(visited, (Ids{8, 9, 10}));
    visited.clear();
    // A page the pass steps past is not visited, and the walk goes on behind it.
    Ids passed;
    // The extra callback sees the time and id of an index entry. True skips the page before the
    // visitor gets it; false lets it through.
    mapper->TraverseDirtyPagesByTime(collect(visited, 100), dirty[2].modTime, 1, dirty[5].modTime,
                                     [&passed](std::uint64_t, std::uint64_t pageId) {
                                         if (pageId != 2)
                                         {
                                             return false;
                                         }
                                         passed.push_back(pageId);
                                         return true;
                                     });
    EXPECT_EQ(visited, (Ids{1, 3}));
    EXPECT_EQ(passed, Ids{2});

    visited.clear();
    const ExtendedObjectId second(FileId(1, 2));
    // Only the pages of file 2 appear, in the order of their times, starting at page 1.
    mapper->TraverseObjectDirtyPages(collect(visited, 100), second, dirty[2].modTime, 0, 0);
    EXPECT_EQ(visited, (Ids{1, 4, 7, 10}));

    // The newest dirty page of the file by time, which is the last one marked. A file without
    // dirty pages gets the empty descriptor.
    EXPECT_EQ(mapper->GetLatestDirtyPage(second).pageId, 10u);
    EXPECT_EQ(mapper->GetLatestDirtyPage(second).modTime, dirty[11].modTime);
    EXPECT_EQ(mapper->GetLatestDirtyPage(ExtendedObjectId(FileId(1, 9))).pageId,
              PageDescriptor::noPage);

    visited.clear();
    mapper->TraverseDirtyObjects(
        [&](const PageDescriptor& page) { visited.push_back(page.pageId); });
    // One page per file, in file order, and it is the newest by time. For file 3 that is page 8:
    // page 11 has the higher id but was marked dirty first.
    EXPECT_EQ(visited, (Ids{9, 10, 8}));
}

TEST_F(CacheMapperTest, TracesEachChangeWithTheFirstAndLastPageOfItsList)
{
    EventTracer* tracer = EventTracerManager::GetTracer("cache.mapper");
    EventTracerManager::Enable();
    EventTracerManager::StartTracer("cache.mapper");
    // Drops events recorded before this point, so the count below covers only the two calls that
    // follow.
    tracer->Clear();
    Commit([&] {
        mapper->MapPages(ExtendedObjectId(), {MakePage(1, 0, 10), MakePage(1, 1, 11)});
        // An empty list must leave no event, which the count at the end confirms.
        mapper->MarkPagesClean({});
    });
    std::ostringstream dump;
    tracer->Dump(dump);
    // Tracing is switched through static functions and would otherwise stay on for tests that run
    // later in the process.
    EventTracerManager::Disable();
    const std::string text = dump.str();
    // One event for the list (an empty list records none) and one per saved page.
    EXPECT_NE(
        text.find("\"CacheMapper::MapPages\", (1:1, 0, 10, 0, 100, \"633130\"), (1:1, 1, 11, 0, "
                  "100, \"633131\")"),
        std::string::npos)
        << text;
    std::size_t events = 0;
    // Counts the occurrences of the prefix, moving on one character after each match. Three are
    // expected: one for the list passed to MapPages and one for each of its two pages.
    for (std::size_t at = text.find("CacheMapper::"); at != std::string::npos;
         at = text.find("CacheMapper::", at + 1))
    {
        ++events;
    }
    EXPECT_EQ(events, 3u) << text;
}

// Random operations in committed and rolled-back transactions against a plain model; after every
// step the page map must show the model's pages and the records must agree with each other and
// with the totals.
TEST_F(CacheMapperTest, BehavesLikeAPlainModelAcrossCommitsRollbacksAndReopens)
{
    // The dirty time is kept beside the descriptor because LookupPage returns pages without it,
    // and the descriptors can then be compared as text.
    struct ModelPage
    {
        PageDescriptor page;
        std::uint64_t dirtyTime = 0;
    };
    using Model = std::map<std::uint64_t, ModelPage>;
    Model model;
    // Not restored on a rollback, unlike the model: notices go out while the transaction runs and
    // cannot be taken back.
    Events expectedEvents;
    // A fixed seed makes a failing step repeatable with the same standard library.
    std::mt19937 random(1130);
    // Gives a number from 0 to bound - 1. The bound must be at least 1, since 0 would wrap around
    // to the largest value.
    const auto pick = [&](std::uint64_t bound) {
        return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(random);
    };
    // Counts live and snapshot pages together, because the notices are per file. Zero before a
    // marking means a dirty notice is due, zero after a cleaning a clean one.
    const auto dirtyPagesOf = [&](const FileId& file) {
        std::size_t count = 0;
        for (const auto& [id, entry] : model)
        {
            count += entry.page.objectId == file && entry.dirtyTime != 0 ? 1 : 0;
        }
        return count;
    };
    // Returns between 1 and `most` different ids, fewer if the model is smaller and none if it is
    // empty. The operations below must therefore cope with an empty list.
    const auto randomPages = [&](std::size_t most) {
        std::vector<std::uint64_t> ids;
        for (const auto& [id, entry] : model)
        {
            ids.push_back(id);
        }
        std::shuffle(ids.begin(), ids.end(), random);
        ids.resize(std::min(ids.size(), 1 + pick(most)));
        return ids;
    };
    // Compares the whole model, not just what the step touched. A failed ASSERT leaves only this
    // lambda, so the main loop has to ask for it separately.
    const auto check = [&](int step) {
        SCOPED_TRACE("step " + std::to_string(step));
        std::int64_t cached = 0;
        std::int64_t dirty = 0;
        std::uint64_t pinned = 0;
        for (const auto& [id, entry] : model)
        {
            const PageDescriptor stored = mapper->LookupPage(id);
            ASSERT_EQ(ToString(stored), ToString(entry.page));
            ASSERT_EQ(mapper->GetDirtyTime(id), entry.dirtyTime);
            // An unset size counts as no bytes, the same as in the mapper's totals.
            const std::int64_t bytes =
                entry.page.storedBytes == PageDescriptor::unsetSize ? 0 : entry.page.storedBytes;
            cached += bytes;
            dirty += entry.dirtyTime != 0 ? bytes : 0;
            pinned += entry.page.pinned ? 1 : 0;
        }
        ASSERT_EQ(mapper->GetCachedBytes(), cached);
        ASSERT_EQ(mapper->GetDirtyBytes(), dirty);
        ASSERT_EQ(mapper->GetPinnedPageCount(), pinned);
        ASSERT_EQ(Problems(), "");
        ASSERT_EQ(observer.events, expectedEvents);
    };

    for (int step = 0; step < 600; ++step)
    {
        // A copy of the model to return to if this step is rolled back.
        const Model before = model;
        const bool rollBack = pick(4) == 0;
        const int operation = static_cast<int>(pick(9));
        // Handled outside the scope below, because Reopen commits transactions of its own. The
        // model stays unchanged, so a close and an open must preserve all of it.
        if (operation == 8)
        {
            Reopen();
            check(step);
            continue;
        }
        {
            TransactionScope scope(transaction.get());
            switch (operation)
            {
            case 0: // map a new page of a free block
            case 1:
            {
                // Small ranges on purpose: 3 files, live or snapshot 5, 8 blocks and 40 page ids,
                // so that the steps often meet the same pages.
                const std::uint64_t object = 1 + pick(3);
                const std::uint32_t snapshot = pick(3) == 0 ? 5 : PageDescriptor::liveSnapshot;
                const std::uint32_t block = static_cast<std::uint32_t>(pick(8));
                const std::uint64_t pageId = pick(40);
                // A page is mapped only if both its id and its block are free. Otherwise the step
                // does nothing.
                bool taken = model.count(pageId) != 0;
                for (const auto& [id, entry] : model)
                {
                    taken =
                        taken || (entry.page.objectId == FileId(1, object) &&
                                  entry.page.snapshotId == snapshot && entry.page.blockId == block);
                }
                if (!taken)
                {
                    PageDescriptor page =
                        MakePage(object, block, pageId, PageDescriptor::unsetSize, snapshot);
                    mapper->MapPages(ExtendedObjectId(), {page});
                    // Creates the entry, with a dirty time of 0 for a clean page.
                    model[pageId].page = page;
                }
                break;
            }
            case 2: // set sizes; the caller's pinning is ignored
                for (const std::uint64_t id : randomPages(2))
                {
                    PageDescriptor page = model[id].page;
                    page.storedBytes = static_cast<std::uint32_t>(pick(5000));
                    page.pinned = pick(2) == 0;
                    mapper->UpdateStoredSize(ExtendedObjectId(), {page});
                    // Only the size reaches the model. If the page is dirty, the check then
                    // expects the dirty bytes to move as well.
                    model[id].page.storedBytes = page.storedBytes;
                }
                break;
            case 3: // mark dirty
            {
                PageDescriptors pages;
                std::uint64_t clean = 0;
                for (const std::uint64_t id : randomPages(3))
                {
                    PageDescriptor page = model[id].page;
                    page.modTime = mapper->NextModTime();
                    pages.push_back(page);
                }
                for (const PageDescriptor& page : pages)
                {
                    // The times are written to the model inside this loop, so a second page of the
                    // same file finds a dirty one and expects no further notice.
                    if (dirtyPagesOf(page.objectId) == 0)
                    {
                        expectedEvents.emplace_back("dirty", page.objectId);
                    }
                    clean += model[page.pageId].dirtyTime == 0 ? 1 : 0;
                    model[page.pageId].dirtyTime = page.modTime;
                }
                // The return value is the number of pages that were clean before, not the length
                // of the list.
                EXPECT_EQ(mapper->MarkPagesDirty(pages), clean);
                break;
            }
            case 4: // mark clean
            {
                PageDescriptors pages;
                for (const std::uint64_t id : randomPages(3))
                {
                    if (model[id].dirtyTime != 0)
                    {
                        PageDescriptor page = model[id].page;
                        // The descriptor needs the stored dirty time, which the model's page does
                        // not have.
                        page.modTime = model[id].dirtyTime;
                        pages.push_back(page);
                        // Cleared before counting, so the notice is expected exactly when the last
                        // dirty page of the file goes.
                        model[id].dirtyTime = 0;
                        if (dirtyPagesOf(page.objectId) == 0)
                        {
                            expectedEvents.emplace_back("clean", page.objectId);
                        }
                    }
                }
                mapper->MarkPagesClean(pages);
                break;
            }
            case 5: // unmap an interval of one object
            {
                const ExtendedObjectId object(FileId(1, 1 + pick(3)),
                                              pick(3) == 0 ? 5 : ExtendedObjectId::LiveSnapshotId);
                const std::uint32_t first = static_cast<std::uint32_t>(pick(8));
                // Spans 0 to 3 blocks, so it may be empty, and it may reach beyond block 7, where
                // nothing is mapped.
                const BlockInterval interval{first, first + static_cast<std::uint32_t>(pick(4))};
                bool removedDirty = false;
                for (auto it = model.begin(); it != model.end();)
                {
                    const PageDescriptor& page = it->second.page;
                    if (page.objectId == object.fileId &&
                        page.snapshotId == static_cast<std::uint32_t>(object.snapshotId) &&
                        page.blockId >= interval.first && page.blockId < interval.end)
                    {
                        removedDirty = removedDirty || it->second.dirtyTime != 0;
                        // Erasing returns the next entry; advancing the erased iterator would be
                        // invalid.
                        it = model.erase(it);
                    }
                    else
                    {
                        ++it;
                    }
                }
                // However many dirty pages the call removes, the file is told clean once, and only
                // if neither a live nor a snapshot page of it is still dirty.
                if (removedDirty && dirtyPagesOf(object.fileId) == 0)
                {
                    expectedEvents.emplace_back("clean", object.fileId);
                }
                mapper->UnmapPages(object, interval, [](const PageDescriptor&) {});
                break;
            }
            case 6: // evict clean unpinned pages of odd or even page ids
            {
                const std::uint64_t parity = pick(2);
                std::uint64_t expected = 0;
                for (auto it = model.begin(); it != model.end();)
                {
                    // Dirty and pinned pages are not offered, so the model keeps them whatever
                    // their parity. Since only clean pages leave, no notice is expected.
                    if (it->second.dirtyTime == 0 && !it->second.page.pinned &&
                        it->first % 2 == parity)
                    {
                        ++expected;
                        it = model.erase(it);
                    }
                    else
                    {
                        ++it;
                    }
                }
                EXPECT_EQ(mapper->UnmapAllEvictable([&](const PageDescriptor& page) {
                    return page.pageId % 2 == parity;
                }),
                          expected);
                break;
            }
            case 7: // pin some pages, or unpin the live pages of a file
                if (pick(2) == 0)
                {
                    PageDescriptors pages;
                    for (const std::uint64_t id : randomPages(3))
                    {
                        // Looked up and not taken from a guess, because PinPages counts by the
                        // flag in the descriptor. A wrong flag would make the pinned total drift.
                        pages.push_back(mapper->LookupPage(id));
                        model[id].page.pinned = true;
                    }
                    mapper->PinPages(pages);
                }
                else
                {
                    const FileId file(1, 1 + pick(3));
                    for (auto& [id, entry] : model)
                    {
                        // UnpinPages takes a file and touches its live pages; pages in snapshot 5
                        // keep their pinning.
                        if (entry.page.objectId == file &&
                            entry.page.snapshotId == PageDescriptor::liveSnapshot)
                        {
                            entry.page.pinned = false;
                        }
                    }
                    mapper->UnpinPages(file, [](const PageDescriptor&, const bool&) {});
                }
                break;
            }
            if (rollBack)
            {
                // The mapper has to return to its earlier totals as well as its earlier records,
                // and the check after the scope compares both with the restored model.
                scope.Rollback();
                model = before;
            }
            else
            {
                scope.Commit();
            }
        }
        check(step);
        // Stops at the first step that fails, since each later step would build on a state that no
        // longer matches the model.
        if (HasFatalFailure())
        {
            return;
        }
    }
}

} // namespace CacheMapperTestLocal
