/*
 * Builds a page map with known totals, damages its records directly in the store, and checks what
 * a new mapper makes of them through OpenForRecovery followed by CheckPages. A table of damage
 * cases gives the expected path, totals and named files, so the two calls must run in that order
 * before the totals are compared. Further tests cover where modification times resume after a
 * recovery, and how CheckPages hands pages to its check and to its remover. State passes from one
 * mapper to the next through the store that the fixture holds, which is why a mapper can be
 * dropped without Close to stand for a stopped process.
 */
#include "BlockStore/Cache/PageMapFixture.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace CacheMapperRecoveryTestLocal {

using namespace BlockStore;
using namespace PageMapFixtureLocal;
using PageMapFixtureLocal::MakePage;

// Handed to Open and OpenForRecovery alike, so the recovering mapper sees the version the records
// were made with.
constexpr CacheVersion currentVersion = 4;

std::uint64_t WallClockNanoseconds()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// A page map with live pages 10 (pinned), 11 (dirty) and 13, and a dirty snapshot page 12,
// stopped without Close unless told otherwise.
struct StoppedPageMap : PageMapWorld
{
    // The sizes add up to the totals the cases below start from: cached 1000 + 300 + 50 + 70 =
    // 1420, dirty 300 + 50 = 350. One page is pinned. The mapper dies with this constructor, so
    // later mappers know only what the records say.
    explicit StoppedPageMap(bool closed)
    {
        auto mapper = MakeMapper();
        Commit([&] {
            mapper->Open(false, currentVersion);
            const PageDescriptors pages = {MakePage(1, 0, 10, 1000), MakePage(1, 1, 11, 300),
                                           MakePage(2, 0, 12, 50, 5), MakePage(3, 0, 13, 70)};
            // Pages are mapped with no size first, and the sizes follow in UpdateStoredSize, which
            // is the call that moves the totals.
            PageDescriptors unsized = pages;
            for (PageDescriptor& page : unsized)
            {
                page.storedBytes = PageDescriptor::unsetSize;
            }
            mapper->MapPages(ExtendedObjectId(), unsized);
            mapper->UpdateStoredSize(ExtendedObjectId(), pages);
            mapper->PinPages({mapper->LookupPage(10)});
            // Looked up after sizing, so the copies hold the stored sizes. The order matters to
            // the cases: dirty[0] is page 11 of file 1, dirty[1] is page 12 of file 2.
            dirty = {mapper->LookupPage(11), mapper->LookupPage(12)};
            for (PageDescriptor& page : dirty)
            {
                // The times are kept in the member as well as in the records, because the time and
                // object index keys contain them and could not be rebuilt otherwise.
                page.modTime = mapper->NextModTime();
            }
            mapper->MarkPagesDirty(dirty);
            if (closed)
            {
                mapper->Close();
            }
        });
    }

    // Goes to the store directly and past any mapper, so neither the totals nor the related
    // records follow the change. That mismatch is the damage.
    void Delete(const ConstTuple& key)
    {
        Commit([&] { bookkeeping.store->Delete(key.GetMemRange()); });
    }

    // Overwrites a record that exists under the key and creates one that does not. Like Delete, it
    // leaves the totals alone.
    void Put(const ConstTuple& key, const MemRange& value)
    {
        Commit([&] { bookkeeping.store->Put(key.GetMemRange(), value); });
    }

    // Pages 11 and 12 with the modification times under which they were marked dirty.
    PageDescriptors dirty;
};

// The text a page map's error line gives for dropped unflushed data of these files.
std::string DroppedDirtyLine(const std::vector<FileId>& files)
{
    // The list is written with the stream operator for file id vectors, so the expected text does
    // not depend on a format spelled out here.
    std::ostringstream line;
    line << "Dropped unflushed data of damaged cache records of files " << files;
    return line.str();
}

