/*
 * Checks how a pinning manager keeps its roots, in three places at once: the list it reports, the
 * ids saved in the setting and the starts sent to the preloader. Most tests call Init, pin or
 * unpin entries of the fixture's tree and then compare these places, emptying the preloader's log
 * between steps. The loading tests put text into the setting before Init. Refusals matter as much
 * as successes: after one, all three places must be as they were.
 */
#include "FileSystem/Pinning/PinningManager.h"

#include "Common/LogCapture.h"
#include "FileSystem/Pinning/PinningFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace PinningManagerTestLocal {

using namespace PinningTest;
using Kind = PinnedEntryKind;

class PinningManagerTest : public PinningFixture
{};

TEST_F(PinningManagerTest, BeforeInitPinAndUnpinDoNothing)
{
    // Without a preloader both calls return quietly, and the pin is not remembered for a later
    // Init either: no root is kept and nothing is written.
    Pin(A);
    Unpin(A);
    EXPECT_TRUE(Roots().empty());
    EXPECT_FALSE(IsPinned(A));
    EXPECT_EQ(Writes(), 0);
    EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(PinningManagerTest, PinningAnAncestorOfTwoRootsLeavesOneRootAndNoUnpin)
{
    Init();
    Pin(A1);
    Pin(A2);
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{Start(A1, "pin"), Start(A2, "pin")}));
    // A takes in both earlier roots. They stay covered, so there is a start for A and no unpin for
    // A1 or A2, whose content must not be released in between.
    Pin(A);
    EXPECT_EQ(Roots(), std::vector<FileId>{A});
    EXPECT_EQ(Entries(), (std::vector<PinnedEntryInfo>{{"A", A, Kind::Ordinary}}));
    EXPECT_EQ(Stored(), std::vector<std::string>{A.ToString()});
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{Start(A, "pin")});
    // F is found by walking up: F, A1, then A, which is a root. B1 leads through B to the tree's
    // root and meets no pin.
    EXPECT_TRUE(IsPinned(F));
    EXPECT_FALSE(IsPinned(B1));

    // Already covered: nothing changes and nothing is written.
    const int writes = Writes();
    // Pinning a root again and pinning an entry below it are both accepted without effect; F does
    // not become a second root.
    Pin(A);
    Pin(F);
    EXPECT_EQ(Writes(), writes);
    EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(PinningManagerTest, PinningTheRootPinsEverything)
{
    Init();
    Pin(FileId::Root());
    EXPECT_TRUE(IsPinned(F));
    EXPECT_TRUE(IsPinned(FileId::Root()));
    // An id the tree does not know ends the walk at itself.
    EXPECT_FALSE(IsPinned(FileId(9, 9)));
}

TEST_F(PinningManagerTest, UnpinCases)
{
    Init();
    Pin(A1);
    Pin(A2);
    Pin(B);
    TakeCalls();

    // A child inside a pinned subtree is refused and nothing changes.
    const int writes = Writes();
    // The inner catch checks the message and throws again, so that the outer check still sees the
    // exception type; if nothing is thrown, the outer check fails.
    EXPECT_THROW(
        {
            try
            {
                Unpin(B1);
            }
            catch (const InvalidStateException& error)
            {
                EXPECT_NE(std::string(error.what())
                              .find("Unpinning child of a pinned entry is not allowed"),
                          std::string::npos);
                throw;
            }
        },
        InvalidStateException);
    EXPECT_EQ(Writes(), writes);
    EXPECT_TRUE(IsPinned(B1));

    // Neither pinned nor above a root: silent, nothing written.
    const FileId c(1, 30);
    // The entry must be in the tree, otherwise the test would cover an unknown id and not an
    // ordinary unpinned directory.
    paths.Add(FileId::Root(), c, "C");
    Unpin(c);
    EXPECT_EQ(Writes(), writes);

    // Above two roots: each of them is unpinned, the directory stays unpinned.
    LogCapture capture("PinningManager", LogLevel::Info);
    // A was never a root itself; the unpin goes to the roots below it, A1 and A2, and leaves B
    // alone.
    Unpin(A);
    std::vector<std::string> calls = TakeCalls();
    // Sorted, since the order in which the two roots are released is not fixed here.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{Start(A1, "unpin"), Start(A2, "unpin")}));
    EXPECT_EQ(capture.Count(LogLevel::Info, A1.ToString() + " unpinned"), 1U);
    EXPECT_EQ(capture.Count(LogLevel::Info, A2.ToString() + " unpinned"), 1U);
    EXPECT_EQ(Roots(), std::vector<FileId>{B});
    EXPECT_EQ(Stored(), std::vector<std::string>{B.ToString()});
    EXPECT_FALSE(IsPinned(A));

    // A root itself.
    Unpin(B);
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{Start(B, "unpin")});
    EXPECT_TRUE(Roots().empty());
    EXPECT_TRUE(Stored().empty());
}

