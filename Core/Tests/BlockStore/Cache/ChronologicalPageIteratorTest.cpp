#include "BlockStore/Cache/ChronologicalPageIterator.h"

#include "BlockStore/Cache/WriteBackFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace ChronologicalPageIteratorTestLocal {

using namespace BlockStore;
using namespace WriteBackFixtureLocal;

class ChronologicalPageIteratorTest : public ::testing::Test, protected WriteBackWorld
{
protected:
    std::uint64_t NextPageId() { return iterator.Next().page.pageId; }

    void MarkClean(const PageDescriptor& page)
    {
        Commit([&] { pageMap->MarkPagesClean({page}); });
    }

    ChronologicalPageIterator iterator{&cache};
};

TEST_F(ChronologicalPageIteratorTest, HandsOutPagesOldestFirstAndStartsAgainWhenThroughThem)
{
    const PageDescriptor older = WriteDirtyPage(7, 0, "older");
    const PageDescriptor newer = WriteDirtyPage(8, 0, "newer");

    const DirtyPageEntry first = iterator.Next();
    EXPECT_EQ(first.page.pageId, older.pageId);
    EXPECT_EQ(first.page.modTime, older.modTime);
    EXPECT_EQ(first.extra, 0u);
    EXPECT_EQ(NextPageId(), newer.pageId);
    // Nothing after the newer page: the walk restarts from the oldest one still dirty.
    EXPECT_EQ(NextPageId(), older.pageId);

    MarkClean(older);
    MarkClean(newer);
    EXPECT_TRUE(iterator.Next().IsEmpty());
}

TEST_F(ChronologicalPageIteratorTest, PageDirtiedAfterARestartWaitsForTheNextRestartUnlessForced)
{
    const PageDescriptor first = WriteDirtyPage(7, 0, "first");
    iterator.Restart();
    const PageDescriptor later = WriteDirtyPage(7, 1, "later");

    EXPECT_EQ(NextPageId(), first.pageId);
    // The failed fetch restarts, which takes a new limit: now the later page is in.
    EXPECT_EQ(NextPageId(), first.pageId);
    EXPECT_EQ(NextPageId(), later.pageId);

    iterator.Restart();
    const PageDescriptor forced = WriteDirtyPage(7, 2, "forced");
    iterator.SetForce(true);
    EXPECT_EQ(iterator.GetLimit(), ChronologicalPageIterator::noLimit);
    EXPECT_EQ(NextPageId(), first.pageId);
    EXPECT_EQ(NextPageId(), later.pageId);
    EXPECT_EQ(NextPageId(), forced.pageId);
}

TEST_F(ChronologicalPageIteratorTest, PageInLineBeingUploadedStopsTheWalk)
{
    const PageDescriptor oldest = WriteDirtyPage(7, 0, "oldest");
    WriteDirtyPage(7, 1, "younger");
    cache.GetFlushingPages().Set(oldest.pageId, CacheBase::FlushingState::Sent);

    EXPECT_TRUE(iterator.Next().IsEmpty());

    // An entry back at state 0 no longer counts as an upload.
    cache.GetFlushingPages().Set(oldest.pageId, CacheBase::FlushingState::Idle);
    EXPECT_EQ(NextPageId(), oldest.pageId);
}

// Held pages wait for the rest of their file: the walk goes past them, the file's and the
// cache's, and stops again only at a page being uploaded.
TEST_F(ChronologicalPageIteratorTest, HeldPagesAreSteppedOver)
{
    const PageDescriptor held = WriteDirtyPage(7, 0, "held");
    const PageDescriptor alsoHeld = WriteDirtyPage(7, 1, "also held");
    const PageDescriptor next = WriteDirtyPage(7, 2, "next");
    const PageDescriptor sent = WriteDirtyPage(8, 0, "sent");
    const PageDescriptor last = WriteDirtyPage(8, 1, "last");
    for (const PageDescriptor& page : {held, alsoHeld})
    {
        cache.GetFlushingPages().Set(page.pageId, CacheBase::FlushingState::Held);
    }
    cache.GetFlushingPages().Set(sent.pageId, CacheBase::FlushingState::Sent);

    EXPECT_EQ(NextPageId(), next.pageId);
    cache.GetFlushingPages().Set(next.pageId, CacheBase::FlushingState::Sent);
    EXPECT_TRUE(iterator.Next().IsEmpty());
    cache.GetFlushingPages().Erase(next.pageId);

    PageTraversalContext ofFile(&cache);
    EXPECT_EQ(ofFile.FetchObject(ExtendedObjectId(FileId(1, 7))).page.pageId, next.pageId);
    EXPECT_TRUE(ofFile.FetchObject(ExtendedObjectId(FileId(1, 7))).IsEmpty());

    cache.GetFlushingPages().Erase(sent.pageId);
    EXPECT_EQ(NextPageId(), next.pageId);
    EXPECT_EQ(NextPageId(), sent.pageId);
    EXPECT_EQ(NextPageId(), last.pageId);
}