// Every damage is recovered from: the page map opens, what is damaged is dropped with its share
// of the totals, unflushed data that went with it is named in an error line, and the records left
// agree with each other and with the totals.
TEST(CacheMapperRecoveryTest, DamagedRecordsAreDroppedAndTheRestRecovered)
{
    using namespace PageMapRecords;
    // Gives the 8 raw bytes of the number in the byte order of the machine, the form in which the
    // cases overwrite a total.
    const auto counter = [](std::int64_t value) {
        return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
    };
    // A well-formed tuple with a single string, put where the record of a page or a dirty time
    // belongs.
    const Tuple garbage = MakeTuple(std::string("garbage"));
    struct Case
    {
        const char* what;
        bool closed;
        // Runs after the map has stopped and before the recovering mapper is made.
        std::function<void(StoppedPageMap&)> damage;
        // Whether the thorough path ran, the totals after the page check, and the files whose
        // unflushed data was dropped.
        bool thorough;
        // Both totals are read after CheckPages, so they include what its remover took away, not
        // just what the open dropped.
        std::int64_t cachedBytes;
        std::int64_t dirtyBytes;
        // Empty by default, which also demands that no error line about dropped data appears.
        std::vector<FileId> droppedDirty = {};
    };
    // The key comes from a function because some keys contain modification times that exist only
    // once the map is built. The value is captured by copy, so its bytes live as long as the case.
    const auto put = [](std::function<Tuple(StoppedPageMap&)> key, std::string value) {
        return [key, value](StoppedPageMap& map) {
            map.Put(key(map), MemRange(value.data(), value.size()));
        };
    };
    const auto erase = [](std::function<Tuple(StoppedPageMap&)> key) {
        return [key](StoppedPageMap& map) { map.Delete(key(map)); };
    };
    // Copied with its explicit length, since tuple bytes may contain zeros that would end a C
    // string early.
    const std::string garbageValue(garbage.GetMemRange().GetBegin(),
                                   garbage.GetMemRange().GetSize());
    // Expected totals are 1420 and 350 less the dropped page. Losing clean page 13 leaves 1420 -
    // 70 = 1350 cached; losing page 11 leaves 1120 and 50; losing page 12 leaves 1370 and 300. A
    // wrong but plausible total of 2000 is taken over as it stands, because the quick path does
    // not recount. Cached bytes of 5 or -1 contradict the 350 dirty bytes or the range and force
    // the recount. Without the marker the store counts as new, so both totals are 0.
    const std::vector<Case> cases = {
        {"clean close", true, [](StoppedPageMap&) {}, false, 1420, 350},
        {"clean close with plausible wrong totals", true,
         put([](StoppedPageMap&) { return MapKey(cachedBytesIndex); }, counter(2000)), false, 2000,
         350},
        {"clean close with dirty bytes above the cached ones", true,
         put([](StoppedPageMap&) { return MapKey(cachedBytesIndex); }, counter(5)), true, 1420,
         350},
        {"clean close with negative cached bytes", true,
         put([](StoppedPageMap&) { return MapKey(cachedBytesIndex); }, counter(-1)), true, 1420,
         350},
        {"clean close with pinned pages but no page", true,
         [&](StoppedPageMap& map) {
             for (const std::uint64_t page : {10, 11, 12, 13})
             {
                 // Looked up before the deletes, because the logical key is built from the stored
                 // descriptor. The unopened mapper serves for a plain lookup.
                 const PageDescriptor stored = map.MakeMapper()->LookupPage(page);
                 map.Delete(LogicalKey(stored));
                 map.Delete(PhysicalKey(page));
             }
             // Both byte totals are set to 0 to match the empty map. The temporary string lives to
             // the end of the statement, so its bytes outlast the Put.
             map.Put(MapKey(cachedBytesIndex), MemRange(counter(0).data(), 8));
             map.Put(MapKey(dirtyBytesIndex), MemRange(counter(0).data(), 8));
             // The dirty records go too, all three per page. What remains contradictory is the
             // total of one pinned page, and no file is left to name in an error line.
             for (const PageDescriptor& page : map.dirty)
             {
                 map.Delete(DirtyKey(page.pageId));
                 map.Delete(TimeDirtyKey(page.modTime, page.pageId));
                 map.Delete(ObjectDirtyKey(page.objectId, page.modTime, page.pageId));
             }
         },
         true, 0, 0},
        {"unclean stop", false, [](StoppedPageMap&) {}, true, 1420, 350},
        {"short statistics record", true,
         [](StoppedPageMap& map) { map.Put(MapKey(dirtyBytesIndex), MemRange("\1\0\0", 3)); }, true,
         1420, 350},
        {"missing marker", false, erase([](StoppedPageMap&) { return MapKey(markerIndex); }), false,
         0, 0},
        {"logical record without physical record", false,
         erase([](StoppedPageMap&) { return PhysicalKey(13); }), true, 1350, 350},
        {"physical record without logical record", false, erase([](StoppedPageMap&) {
             return LogicalKey(FileId(1, 3), PageDescriptor::liveSnapshot, 0);
         }),
         true, 1350, 350},
        {"dirty physical record without logical record",
         false,
         erase([](StoppedPageMap&) {
             return LogicalKey(FileId(1, 1), PageDescriptor::liveSnapshot, 1);
         }),
         true,
         1120,
         50,
         {FileId(1, 1)}},
        {"records disagreeing on the stored size", false,
         [](StoppedPageMap& map) {
             // Page 13 gets 71 bytes in its physical record while its logical record still says
             // 70. Neither is believed, and the page is dropped with the 70 bytes.
             PageDescriptor page = MakePage(3, 0, 13, 71);
             map.Put(PhysicalKey(13), PhysicalValue(page).GetMemRange());
         },
         true, 1350, 350},
        {"garbage physical value", false,
         put([](StoppedPageMap&) { return PhysicalKey(13); }, garbageValue), true, 1350, 350},
        {"garbage logical value", false,
         put(
             [](StoppedPageMap&) {
                 return LogicalKey(FileId(1, 3), PageDescriptor::liveSnapshot, 0);
             },
             garbageValue),
         true, 1350, 350},
        {"garbage physical key", false,
         put([](StoppedPageMap&) { return MakeTuple(std::string("H"), Version(1, 2)); },
             garbageValue),
         true, 1420, 350},
        {"garbage logical key", false,
         put([](StoppedPageMap&) { return MakeTuple(std::string("A"), std::string("x")); },
             garbageValue),
         true, 1420, 350},
        {"dirty record without its time index",
         false,
         erase([](StoppedPageMap& map) { return TimeDirtyKey(map.dirty[0].modTime, 11); }),
         true,
         1120,
         50,
         {FileId(1, 1)}},
        {"dirty record without its object index",
         false,
         erase([](StoppedPageMap& map) {
             // The key takes the file without its snapshot, although page 12 belongs to snapshot
             // 5.
             return ObjectDirtyKey(FileId(1, 2), map.dirty[1].modTime, 12);
         }),
         true,
         1370,
         300,
         {FileId(1, 2)}},
        {"dirty record without a page",
         false,
         [](StoppedPageMap& map) {
             // All three dirty records exist and agree on time 7, so the missing page is the sole
             // fault. File 9 stands only in the object index key, so that is where the name in the
             // error line has to come from. No page had a size, hence the totals stay at 1420 and
             // 350.
             map.Put(DirtyKey(99), DirtyValue(7).GetMemRange());
             map.Put(TimeDirtyKey(7, 99), MemRange());
             map.Put(ObjectDirtyKey(FileId(1, 9), 7, 99), MemRange());
         },
         true,
         1420,
         350,
         {FileId(1, 9)}},
        {"dirty page without a stored size",
         false,
         [](StoppedPageMap& map) {
             // Both page records are rewritten alike, so they agree with each other and only the
             // size is missing. The page is dropped with the 300 bytes the totals held for it.
             PageDescriptor page = MakePage(1, 1, 11, PageDescriptor::unsetSize);
             map.Put(PhysicalKey(11), PhysicalValue(page).GetMemRange());
             map.Put(LogicalKey(page), LogicalValue(page).GetMemRange());
         },
         true,
         1120,
         50,
         {FileId(1, 1)}},
        {"garbage dirty value",
         false,
         put([](StoppedPageMap&) { return DirtyKey(11); }, garbageValue),
         true,
         1120,
         50,
         {FileId(1, 1)}},
        {"garbage dirty key", false,
         put([](StoppedPageMap&) { return MakeTuple(std::string("D"), Version(1, 2)); },
             garbageValue),
         true, 1420, 350},
        {"index entries without a dirty record", false,
         [](StoppedPageMap& map) {
             // Page 13 is clean, so these two entries point at no dirty record. The third has a
             // string where the time belongs. All are stale index data, so no file is named and no
             // total moves.
             map.Put(TimeDirtyKey(5, 13), MemRange());
             map.Put(ObjectDirtyKey(FileId(1, 3), 5, 13), MemRange());
             map.Put(MakeTuple(std::string("T"), std::string("x"), std::uint64_t{1}), MemRange());
         },
         true, 1420, 350},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        StoppedPageMap map(c.closed);
        c.damage(map);
        auto mapper = map.MakeMapper();
        // Set up before the open, whose warning and error lines are what the case checks.
        LogCapture capture("DataCache.PageMapper", LogLevel::Info);
        std::vector<std::uint64_t> removed;
        map.Commit([&] {
            mapper->OpenForRecovery(currentVersion);
            // The check accepts whatever it is offered, so a page reaches the remover only when
            // CheckPages itself finds its records inconsistent.
            mapper->CheckPages([](const PageDescriptor&, const bool&) { return true; },
                               [&](const PageDescriptor& page) {
                                   removed.push_back(page.pageId);
                                   mapper->RemoveInconsistentPage(page);
                               });
        });
        // Damage must be handled inside the mapper; reaching the termination guard would be
        // recorded here.
        EXPECT_TRUE(map.bookkeeping.terminations.empty());
        EXPECT_EQ(
            capture.Contains(LogLevel::Warning, "Mapper ReOpen failed. Doing a thorough recovery."),
            c.thorough);
        EXPECT_EQ(mapper->GetCachedBytes(), c.cachedBytes);
        EXPECT_EQ(mapper->GetDirtyBytes(), c.dirtyBytes);
        // The quick path trusts the stored totals, so a comparison with the records would fail for
        // the case that keeps 2000 instead of 1420.
        if (c.thorough)
        {
            EXPECT_EQ(RecordProblems(*map.bookkeeping.store, *mapper), "");
        }
        // Compared both ways: the line must appear when dirty data is lost and must be absent
        // otherwise.
        EXPECT_EQ(capture.Contains(LogLevel::Error, "Dropped unflushed data"),
                  !c.droppedDirty.empty());
        if (!c.droppedDirty.empty())
        {
            EXPECT_TRUE(capture.Contains(LogLevel::Error, DroppedDirtyLine(c.droppedDirty)));
        }
        // Opened either way: a second open is refused.
        EXPECT_THROW(mapper->Open(false, currentVersion), InvalidStateException);
    }
}