TEST_F(PinningManagerTest, VirtualTreeListsSharedDirectoriesAsArtificial)
{
    paths.virtualTree = true;
    // The entries below follow this order after the root. F lies inside A1 and is still listed and
    // started by itself, unlike a nested ordinary pin, which is merged.
    paths.sharedDirs = {A1, B, F};
    Init();
    Pin(FileId::Root());
    EXPECT_EQ(Entries(), (std::vector<PinnedEntryInfo>{{"", FileId::Root(), Kind::Ordinary},
                                                       {"A/A1", A1, Kind::Artificial},
                                                       {"B", B, Kind::Artificial},
                                                       {"A/A1/f", F, Kind::Artificial}}));
    // The shared directories are preloaded, the virtual root is not; only the root is stored.
    EXPECT_EQ(TakeCalls(),
              (std::vector<std::string>{Start(A1, "pin"), Start(B, "pin"), Start(F, "pin")}));
    EXPECT_EQ(Stored(), std::vector<std::string>{FileId::Root().ToString()});

    // Unpinning the root takes its artificial entries with it.
    Unpin(FileId::Root());
    // The entries added for the root are no pins of their own, so none may remain once it is gone.
    EXPECT_TRUE(Entries().empty());
}

TEST_F(PinningManagerTest, UnreadableEntry)
{
    Init();
    paths.unreadable = {B1};
    // The refusal comes before anything is kept, so the root list stays empty and the later calls
    // show no start for B1.
    EXPECT_THROW(Pin(B1), AuthorizationException);
    EXPECT_TRUE(Roots().empty());
    Pin(B);
    // An unpin needs no read: it releases what is held.
    paths.unreadable = {B};
    Unpin(B);
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{Start(B, "pin"), Start(B, "unpin")}));
}

TEST_F(PinningManagerTest, PinnedStateOfPaths)
{
    // The first three lie in A: a leading slash and letter case do not matter. "AB" merely begins
    // with the same letter, so a plain prefix comparison would be wrong, and the empty path is the
    // root above A.
    const std::vector<boost::filesystem::path> asked{"A", "/A/A1/f", "a/a2", "B", "AB", ""};
    std::vector<EntryPinState> states;
    Init();
    Run([&](PinningManager& m) { states = m.GetPinnedState(asked); });
    EXPECT_EQ(states, std::vector<EntryPinState>(asked.size(), EntryPinState::NotPinned));
    // With no roots there is nothing to ask, so the preloader gets no question at all.
    EXPECT_TRUE(TakeCalls().empty());

    Pin(A);
    TakeCalls();
    using S = EntryPinState;
    // The preloader's answer for the covering root decides what each path below it reports: Done
    // gives Pinned, Retrying gives Failed, and the two earlier states give Pinning.
    const std::vector<std::pair<PreloadEntryState, S>> table{
        {PreloadEntryState::NotStarted, S::Pinning},
        {PreloadEntryState::InProgress, S::Pinning},
        {PreloadEntryState::Done, S::Pinned},
        {PreloadEntryState::Retrying, S::Failed},
    };
    for (const auto& [answer, expected] : table)
    {
        EditPreloader([answer](FakePinningPreloadManager& p) { p.state = answer; });
        Run([&](PinningManager& m) { states = m.GetPinnedState(asked); });
        EXPECT_EQ(states, (std::vector<S>{expected, expected, expected, S::NotPinned, S::NotPinned,
                                          S::NotPinned}))
            << static_cast<int>(answer);
        // One question for all paths.
        EXPECT_EQ(TakeCalls(), std::vector<std::string>{"States"});
    }

    // A root listed as not accessible never matches.
    paths.unreadable = {B};
    Store({B.ToString()});
    // The second Init drops A and loads B from the setting. B is unreadable and is listed with an
    // empty path, which must not be taken for the tree's root covering everything.
    Init();
    EXPECT_EQ(Entries(), (std::vector<PinnedEntryInfo>{{"", B, Kind::NotAccessible}}));
    Run([&](PinningManager& m) { states = m.GetPinnedState({"B", "B/B1"}); });
    EXPECT_EQ(states, (std::vector<S>{S::NotPinned, S::NotPinned}));
}

