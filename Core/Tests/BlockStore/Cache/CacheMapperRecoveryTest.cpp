#include "BlockStore/Cache/PageMapFixture.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <typeinfo>

namespace CacheMapperRecoveryTestLocal {

using namespace BlockStore;
using namespace PageMapFixtureLocal;
using PageMapFixtureLocal::MakePage;

constexpr CacheVersion currentVersion = 4;

// The kind and plain message of what `action` throws: "" when it returns.
std::string Outcome(const std::function<void()>& action)
{
    try
    {
        action();
        return "";
    }
    catch (const InvalidStateException& error)
    {
        return std::string("InvalidStateException: ") +
               dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat();
    }
    catch (const std::out_of_range&)
    {
        return "out_of_range";
    }
}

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
    explicit StoppedPageMap(bool closed)
    {
        auto mapper = MakeMapper();
        Commit([&] {
            mapper->Open(false, currentVersion);
            const PageDescriptors pages = {MakePage(1, 0, 10, 1000), MakePage(1, 1, 11, 300),
                                           MakePage(2, 0, 12, 50, 5), MakePage(3, 0, 13, 70)};
            PageDescriptors unsized = pages;
            for (PageDescriptor& page : unsized)
            {
                page.storedBytes = PageDescriptor::unsetSize;
            }
            mapper->MapPages(ExtendedObjectId(), unsized);
            mapper->UpdateStoredSize(ExtendedObjectId(), pages);
            mapper->PinPages({mapper->LookupPage(10)});
            dirty = {mapper->LookupPage(11), mapper->LookupPage(12)};
            for (PageDescriptor& page : dirty)
            {
                page.modTime = mapper->NextModTime();
            }
            mapper->MarkPagesDirty(dirty);
            if (closed)
            {
                mapper->Close();
            }
        });
    }

    void Delete(const ConstTuple& key)
    {
        Commit([&] { bookkeeping.store->Delete(key.GetMemRange()); });
    }

    void Put(const ConstTuple& key, const MemRange& value)
    {
        Commit([&] { bookkeeping.store->Put(key.GetMemRange(), value); });
    }

    PageDescriptors dirty;
};