// The first block recovers with a dirty time ahead of the clock, the second with no dirty page
// left, so each of the two lower bounds is seen on its own.
TEST(CacheMapperRecoveryTest, ModificationTimesContinueAboveTheNewestDirtyTimeOrTheWallClock)
{
    {
        StoppedPageMap map(false);
        // A dirty time far above any clock, as left by a run before a reboot.
        const std::uint64_t future = WallClockNanoseconds() + (std::uint64_t{1} << 50);
        // Page 11 is moved to the new time in all three of its records. Leaving one behind would
        // make the page inconsistent, and it would be dropped together with the time under test.
        // The dirty record is overwritten in place, as its key holds no time.
        map.Delete(PageMapRecords::TimeDirtyKey(map.dirty[0].modTime, 11));
        map.Delete(PageMapRecords::ObjectDirtyKey(FileId(1, 1), map.dirty[0].modTime, 11));
        map.Put(PageMapRecords::DirtyKey(11), PageMapRecords::DirtyValue(future).GetMemRange());
        map.Put(PageMapRecords::TimeDirtyKey(future, 11), MemRange());
        map.Put(PageMapRecords::ObjectDirtyKey(FileId(1, 1), future, 11), MemRange());
        auto mapper = map.MakeMapper();
        map.Commit([&] { mapper->OpenForRecovery(currentVersion); });
        EXPECT_GT(mapper->NextModTime(), future);
    }
    {
        StoppedPageMap map(false);
        map.Commit([&] {
            auto cleaner = map.MakeMapper();
            cleaner->OpenForRecovery(currentVersion);
            // With pages 11 and 12 clean, no stored dirty time remains to continue from, and the
            // clock is the bound left.
            cleaner->MarkPagesClean(map.dirty);
        });
        // Read before the mapper exists, so the comparison holds whether the mapper takes the
        // clock when it opens or when it is asked for a time.
        const std::uint64_t before = WallClockNanoseconds();
        auto mapper = map.MakeMapper();
        map.Commit([&] { mapper->OpenForRecovery(currentVersion); });
        EXPECT_GE(mapper->NextModTime(), before);
    }
}