// A restart goes straight past the held pages the walk met before every other page, while no
// page has left the held state: a held page that leaves it, to be uploaded again or because it
// was written again, is in line again at the next restart, before the younger pages.
TEST_F(ChronologicalPageIteratorTest, RestartsSkipLeadingHeldPagesOnlyWhileNoneLeavesTheState)
{
    CacheBase::FlushingPagesTable& flushing = cache.GetFlushingPages();
    const PageDescriptor first = WriteDirtyPage(7, 0, "first");
    const PageDescriptor second = WriteDirtyPage(7, 1, "second");
    const PageDescriptor third = WriteDirtyPage(7, 2, "third");
    const PageDescriptor fourth = WriteDirtyPage(8, 0, "fourth");
    for (const PageDescriptor& page : {first, second})
    {
        flushing.Set(page.pageId, CacheBase::FlushingState::Held);
    }
    EXPECT_EQ(NextPageId(), third.pageId);
    flushing.Set(third.pageId, CacheBase::FlushingState::Held);
    EXPECT_EQ(NextPageId(), fourth.pageId);
    // All held now but the last: a restart finds it again, past the three held ones.
    EXPECT_EQ(NextPageId(), fourth.pageId);
    flushing.Set(fourth.pageId, CacheBase::FlushingState::Sent);
    EXPECT_TRUE(iterator.Next().IsEmpty());

    struct Departure
    {
        const char* what;
        std::function<void()> leave;
        std::uint64_t expected;
    };
    const std::vector<Departure> departures = {
        // The upload went nowhere: the page is idle and dirty again.
        {"erased", [&] { flushing.Erase(second.pageId); }, second.pageId},
        // Set to the state it has: nothing left, the restart still skips the held pages.
        {"set again", [&] { flushing.Set(first.pageId, CacheBase::FlushingState::Held); },
         ChronologicalPageIterator::noLimit},
        // A page being uploaded again stops the walk where it stands.
        {"sent again",
         [&] {
             flushing.Set(first.pageId, CacheBase::FlushingState::Sent);
             flushing.Set(second.pageId, CacheBase::FlushingState::Held);
         },
         ChronologicalPageIterator::noLimit},
        {"erased after a resend", [&] { flushing.Erase(first.pageId); }, first.pageId},
    };
    for (const Departure& departure : departures)
    {
        SCOPED_TRACE(departure.what);
        departure.leave();
        iterator.Restart();
        const DirtyPageEntry entry = iterator.Next();
        if (departure.expected == ChronologicalPageIterator::noLimit)
        {
            EXPECT_TRUE(entry.IsEmpty());
            continue;
        }
        EXPECT_EQ(entry.page.pageId, departure.expected);
        flushing.Set(departure.expected, CacheBase::FlushingState::Held);
    }

    // Written again while held, the page is in line once more at its new time.
    flushing.Erase(fourth.pageId);
    flushing.Set(fourth.pageId, CacheBase::FlushingState::Held);
    const PageDescriptor rewritten = Rewrite(third, "third again");
    flushing.Set(third.pageId, CacheBase::FlushingState::KeepDirty);
    flushing.Erase(third.pageId);
    iterator.Restart();
    const DirtyPageEntry again = iterator.Next();
    EXPECT_EQ(again.page.pageId, third.pageId);
    EXPECT_EQ(again.page.modTime, rewritten.modTime);
}

