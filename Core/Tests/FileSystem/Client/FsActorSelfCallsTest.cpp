/*
 * Checks work the file system actor hands to itself: a posted notice, a repeating timer, a queue
 * of update batches and the lookups of its entry finder. A recording subclass overrides the
 * methods where those calls arrive and keeps what it saw in plain lists. The tests run code inside
 * the actor, let the posted work or the timer follow, and then compare the lists. Time is advanced
 * by hand, so the intervals are exact and cost no waiting.
 */
#include "Actors/ActorStoppedException.h"
#include "FileSystem/Client/Helpers/FsEntryFinder.h"
#include "FileSystem/Client/PathManager.h"
#include "Support/FileSystem/FsActorWorld.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace FsActorSelfCallsTestLocal {

using FsActorTest::FsActorWorld;
using FsActorTest::FsActorWorldOptions;
using FsActorTest::ProbedFileSystemActor;

// Records the follow-up calls and remote-update batches that reach it, with their priorities,
// and answers the lookups of the entry finder from a fixed table.
class RecordingActor : public ProbedFileSystemActor
{
public:
    using ProbedFileSystemActor::ProbedFileSystemActor;

    void OnEntryDeleted(const FileId& id) override
    {
        // The priority is read while the call runs, so the text shows the priority of the posted
        // call and not that of its poster.
        events.push_back("deleted " + id.ToString() + "@" + std::to_string(GetCurrentPriority()));
    }

    void ProcessChanges(std::unique_ptr<MetaStoreTransaction> changes) override
    {
        // Recorded before the throw below, so that a refused batch still appears in the list.
        events.push_back("batch " + std::to_string(changes->size()) + "@" +
                         std::to_string(GetCurrentPriority()));
        // Size 2 marks the batch to refuse. The test sends sizes 1, 2 and 3, which puts the
        // failure between two batches that succeed.
        if (changes->size() == 2)
        {
            throw std::runtime_error("batch refused");
        }
    }

    void InvalidatePathCache() override
    {
        // Counted before the real method runs, so a clear that throws is counted too.
        ++invalidations;
        ProbedFileSystemActor::InvalidatePathCache();
    }

    FsEntry GetEntryById(const FileContext& context) override
    {
        lookups.push_back("id " + context.fileId.ToString());
        // Failing the lookup by id is what drives the finder on to its lookup by path.
        THROW_EXCEPTION(InvalidPathException());
    }

    FsEntry GetEntry(const path& entryPath, GetFlags::Type flags) override
    {
        // The test cuts off the five characters of "path " and relies on the flags coming last,
        // after a space.
        lookups.push_back("path " + entryPath.string() + " " + std::to_string(flags));
        FsEntry entry;
        entry.name = entryPath.filename().string();
        return entry;
    }

    std::vector<std::string> events;
    std::vector<std::string> lookups;
    int invalidations = 0;
};

// A path manager whose cache cannot be cleared.
class StuckPathManager : public PathManager
{
public:
    using PathManager::PathManager;
    // Throws below the recording override, so the failure passes through the actor's own clearing
    // code.
    void InvalidatePathCache() override { throw std::runtime_error("cache stuck"); }
};

// Starts a new world for each test, so the recorded lists and the timer begin afresh. A failed
// start ends the test before its body runs.
class FsActorSelfCallsTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(world.Start<RecordingActor>()); }

    RecordingActor& Actor() { return world.ActorOfHost<RecordingActor>(); }

    // Runs the work in the actor at the given priority, which lets a test tell the caller's
    // priority from that of the work it posts.
    template <typename Work>
    void Inside(Work work, MessagePriority priority = 0)
    {
        world.Inside<Work, RecordingActor>(std::move(work), priority);
    }

    FsActorWorld world;
};

TEST_F(FsActorSelfCallsTest, AnEntryDeletedNoticeRunsAfterThePostingCallAtPriorityFive)
{
    const FileId id(NodeId(1u), 42);
    Inside([&](RecordingActor& actor) {
        actor.PostEntryDeleted(id);
        // Comes first in the expected list: posting must return before the notice is handled, even
        // though the actor posts to itself.
        actor.events.push_back("returned");
    });
    EXPECT_EQ(Actor().events,
              (std::vector<std::string>{"returned", "deleted " + id.ToString() + "@5"}));
}