// Starts with pages 0 to 9 of file 1, where page id and block number are the same, 100 bytes each
// and all clean. The tests then let CheckPages walk them.
class CacheMapperCheckPagesTest : public PageMapFixture
{
protected:
    CacheMapperCheckPagesTest()
    {
        Commit([&] {
            mapper->Open(false, currentVersion);
            PageDescriptors pages;
            for (std::uint64_t page = 0; page < 10; ++page)
            {
                pages.push_back(MakePage(1, static_cast<std::uint32_t>(page), page));
            }
            PageDescriptors unsized = pages;
            for (PageDescriptor& page : unsized)
            {
                page.storedBytes = PageDescriptor::unsetSize;
            }
            mapper->MapPages(ExtendedObjectId(), unsized);
            mapper->UpdateStoredSize(ExtendedObjectId(), pages);
        });
    }

    // Checks every page, rejecting those `reject` names, and removes them as the cache does.
    void Check(const std::function<bool(std::uint64_t)>& reject)
    {
        Commit([&] {
            mapper->CheckPages(
                [&](const PageDescriptor& page, const bool& dirty) {
                    checked.push_back(page.pageId);
                    // The descriptor handed to the check carries the dirty time, so its flag and
                    // its time must tell the same story.
                    EXPECT_EQ(dirty, page.modTime != 0);
                    // True keeps the page; false sends it to the remover.
                    return !reject(page.pageId);
                },
                [&](const PageDescriptor& page) {
                    removed.push_back(page.pageId);
                    // Removes records from the store while CheckPages is still walking it, which
                    // is what makes the scan restart.
                    mapper->RemoveInconsistentPage(page);
                });
        });
    }