// A restart starts past the leading held pages, also those a walk stepped over on their keys
// alone, and keeps that place when a page leaves the held state without being in line there
// again; one released (idle, still dirty at its time) sends it back to the oldest page, as does
// a departure the table no longer keeps.
struct RunDeparture
{
    const char* what;
    std::size_t kept;
    // Makes pages of the run (three held pages) leave the held state.
    std::function<void(WriteBackWorld& world, const std::vector<PageDescriptor>& run)> leave;
    bool runKept;
    // Which page the walk offers next once the page after the run is no longer uploaded: the
    // middle one or that page.
    bool middleNext;
};

class HeldRunTest : public ::testing::TestWithParam<RunDeparture>, protected WriteBackWorld
{};

TEST_P(HeldRunTest, ARestartKeepsItsPlacePastHeldPagesUnlessOneIsInLineThereAgain)
{
    const RunDeparture& departure = GetParam();
    CacheBase::FlushingPagesTable& flushing = cache.GetFlushingPages();
    flushing.KeepDepartures(CacheBase::FlushingState::Held, departure.kept);
    const PageDescriptor first = WriteDirtyPage(7, 0, "first");
    const PageDescriptor middle = WriteDirtyPage(8, 0, "middle");
    const PageDescriptor third = WriteDirtyPage(7, 1, "third");
    const PageDescriptor next = WriteDirtyPage(8, 1, "next");
    for (const PageDescriptor& page : {first, middle, third})
    {
        flushing.Set(page.pageId, CacheBase::FlushingState::Held);
    }
    PageTraversalContext context(&cache);
    context.Rewind();
    EXPECT_EQ(context.Fetch(0).page.pageId, next.pageId);
    flushing.Set(next.pageId, CacheBase::FlushingState::Sent);
    context.Rewind();
    const std::pair<std::uint64_t, std::uint64_t> pastRun{third.modTime, third.pageId + 1};
    ASSERT_EQ(context.GetRewindPoint(), pastRun);
    EXPECT_TRUE(context.Fetch(0).IsEmpty());

    departure.leave(*this, {first, middle, third});
    context.Rewind();
    const std::pair<std::uint64_t, std::uint64_t> oldest{0, 0};
    EXPECT_EQ(context.GetRewindPoint(), departure.runKept ? pastRun : oldest);
    flushing.Erase(next.pageId);
    context.Rewind();
    EXPECT_EQ(context.Fetch(0).page.pageId, departure.middleNext ? middle.pageId : next.pageId);
}

void MarkCleanAndErase(WriteBackWorld& world, const PageDescriptor& page)
{
    world.Commit([&] { world.pageMap->MarkPagesClean({page}); });
    world.cache.GetFlushingPages().Erase(page.pageId);
}