TEST(CacheMapperRecoveryTest, DamagedRecordsRecoverOrFailAsTheyShould)
{
    using namespace PageMapRecords;
    struct Case
    {
        const char* what;
        bool closed;
        std::function<void(StoppedPageMap&)> damage;
        std::string outcome;
        // For an open: whether the thorough path ran, and the totals.
        bool thorough = false;
        std::int64_t cachedBytes = 0;
        std::int64_t dirtyBytes = 0;
    };
    const std::vector<Case> cases = {
        {"clean close with wrong totals", true,
         [](StoppedPageMap& map) {
             std::int64_t wrong = 5;
             map.Put(MapKey(cachedBytesIndex),
                     MemRange(reinterpret_cast<const char*>(&wrong), sizeof(wrong)));
         },
         "", false, 5, 350},
        {"unclean stop", false, [](StoppedPageMap&) {}, "", true, 1420, 350},
        {"short statistics record", true,
         [](StoppedPageMap& map) { map.Put(MapKey(dirtyBytesIndex), MemRange("\1\0\0", 3)); }, "",
         true, 1420, 350},
        {"missing marker", false, [](StoppedPageMap& map) { map.Delete(MapKey(markerIndex)); }, "",
         false, 0, 0},
        {"logical record without physical record", false,
         [](StoppedPageMap& map) { map.Delete(PhysicalKey(13)); },
         "InvalidStateException: Mapper found inconsistency between physical and page layouts. "},
        {"physical record without logical record", false,
         [](StoppedPageMap& map) {
             map.Delete(LogicalKey(FileId(1, 3), PageDescriptor::liveSnapshot, 0));
         },
         "out_of_range"},
        {"records disagreeing on the stored size", false,
         [](StoppedPageMap& map) {
             PageDescriptor page = MakePage(3, 0, 13, 71);
             map.Put(PhysicalKey(13), PhysicalValue(page).GetMemRange());
         },
         "InvalidStateException: Mapper found inconsistency between physical and page layouts. "},
        {"dirty record without its time index", false,
         [](StoppedPageMap& map) { map.Delete(TimeDirtyKey(map.dirty[0].modTime, 11)); },
         "InvalidStateException: Mapper hit bad dirty page metadata"},
        {"dirty record without its object index", false,
         [](StoppedPageMap& map) {
             map.Delete(ObjectDirtyKey(FileId(1, 2), map.dirty[1].modTime, 12));
         },
         "InvalidStateException: Mapper hit bad dirty page metadata"},
        {"dirty record without a page", false,
         [](StoppedPageMap& map) {
             map.Put(DirtyKey(99), DirtyValue(7).GetMemRange());
             map.Put(TimeDirtyKey(7, 99), MemRange());
             map.Put(ObjectDirtyKey(FileId(), 7, 99), MemRange());
         },
         "InvalidStateException: Mapper hit bad dirty page metadata"},
        {"dirty page without a stored size", false,
         [](StoppedPageMap& map) {
             PageDescriptor page = MakePage(1, 1, 11, PageDescriptor::unsetSize);
             map.Put(PhysicalKey(11), PhysicalValue(page).GetMemRange());
             map.Put(LogicalKey(page), LogicalValue(page).GetMemRange());
         },
         "InvalidStateException: Mapper hit bad dirty page metadata"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        StoppedPageMap map(c.closed);
        c.damage(map);
        auto mapper = map.MakeMapper();
        LogCapture capture("DataCache.PageMapper", LogLevel::Info);
        std::string outcome;
        {
            TransactionScope scope(map.transaction.get());
            outcome = Outcome([&] { mapper->OpenForRecovery(currentVersion); });
            if (outcome.empty())
            {
                scope.Commit();
            }
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_TRUE(map.bookkeeping.terminations.empty());
        if (!c.outcome.empty())
        {
            continue;
        }
        EXPECT_EQ(
            capture.Contains(LogLevel::Warning, "Mapper ReOpen failed. Doing a thorough recovery."),
            c.thorough);
        EXPECT_EQ(mapper->GetCachedBytes(), c.cachedBytes);
        EXPECT_EQ(mapper->GetDirtyBytes(), c.dirtyBytes);
        if (c.thorough)
        {
            EXPECT_EQ(mapper->GetPinnedPageCount(), 1u);
            EXPECT_EQ(RecordProblems(*map.bookkeeping.store, *mapper), "");
            EXPECT_TRUE(capture.Contains(LogLevel::Info,
                                         "Recovered stats: dirtyBytes=350 cachedBytes=1420"));
        }
        // Opened either way: a second open is refused.
        EXPECT_THROW(mapper->Open(false, currentVersion), InvalidStateException);
    }
}

TEST(CacheMapperRecoveryTest, ModificationTimesContinueAboveTheNewestDirtyTimeOrTheWallClock)
{
    {
        StoppedPageMap map(false);
        // A dirty time far above any clock, as left by a run before a reboot.
        const std::uint64_t future = WallClockNanoseconds() + (std::uint64_t{1} << 50);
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
            cleaner->MarkPagesClean(map.dirty);
        });
        const std::uint64_t before = WallClockNanoseconds();
        auto mapper = map.MakeMapper();
        map.Commit([&] { mapper->OpenForRecovery(currentVersion); });
        EXPECT_GE(mapper->NextModTime(), before);
    }
}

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
                    EXPECT_EQ(dirty, page.modTime != 0);
                    return !reject(page.pageId);
                },
                [&](const PageDescriptor& page) {
                    removed.push_back(page.pageId);
                    mapper->RemoveInconsistentPage(page);
                });
        });
    }

    std::unique_ptr<CacheMapper> mapper = MakeMapper();
    std::vector<std::uint64_t> checked;
    std::vector<std::uint64_t> removed;
};

TEST_F(CacheMapperCheckPagesTest, RemovesExactlyTheRejectedPagesDespiteScanRestarts)
{
    Check([](std::uint64_t page) { return page % 2 == 1; });
    EXPECT_EQ(checked, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(removed, (std::vector<std::uint64_t>{1, 3, 5, 7, 9}));
    EXPECT_EQ(mapper->GetCachedBytes(), 500);
    EXPECT_EQ(RecordProblems(*bookkeeping.store, *mapper), "");
}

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

TEST_F(CacheMapperCheckPagesTest, ARemoverThatLeavesThePageDoesNotStallTheScan)
{
    Commit([&] {
        mapper->CheckPages([](const PageDescriptor& page, const bool&) { return page.pageId != 5; },
                           [&](const PageDescriptor& page) { removed.push_back(page.pageId); });
    });
    EXPECT_EQ(removed, std::vector<std::uint64_t>{5});
}

} // namespace CacheMapperRecoveryTestLocal