    // Initialised before the constructor body runs, which already opens it.
    std::unique_ptr<CacheMapper> mapper = MakeMapper();
    std::vector<std::uint64_t> checked;
    std::vector<std::uint64_t> removed;
};

// Odd pages go, even ones stay. The list of checked pages proves that a restart neither repeats
// nor skips a page, and five pages of 100 bytes leave 500.
TEST_F(CacheMapperCheckPagesTest, RemovesExactlyTheRejectedPagesDespiteScanRestarts)
{
    Check([](std::uint64_t page) { return page % 2 == 1; });
    EXPECT_EQ(checked, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(removed, (std::vector<std::uint64_t>{1, 3, 5, 7, 9}));
    EXPECT_EQ(mapper->GetCachedBytes(), 500);
    EXPECT_EQ(RecordProblems(*bookkeeping.store, *mapper), "");
}

// Page 3 loses its time index entry and page 4 stays whole. Page 3 must be removed without the
// check being asked, although that check rejects nothing, and its 100 of the 200 dirty bytes go
// with it.
TEST_F(CacheMapperCheckPagesTest, DirtyPagesWithBrokenIndexesGoStraightToTheRemover)
{
    PageDescriptors dirty = {mapper->LookupPage(3), mapper->LookupPage(4)};
    for (PageDescriptor& page : dirty)
    {
        page.modTime = mapper->NextModTime();
    }
    Commit([&] { mapper->MarkPagesDirty(dirty); });
    Commit([&] {
        bookkeeping.store->Delete(PageMapRecords::TimeDirtyKey(dirty[0].modTime, 3).GetMemRange());
    });

    Check([](std::uint64_t) { return false; });
    EXPECT_EQ(checked, (std::vector<std::uint64_t>{0, 1, 2, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(removed, std::vector<std::uint64_t>{3});
    EXPECT_EQ(mapper->GetDirtyBytes(), 100);
    EXPECT_EQ(RecordProblems(*bookkeeping.store, *mapper), "");
}

// The remover only notes page 5 and leaves its records in place. The scan must still move past it,
// offering it once instead of finding it again after each restart.
TEST_F(CacheMapperCheckPagesTest, ARemoverThatLeavesThePageDoesNotStallTheScan)
{
    Commit([&] {
        mapper->CheckPages([](const PageDescriptor& page, const bool&) { return page.pageId != 5; },
                           [&](const PageDescriptor& page) { removed.push_back(page.pageId); });
    });
    EXPECT_EQ(removed, std::vector<std::uint64_t>{5});
}

} // namespace CacheMapperRecoveryTestLocal