INSTANTIATE_TEST_SUITE_P(
    Departures, HeldRunTest,
    ::testing::Values(
        RunDeparture{"committed", 16,
                     [](WriteBackWorld& world, const std::vector<PageDescriptor>& run) {
                         const PageDescriptor& middle = run[1];
                         MarkCleanAndErase(world, middle);
                     },
                     true, false},
        RunDeparture{"removed", 16,
                     [](WriteBackWorld& world, const std::vector<PageDescriptor>& run) {
                         const PageDescriptor& middle = run[1];
                         world.cache.GetFlushingPages().Set(middle.pageId,
                                                            CacheBase::FlushingState::Removed);
                         MarkCleanAndErase(world, middle);
                     },
                     true, false},
        // In line again only after the page that followed the run.
        RunDeparture{"written again", 16,
                     [](WriteBackWorld& world, const std::vector<PageDescriptor>& run) {
                         const PageDescriptor& middle = run[1];
                         world.Rewrite(middle, "middle again");
                         world.cache.GetFlushingPages().Set(middle.pageId,
                                                            CacheBase::FlushingState::KeepDirty);
                         world.cache.GetFlushingPages().Erase(middle.pageId);
                     },
                     true, false},
        RunDeparture{"released", 16,
                     [](WriteBackWorld& world, const std::vector<PageDescriptor>& run) {
                         const PageDescriptor& middle = run[1];
                         world.cache.GetFlushingPages().Erase(middle.pageId);
                     },
                     false, true},
        // Released after a clean departure: the walk must look past the first.
        RunDeparture{"committed then released", 16,
                     [](WriteBackWorld& world, const std::vector<PageDescriptor>& run) {
                         MarkCleanAndErase(world, run[0]);
                         world.cache.GetFlushingPages().Erase(run[1].pageId);
                     },
                     false, true},
        // More departures than kept: the table cannot tell them all.
        RunDeparture{"beyond what is kept", 1,
                     [](WriteBackWorld& world, const std::vector<PageDescriptor>& run) {
                         for (const PageDescriptor& page : run)
                         {
                             MarkCleanAndErase(world, page);
                         }
                     },
                     false, false}),
    [](const ::testing::TestParamInfo<RunDeparture>& info) {
        std::string name = info.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// The departures kept are told from any count the log still covers, in order and each time a
// page leaves; counts before what it keeps (or none kept) are refused, whatever the state.
TEST(PageStateTableTest, TellsTheKeptDeparturesSinceACount)
{
    using State = CacheBase::FlushingState;
    CacheBase::FlushingPagesTable table;
    const auto since = [&table](std::uint64_t count) {
        std::vector<std::uint64_t> told;
        const bool known = table.ForEachDepartureSince(
            count, [&told](std::uint64_t page) { told.push_back(page); });
        return std::pair{known, told};
    };
    table.Set(1, State::Held);
    table.Erase(1);
    EXPECT_FALSE(since(0).first) << "nothing kept yet";

    table.KeepDepartures(State::Held, 2);
    const std::uint64_t start = table.GetDepartures(State::Held);
    for (const std::uint64_t page : {2, 3, 4})
    {
        table.Set(page, State::Held);
    }
    table.Set(2, State::KeepDirty);
    table.Set(5, State::Sent);
    table.Erase(5);
    table.Erase(3);
    table.Set(2, State::Held);
    table.Erase(2);
    using Told = std::pair<bool, std::vector<std::uint64_t>>;
    EXPECT_EQ(since(start), (Told{true, {2, 3, 2}}));
    EXPECT_EQ(since(start + 2), (Told{true, {2}}));
    EXPECT_EQ(since(start + 3), (Told{true, {}}));
    EXPECT_FALSE(since(start + 4).first) << "a count not reached yet";

    // Full at twice the capacity, the log drops its older half.
    table.Erase(4);
    table.Set(6, State::Held);
    table.Erase(6);
    EXPECT_FALSE(since(start).first);
    EXPECT_EQ(since(table.GetDepartures(State::Held) - 2), (Told{true, {4, 6}}));
}

// The table counts an entry leaving a state only when its state changes or it is removed.
TEST(PageStateTableTest, CountsDeparturesFromEachState)
{
    CacheBase::FlushingPagesTable table;
    using State = CacheBase::FlushingState;
    table.Set(1, State::Sent);
    table.Set(1, State::Sent);
    table.Erase(2);
    EXPECT_EQ(table.GetDepartures(State::Sent), 0u);
    table.Set(1, State::Held);
    EXPECT_EQ(table.GetDepartures(State::Sent), 1u);
    EXPECT_EQ(table.GetDepartures(State::Held), 0u);
    table.Erase(1);
    EXPECT_EQ(table.GetDepartures(State::Held), 1u);
    EXPECT_EQ(table.Get(1), State::Idle);
}

// A lag longer than every time handed out leaves nothing due; every thousandth restart lifts the
// limit once anyway.
TEST_F(ChronologicalPageIteratorTest, AgeLimitHoldsPagesBackExceptOnEveryThousandthRestart)
{
    const PageDescriptor page = WriteDirtyPage(7, 0, "young");
    iterator.SetLag(std::numeric_limits<std::uint64_t>::max());
    iterator.Restart();
    EXPECT_EQ(iterator.GetLimit(), 1u);
    while (iterator.GetRestarts() < 998)
    {
        iterator.Restart();
    }
    // Restart 999 keeps the limit.
    EXPECT_TRUE(iterator.Next().IsEmpty());
    EXPECT_EQ(iterator.GetRestarts(), 999u);
    // Restart 1000 lifts it.
    EXPECT_EQ(NextPageId(), page.pageId);
    EXPECT_EQ(iterator.GetRestarts(), 1000u);

    // An ordinary lag lets old pages through and holds young ones back.
    iterator.SetLag(1'000'000'000'000ull);
    iterator.Restart();
    EXPECT_TRUE(iterator.Next().IsEmpty());
    iterator.SetLag(0);
    iterator.Restart();
    EXPECT_EQ(NextPageId(), page.pageId);
}

} // namespace ChronologicalPageIteratorTestLocal
