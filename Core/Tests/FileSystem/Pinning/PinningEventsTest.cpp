#include "Common/LogCapture.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Pinning/PinningFixture.h"
#include "FileSystem/Pinning/PinningManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace PinningEventsTestLocal {

using namespace PinningTest;
using Kind = PinnedEntryKind;
using Calls = std::vector<std::string>;

class PinningEventsTest : public PinningFixture
{
protected:
    void Event(void (PinningManager::*event)(), std::int64_t ms = 0)
    {
        Run([event](PinningManager& m) { (m.*event)(); }, ms);
    }
    void Moved(const FileId& entry, const FileId& from, const FileId& to)
    {
        paths.MoveTo(entry, to, entry == F ? "f" : "moved");
        Run([=](PinningManager& m) { m.OnEntryMoved(entry, from, to); });
    }
    std::vector<EntryPinState> States(const std::vector<boost::filesystem::path>& asked)
    {
        std::vector<EntryPinState> states;
        Run([&](PinningManager& m) { states = m.GetPinnedState(asked); });
        return states;
    }
    // Each PinRanges call as the texts of its bounds.
    std::vector<std::vector<std::string>> PinnedRanges()
    {
        std::vector<std::vector<std::string>> calls;
        ActorsTest::RunInActor<PreloadTest::FakePreloadMetaStore>(
            system, metaStore, [&](PreloadTest::FakePreloadMetaStore& s) {
                for (const std::vector<TupleRange>& ranges : s.pinned)
                {
                    calls.push_back(Texts(ranges));
                }
            });
        return calls;
    }
    static std::vector<std::string> Texts(const std::vector<TupleRange>& ranges)
    {
        std::vector<std::string> texts;
        for (const TupleRange& range : ranges)
        {
            texts.push_back(range.begin.ToString() + ".." + range.end.ToString());
        }
        return texts;
    }
};

TEST_F(PinningEventsTest, OnlyTheEventClearingTheLastPauseRepins)
{
    paths.unreadable = {B};
    Store({A1.ToString(), B.ToString()});
    Init();
    Event(&PinningManager::OnUnmounted);
    Event(&PinningManager::OnCacheDisabled);
    Event(&PinningManager::OnMounted);
    EXPECT_EQ(TakeCalls(), (Calls{"StopAll", "StopAll", "StopAll"}));
    EXPECT_EQ(States({"A/A1"}), std::vector<EntryPinState>{EntryPinState::Failed});

    // Events while paused still change the roots, but request nothing.
    Pin(A2);
    EXPECT_TRUE(TakeCalls().empty());
    EXPECT_EQ(Stored().size(), 3U);

    Event(&PinningManager::OnCacheEnabled);
    // Every readable listed entry, and nothing for the unreadable root.
    Calls calls = TakeCalls();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (Calls{Start(A1, "pin"), Start(A2, "pin")}));
    EXPECT_EQ(States({"A/A1"}), std::vector<EntryPinState>{EntryPinState::Pinned});
}

TEST_F(PinningEventsTest, StopsAreAwaited)
{
    Init();
    EditPreloader([](FakePinningPreloadManager& p) { p.stopDelayMs = 500; });
    auto done = Send([](PinningManager& m) { m.OnUnmounted(); });
    system.AdvanceTime(400);
    EXPECT_NE(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    system.AdvanceTime(100);
    EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

TEST_F(PinningEventsTest, FullSyncLetsOnlyUnpinsThroughAndReloadsStrictly)
{
    const FileId gone(1, 99);
    paths.Add(B1, gone, "gone");
    Store({A.ToString(), gone.ToString()});
    Init();
    paths.Remove(gone);
    // A try load keeps what it cannot find.
    Init();
    EXPECT_EQ(Entries().size(), 2U);

    LogCapture capture("PinningManager", LogLevel::Debug);
    Event(&PinningManager::OnSyncStarted);
    EXPECT_TRUE(Manager().IsSyncInProgress());
    EXPECT_EQ(TakeCalls(), Calls{"StopAll"});
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Sync started."));
    // The report shows pinned paths as on their way, without asking the preload manager.
    EXPECT_EQ(States({"A", "B"}),
              (std::vector<EntryPinState>{EntryPinState::Pinning, EntryPinState::NotPinned}));

    Pin(B);
    Unpin(A);
    EXPECT_EQ(TakeCalls(), Calls{Start(A, "unpin")});
    EXPECT_TRUE(capture.Contains(
        LogLevel::Debug,
        "Starting preloader for \"B\" with type Pin not executed due to stopped cache."));

    Pin(A);
    TakeCalls();
    Event(&PinningManager::OnSyncFinished);
    EXPECT_FALSE(Manager().IsSyncInProgress());
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Sync finished. Repinning all pinned data."));
    // The vanished root is gone from the list and the setting; the others are repinned.
    std::vector<std::string> stored = Stored();
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{A.ToString(), B.ToString()}));
    EXPECT_EQ(Entries().size(), 2U);
    Calls calls = TakeCalls();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (Calls{Start(A, "pin"), Start(B, "pin")}));
}