TEST_F(PinningManagerTest, InitLoadsStoredRoots)
{
    const FileId gone(1, 99);
    paths.unreadable = {B};
    // A1 is nested in A; `gone` no longer exists.
    Store({A1.ToString(), A.ToString(), gone.ToString(), B.ToString()});
    LogCapture capture("PinningManager", LogLevel::Info);
    Init();
    std::vector<PinnedEntryInfo> entries = Entries();
    // Sorted by id, giving 1:10, 1:20 and 1:99, because the loading order is not promised.
    std::sort(entries.begin(), entries.end(),
              [](const auto& x, const auto& y) { return x.fileId < y.fileId; });
    EXPECT_EQ(entries, (std::vector<PinnedEntryInfo>{{"A", A, Kind::Ordinary},
                                                     {"", B, Kind::NotAccessible},
                                                     {"", gone, Kind::NotAccessible}}));
    EXPECT_EQ(capture.Count(LogLevel::Info, "Removed nested pinned entry: " + A1.ToString()), 1U);
    // Loading starts nothing and writes nothing.
    EXPECT_TRUE(TakeCalls().empty());
    // Dropping the nested A1 changes the list in memory only; the setting keeps its text until a
    // later change writes it.
    EXPECT_EQ(Writes(), 0);
    EXPECT_TRUE(IsPinned(F));
}

TEST_F(PinningManagerTest, StoredTextThatIsNoIdIsDroppedAndTheSettingRewritten)
{
    // Two of the four texts are ids. Unlike a nested root, text that cannot be read makes Init
    // write the setting back without it.
    Store({A.ToString(), "", "garbage", B.ToString()});
    LogCapture capture("PinningManager", LogLevel::Warning);
    Init();
    std::vector<FileId> roots = Roots();
    std::sort(roots.begin(), roots.end());
    EXPECT_EQ(roots, (std::vector<FileId>{A, B}));
    std::vector<std::string> stored = Stored();
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{A.ToString(), B.ToString()}));
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "\"garbage\" is no entry id"));
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "\"\" is no entry id"));
}

TEST_F(PinningManagerTest, RefusedSettingLeavesTheRootsAndReachesTheCaller)
{
    Init();
    Pin(A);
    TakeCalls();
    // Refusal is switched on after A was saved, so one root exists that the failed calls could
    // damage.
    EditConfig([](RefusingConfigManager& c) { c.refuse = true; });

    EXPECT_THROW(Pin(B), InvalidArgumentException);
    EXPECT_FALSE(IsPinned(B1));
    // Had the manager dropped A before the write failed, F would no longer count as pinned here.
    EXPECT_THROW(Unpin(A), InvalidArgumentException);
    EXPECT_TRUE(IsPinned(F));
    EXPECT_EQ(Roots(), std::vector<FileId>{A});
    EXPECT_EQ(Entries(), (std::vector<PinnedEntryInfo>{{"A", A, Kind::Ordinary}}));
    // The preloader hears of a change only after the setting has accepted it; otherwise it would
    // load or release data for a pin that was never saved.
    EXPECT_TRUE(TakeCalls().empty());

    EXPECT_EQ(Stored(), std::vector<std::string>{A.ToString()});
}

} // namespace PinningManagerTestLocal