TEST_F(FsActorSelfCallsTest, PathCacheIsClearedEvery30SecondsAlsoAfterAFailedClear)
{
    const auto clears = [&] {
        return world.Inside<std::function<std::uint64_t(RecordingActor&)>, RecordingActor>(
            [](RecordingActor& actor) { return actor.pathManager->GetCacheStats().clears; });
    };
    // Taken as a base because the count at this point need not be zero.
    const std::uint64_t before = clears();
    // One millisecond short of the interval; the single millisecond that follows completes 30000
    // and fires the timer.
    world.system.AdvanceTime(29999);
    EXPECT_EQ(Actor().invalidations, 0);
    world.system.AdvanceTime(1);
    EXPECT_EQ(Actor().invalidations, 1);
    EXPECT_EQ(clears(), before + 1);

    // A clear that fails is swallowed and the next one is still due 30 s later.
    std::unique_ptr<PathManager> kept = std::move(Actor().pathManager);
    // The real manager is kept aside and put back later, so its own count survives the exchange.
    Actor().pathManager = std::make_unique<StuckPathManager>(
        PathManagerParams{-1, Actor().fileSystemManager.get(), ShareAccessList()}, false);
    world.system.AdvanceTime(30000);
    EXPECT_EQ(Actor().invalidations, 2);
    Actor().pathManager = std::move(kept);
    world.system.AdvanceTime(30000);
    EXPECT_EQ(Actor().invalidations, 3);
    // Three attempts but two clears, since the second attempt reached the stuck manager and left
    // the real one's count alone.
    EXPECT_EQ(clears(), before + 2);
}

TEST_F(FsActorSelfCallsTest, RemoteUpdateBatchesRunOneAtATimeInArrivalOrder)
{
    Inside(
        [](RecordingActor& actor) {
            // All three arrive within one call into the actor, so the first takes the slot and the
            // other two have to queue. The call runs at priority 5, yet the batches are recorded
            // at 0.
            for (std::size_t size : {1, 2, 3})
            {
                actor.OnRemoteUpdates(MetaStoreTransaction(size));
            }
            EXPECT_EQ(actor.remoteUpdates->GetInFlight(), 1u);
            EXPECT_EQ(actor.remoteUpdates->GetQueuedCount(), 2u);
        },
        5);
    // The refused second batch frees its slot like the others.
    EXPECT_EQ(Actor().events, (std::vector<std::string>{"batch 1@0", "batch 2@0", "batch 3@0"}));

    Inside([](RecordingActor& actor) {
        // After the stop a new batch is refused at the call itself, and the event count stays at
        // 3.
        actor.remoteUpdates->Stop();
        EXPECT_THROW(actor.OnRemoteUpdates(MetaStoreTransaction(1)), ActorStoppedException);
    });
    EXPECT_EQ(Actor().events.size(), 3u);
}

TEST_F(FsActorSelfCallsTest, EntryFinderFallsBackToThePathUnderTheHintedParent)
{
    // Both an id and a name under a parent are given, so the finder has a second way to go once
    // the id fails.
    GetEntryHintParams hint;
    hint.parentId = FileId::Root();
    hint.entryId = FileId(NodeId(1u), 77);
    hint.entryName = "report.txt";
    hint.isNameEncrypted = false;
    const FsEntry found = world.Inside<std::function<FsEntry(RecordingActor&)>, RecordingActor>(
        [&](RecordingActor& actor) { return actor.entryFinder->Find(hint); });
    EXPECT_EQ(found.name, "report.txt");
    // The name under the root's path, looked up with no flag.
    ASSERT_EQ(Actor().lookups.size(), 2u);
    EXPECT_EQ(Actor().lookups[0], "id " + hint.entryId.ToString());
    // The record reads "path", the full path, then " 0". Without its first five characters, the
    // last path component is "report.txt 0", which checks name and flags together.
    EXPECT_EQ(boost::filesystem::path(Actor().lookups[1].substr(5)).filename().string(),
              "report.txt 0");
}

} // namespace FsActorSelfCallsTestLocal