TEST_F(PinningEventsTest, EndOfFullSyncWaitsForTheDebugCondition)
{
    DebugPointManager::Enable();
    DebugPointManager::Instance().SetCondition("PinningPauseFullSyncEnd");
    Store({A.ToString()});
    Init();
    Event(&PinningManager::OnSyncStarted);
    TakeCalls();
    auto done = Send([](PinningManager& m) { m.OnSyncFinished(); });
    system.AdvanceTime(1000);
    EXPECT_NE(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(Manager().IsSyncInProgress());
    DebugPointManager::Instance().ResetCondition("PinningPauseFullSyncEnd");
    system.AdvanceTime(100);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    done.get();
    EXPECT_EQ(TakeCalls(), Calls{Start(A, "pin")});
}

TEST_F(PinningEventsTest, LocalMovesWithinIntoAndOutOfAPinnedTree)
{
    Init();
    Pin(A);
    TakeCalls();

    // A rename in place restarts the related preloaders; a listed path that changed restarts
    // all of them too.
    Moved(F, A1, A1);
    EXPECT_EQ(TakeCalls(), Calls{"RestartRelated " + F.ToString()});
    Moved(A, FileId::Root(), FileId::Root());
    EXPECT_EQ(TakeCalls(), (Calls{"RestartAll", "RestartRelated " + A.ToString()}));
    EXPECT_EQ(Entries(), (std::vector<PinnedEntryInfo>{{"moved", A, Kind::Ordinary}}));

    // Within the pinned tree: pinned again where it is now.
    Moved(F, A1, A2);
    EXPECT_EQ(TakeCalls(), Calls{Start(F, "pin")});
    // Out of it: the old parent's preloads restart and the entry is unpinned.
    Moved(F, A2, B);
    EXPECT_EQ(TakeCalls(), (Calls{"RestartParent " + A2.ToString(), Start(F, "unpin")}));
    // Between unpinned directories: nothing.
    Moved(F, B, B1);
    EXPECT_TRUE(TakeCalls().empty());

    // A root moved into the pinned tree is covered there: no longer a root, no unpin, and the
    // setting keeps it until the next change of the roots. Its listed path changed.
    Pin(B1);
    TakeCalls();
    Moved(B1, B, A);
    EXPECT_EQ(TakeCalls(),
              (Calls{"RestartAll", "RestartParent " + B.ToString(), Start(B1, "pin")}));
    EXPECT_EQ(Roots(), std::vector<FileId>{A});
    EXPECT_EQ(Stored().size(), 2U);

    // An unpinned directory holding a root, moved in: its roots go, the directory is pinned.
    Moved(B1, A, B);
    Pin(B1);
    TakeCalls();
    Moved(B, FileId::Root(), A);
    EXPECT_EQ(TakeCalls(),
              (Calls{"RestartAll", "RestartParent " + FileId::Root().ToString(), Start(B, "pin")}));
    EXPECT_EQ(Roots(), std::vector<FileId>{A});
}

TEST_F(PinningEventsTest, RemoteMoves)
{
    Init();
    Pin(B1);
    TakeCalls();
    // An unpinned directory holding a root: no unpin.
    Run([](PinningManager& m) { m.OnRemoteEntryMoved(B); });
    EXPECT_EQ(TakeCalls(), Calls{"RestartAll"});
    // A root moved remotely below another root leaves the set.
    Pin(A);
    TakeCalls();
    paths.MoveTo(B1, A1, "B1");
    Run([](PinningManager& m) { m.OnRemoteEntryMoved(B1); });
    EXPECT_EQ(TakeCalls(), (Calls{"RestartAll", Start(B1, "pin")}));
    EXPECT_EQ(Roots(), std::vector<FileId>{A});
    // An entry moved out of every pinned tree is unpinned.
    paths.MoveTo(F, B, "f");
    Run([](PinningManager& m) { m.OnRemoteEntryMoved(F); });
    EXPECT_EQ(TakeCalls(), (Calls{"RestartAll", Start(F, "unpin")}));
}

TEST_F(PinningEventsTest, DeletedRootLeavesTheSettingWithoutAPreloader)
{
    Init();
    Pin(A);
    Pin(B);
    TakeCalls();
    const int writes = Writes();
    Run([](PinningManager& m) { m.OnEntryDeleted(A1); });
    EXPECT_EQ(Writes(), writes);
    Run([](PinningManager& m) { m.OnEntryDeleted(A); });
    EXPECT_EQ(Stored(), std::vector<std::string>{B.ToString()});
    EXPECT_EQ(Entries(), (std::vector<PinnedEntryInfo>{{"B", B, Kind::Ordinary}}));
    EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(PinningEventsTest, CreatedEntriesInsidePinnedTreesPinTheirRanges)
{
    Init();
    Pin(A);
    const FileId dir(1, 40);
    const FileId file(1, 41);
    const FileId outside(1, 42);
    paths.Add(A1, dir, "dir");
    paths.Add(dir, file, "file");
    paths.Add(B, outside, "outside");
    Run([&](PinningManager& m) {
        m.OnFsEntryCreated(dir, FsEntry::Type::Directory);
        m.OnFsEntryCreated(file, FsEntry::Type::File);
        m.OnFsEntryCreated(outside, FsEntry::Type::Directory);
    });
    EXPECT_EQ(PinnedRanges(),
              (std::vector<std::vector<std::string>>{
                  Texts({keyBuilder->MakeEntryRange(dir), keyBuilder->MakeDirEntriesRange(dir)}),
                  Texts({keyBuilder->MakeEntryRange(file)})}));

    // A failed pin of the ranges is only logged.
    ActorsTest::RunInActor<PreloadTest::FakePreloadMetaStore>(
        system, metaStore, [](PreloadTest::FakePreloadMetaStore& s) {
            s.onRanges = [] { THROW_EXCEPTION(InvalidStateException("Cache full")); };
        });
    EXPECT_NO_THROW(Run([&](PinningManager& m) { m.OnFsEntryCreated(file, FsEntry::Type::File); }));
    EXPECT_EQ(TakeCalls(), Calls{Start(A, "pin")});

    // Below version 4 nothing is pinned.
    const ScopedFilespaceVersion older(FilespaceVersion::V3);
    Run([&](PinningManager& m) { m.OnFsEntryCreated(dir, FsEntry::Type::Directory); });
    EXPECT_EQ(PinnedRanges().size(), 3U);
}

TEST_F(PinningEventsTest, ShareChangeStopsWhatBecameUnreadableAndPinsItAgainLater)
{
    Init();
    Pin(A);
    Pin(B);
    TakeCalls();
    paths.unreadable = {B};
    Run([](PinningManager& m) { m.OnSharesChanged(); });
    EXPECT_EQ(TakeCalls(), Calls{"StopSubtree " + B.ToString()});
    std::vector<PinnedEntryInfo> entries = Entries();
    std::sort(entries.begin(), entries.end(),
              [](const auto& x, const auto& y) { return x.fileId < y.fileId; });
    EXPECT_EQ(entries, (std::vector<PinnedEntryInfo>{{"A", A, Kind::Ordinary},
                                                     {"", B, Kind::NotAccessible}}));
    paths.unreadable.clear();
    Run([](PinningManager& m) { m.OnSharesChanged(); });
    EXPECT_EQ(TakeCalls(), Calls{Start(B, "pin")});
}

TEST_F(PinningEventsTest, WritesAndRemoteChangesRepinWhatIsPinned)
{
    Init();
    Pin(A1);
    TakeCalls();
    Run([](PinningManager& m) {
        m.RefreshPinState(F);
        m.RefreshPinState(B1);
        m.RepinIfPinned(F);
        m.RepinIfPinned(B1);
        m.OnRemotePathChanged(F);
        m.OnRemotePathChanged(B1);
        m.RepinAll();
    });
    EXPECT_EQ(TakeCalls(), (Calls{Start(F, "pin"), Start(B1, "unpin"), Start(F, "pin"),
                                  Start(F, "pin"), Start(A1, "pin")}));
    // A file the user cannot read is not asked for.
    paths.unreadable = {F};
    Run([](PinningManager& m) { m.RepinIfPinned(F); });
    EXPECT_TRUE(TakeCalls().empty());
}

} // namespace PinningEventsTestLocal
