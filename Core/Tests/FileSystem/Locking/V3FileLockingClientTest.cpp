/*
 * Follows the locking client of a single node from Initialize to Shutdown and checks what it keeps
 * at the hub, in the stored records and in its own table of parent locks. To take a file lock the
 * client first gets the directory's hub lock, pulls the folder and rebuilds its picture from the
 * records, and then decides. Later a decay run pushes the folder and gives the hub lock back. The
 * tests disturb this path with failing calls, foreign hub claims and delayed commits. The clock is
 * virtual, so the times in the checks are exact.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Locking/V3/FileLockingClient.h"
#include "FileSystem/Locking/V3LockingWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace V3FileLockingClientTestLocal {

using namespace V3LockingTest;
using KeyRangeLocking::LockOwner;

const FileId Directory(9, 1);
const FileId OtherDirectory(9, 2);
const FileId FileA(9, 100);
const FileId FileB(9, 101);

// The text under which the file system's log holds a directory's pull. It serves both to count the
// calls and to name the one that shall fail, so it must match the log letter for letter.
std::string ParentPull(const FileId& directory)
{
    return "SyncFolder(" + directory.ToString() + ",1)";
}

// The push differs from the pull only in the last argument. It comes before the directory's hub
// lock is given back.
std::string ParentPush(const FileId& directory)
{
    return "SyncFolder(" + directory.ToString() + ",0)";
}

// Makes the record of a whole-file lock as the given node would have stored it, so that a test can
// plant another node's lock without running that node.
Tuple WholeFileRecord(std::uint32_t node, std::uint64_t lockId, const FileId& file, LockType type)
{
    return MakeLockRecord(MakeWholeFileInterval(LockOwner{node, lockId}, file), type).key;
}

class V3FileLockingClientTest : public ::testing::Test
{
protected:
    // Starts without nodes: each test adds node 1 itself, so it can prepare the hub and the
    // records before Initialize runs.
    V3LockingWorld world;
};

TEST_F(V3FileLockingClientTest, InitializeDropsTheNodesHubLocksAndRecordsThenLoadsTheOthers)
{
    world.AddNode(1);
    // What an earlier run of node 1 left: a hub claim and a record; node 2's record stays.
    ASSERT_EQ(world.HubCommand("hold-lock 1 keys (12, 1, 9:1) (12, 1, 9:1) 5"), "OK");
    const Tuple leftover = WholeFileRecord(1, 4, FileA, LockType::Exclusive);
    const Tuple theirs = WholeFileRecord(2, 3, FileB, LockType::ProtectedWrite);
    // Both records are in place before Initialize, which has to tell them apart by the node in
    // their owner.
    world.PutRecords({leftover, theirs});

    LogCapture capture;
    world.Initialize(1);

    EXPECT_FALSE(world.HubHoldsParent(1, Directory));
    EXPECT_EQ(world.StoredRecords(), std::vector<std::string>{theirs.ToString()});
    EXPECT_EQ(CountLines(capture, "Deleting dangling file lock: " + leftover.ToString()), 1u);
    const FileLocksInfo listed = world.Call(1, &V3::FileLocking::ListLocks);
    // Node 2's lock is known right after the start, before any parent lock was taken.
    EXPECT_EQ(listed.fileLocks,
              (std::vector<FileLockEntry>{{FileB, LockType::ProtectedWrite, LockOwner{2, 3}}}));
    // In that order: the hub, then the node's records, then the others' picture.
    const auto& records = capture.GetRecords();
    // Gives the position of the first line with the text, or the number of lines when there is
    // none. A missing earlier line therefore fails the comparison.
    const auto at = [&](const std::string& text) {
        return std::find_if(records.begin(), records.end(),
                            [&](const LogCapture::Record& record) {
                                return record.text.find(text) != std::string::npos;
                            }) -
               records.begin();
    };
    EXPECT_LT(at("Initialize file locking"), at("Deleting dangling file lock: "));
    EXPECT_LT(at("Deleting dangling file lock: "), at("File locking initialized"));
}

TEST_F(V3FileLockingClientTest, ShutdownHoldingNothingOnlyTellsTheHub)
{
    world.AddNode(1);
    world.Initialize(1);
    // A parent lock alone does not count as holding something: no file lock is recorded, so
    // Shutdown has no records to delete.
    ASSERT_TRUE(world.Call(1, &V3::FileLocking::LockParentId, Directory));
    ASSERT_TRUE(world.HubHoldsParent(1, Directory));
    const std::uint64_t unlocks = world.HubCalls("UNLOCK");
    // Forgets the store calls made so far, so that the check for commits below sees only those of
    // Shutdown.
    world.storeLog->entries.clear();

    world.Call(1, &FileLockingControl::Shutdown);

    // One unlock call is enough for the hub to drop the directory.
    EXPECT_EQ(world.HubCalls("UNLOCK"), unlocks + 1);
    EXPECT_FALSE(world.HubHoldsParent(1, Directory));
    EXPECT_EQ(CountCalls(*world.storeLog, "MetaStore.Commit"), 0u);
    EXPECT_EQ(CountCalls(*world.FsLog(1), "SyncAll"), 0u);
    // The table is left as it is: the decay cycle gives the directory back once more.
    EXPECT_EQ(world.Client(1).GetLockedParents().count(Directory), 1u);
}

TEST_F(V3FileLockingClientTest, ShutdownWithLocksDeletesTheRecordsAndSyncsEvenWhenTheSyncFails)
{
    world.AddNode(1);
    world.Initialize(1);
    ASSERT_TRUE(
        world.LockOnOpen(1, V3LockingWorld::Handle(5, FileA), LockType::Exclusive, Directory));
    ASSERT_EQ(world.StoredRecords().size(), 1u);
    // Makes the sync at the end of Shutdown fail. The call below must return normally all the
    // same.
    world.FsLog(1)->failing = {"SyncAll"};

    LogCapture capture;
    world.Call(1, &FileLockingControl::Shutdown);

    // The record is gone although the sync failed, and the failure shows only as a log line.
    EXPECT_TRUE(world.StoredRecords().empty());
    EXPECT_EQ(CountCalls(*world.FsLog(1), "SyncAll"), 1u);
    EXPECT_EQ(CountLines(capture, "Could not sync file locks: "), 1u);
}

TEST_F(V3FileLockingClientTest, ListLocksKeepsOnlyParentDirectoryRangesOfTheHub)
{
    world.AddNode(1);
    world.Initialize(1);
    // Node 2 exists only as a claim at the hub. ListLocks asks the hub for parent locks, so
    // directories of nodes this client never met are listed too.
    ASSERT_EQ(world.HubCommand("hold-lock 2 keys (12, 1, 9:2) (12, 1, 9:2) 5"), "OK");
    // A lock of the snapshot schedules, and another range of kind 12: not parent locks.
    ASSERT_EQ(world.HubCommand("hold-lock 3 keys (5, 1) (5, 1, __max__) 5"), "OK");
    // The key differs from a parent lock's in its second element, 2 instead of 1, so matching on
    // the leading 12 alone would let it through.
    ASSERT_EQ(world.HubCommand("hold-lock 3 keys (12, 2, 9:3) (12, 2, 9:3) 5"), "OK");
    ASSERT_TRUE(
        world.LockOnOpen(1, V3LockingWorld::Handle(5, FileA), LockType::ProtectedWrite, Directory));

    const FileLocksInfo listed = world.Call(1, &V3::FileLocking::ListLocks);

    std::vector<FileLockEntry> parents = listed.parentLocks;
    // Sorted by file id, so that the comparison does not depend on the order in which the claims
    // are listed.
    std::sort(parents.begin(), parents.end(),
              [](const FileLockEntry& a, const FileLockEntry& b) { return a.fileId < b.fileId; });
    // Parent locks belong to a node and not to a handle, so the owner's lock id is 0. Node 1's
    // entry comes from the open just above.
    EXPECT_EQ(parents, (std::vector<FileLockEntry>{{Directory, LockType::Exclusive, {1, 0}},
                                                   {OtherDirectory, LockType::Exclusive, {2, 0}}}));
    EXPECT_EQ(listed.fileLocks,
              (std::vector<FileLockEntry>{{FileA, LockType::ProtectedWrite, LockOwner{1, 5}}}));
}

TEST_F(V3FileLockingClientTest, OperationsInOneDirectoryWithinTheDecayTimeShareOneParentLock)
{
    world.AddNode(1);
    world.Initialize(1);
    LogCapture capture;
    const std::uint64_t locks = world.HubCalls("LOCK");

    ASSERT_TRUE(
        world.LockOnOpen(1, V3LockingWorld::Handle(5, FileA), LockType::Exclusive, Directory));
    // Two seconds are less than the decay time and come before the first decay run, so the parent
    // lock is still held for the second operation.
    world.system.AdvanceTime(2000);
    ASSERT_TRUE(world.LockBytes(1, V3LockingWorld::Handle(6, FileB), 0, 10,
                                LockType::ProtectedWrite, Directory));

    // One hub call serves both operations, though they use different handles, files and kinds of
    // lock.
    EXPECT_EQ(world.HubCalls("LOCK"), locks + 1);
    EXPECT_EQ(CountCalls(*world.FsLog(1), ParentPull(Directory)), 1u);
    // While the parent lock is held no other node can change locks in the directory, so the
    // picture from the first use still holds for the second.
    EXPECT_EQ(CountLines(capture, "Rebuilding file locking state from key store"), 1u);
    EXPECT_TRUE(world.HubHoldsParent(1, Directory));
}

TEST_F(V3FileLockingClientTest, AParentLockIsPushedAndReleasedAfterThreeSecondsOfDisuse)
{
    world.AddNode(1);
    world.Initialize(1);
    ASSERT_TRUE(world.Call(1, &V3::FileLocking::LockParentId, Directory));
    LogCapture capture;

    // The decay runs every 3 s: the one at 3 s finds the lock used exactly 3 s ago, not more.
    world.system.AdvanceTime(3000);
    EXPECT_TRUE(world.HubHoldsParent(1, Directory));
    EXPECT_EQ(CountCalls(*world.FsLog(1), ParentPush(Directory)), 0u);

    // The run at 6 s finds the lock unused for 6 s, so it pushes the folder and then unlocks.
    world.system.AdvanceTime(3000);
    EXPECT_FALSE(world.HubHoldsParent(1, Directory));
    EXPECT_EQ(CountCalls(*world.FsLog(1), ParentPush(Directory)), 1u);
    EXPECT_EQ(CountLines(capture, "Unlocking parentId " + Directory.ToString()), 1u);
    EXPECT_TRUE(world.Client(1).GetLockedParents().empty());

    // The next use takes the lock anew, with a pull of its own.
    ASSERT_TRUE(world.Call(1, &V3::FileLocking::LockParentId, Directory));
    // The first pull was for the lock at the start. Other nodes may have changed the folder since
    // the release, so the old state is not reused.
    EXPECT_EQ(CountCalls(*world.FsLog(1), ParentPull(Directory)), 2u);
}

TEST_F(V3FileLockingClientTest, AParentWhosePushFailsKeepsItsLockUntilAPushSucceeds)
{
    world.AddNode(1);
    world.Initialize(1);
    ASSERT_TRUE(world.Call(1, &V3::FileLocking::LockParentId, Directory));
    ASSERT_TRUE(world.Call(1, &V3::FileLocking::LockParentId, OtherDirectory));
    // Only Directory's push fails, which shows whether one bad directory holds up the others in
    // the same run.
    world.FsLog(1)->failing = {ParentPush(Directory)};
    const std::uint64_t unlocks = world.HubCalls("UNLOCK");

    // The run at 3 s leaves both directories alone, being exactly 3 s old. The run at 6 s tries to
    // give both back.
    world.system.AdvanceTime(6000);

    // Giving the lock back without the push would let another node work on a folder that lacks
    // this node's changes.
    EXPECT_TRUE(world.HubHoldsParent(1, Directory));
    EXPECT_FALSE(world.HubHoldsParent(1, OtherDirectory));
    EXPECT_EQ(world.Client(1).GetLockedParents().count(Directory), 1u);
    EXPECT_GE(world.HubCalls("UNLOCK"), unlocks + 1);

    world.FsLog(1)->failing.clear();
    // The run at 9 s finds the directory still in the table and repeats the push, this time with
    // success.
    world.system.AdvanceTime(3000);
    EXPECT_FALSE(world.HubHoldsParent(1, Directory));
    EXPECT_TRUE(world.Client(1).GetLockedParents().empty());
}

TEST_F(V3FileLockingClientTest, AFailedUnlockKeepsTheDirectoriesForALaterRun)
{
    world.AddNode(1);
    world.Initialize(1);
    ASSERT_TRUE(world.Call(1, &V3::FileLocking::LockParentId, Directory));
    // Without its proxy the node reaches the hub no more: every unlock call fails.
    world.system.StopActor(world.nodes.at(1).proxy, 10);

    world.system.AdvanceTime(6000);

    // The push comes first and does not depend on the hub, so it is made even though the unlock
    // after it fails.
    EXPECT_EQ(CountCalls(*world.FsLog(1), ParentPush(Directory)), 1u);
    // The entry stays because the client cannot know that the hub let go. Dropping it would leave
    // nothing to retry.
    EXPECT_EQ(world.Client(1).GetLockedParents().count(Directory), 1u);
    // The cycle goes on: the next run pushes and tries again.
    world.system.AdvanceTime(3000);
    EXPECT_EQ(CountCalls(*world.FsLog(1), ParentPush(Directory)), 2u);
}

TEST_F(V3FileLockingClientTest, AnOperationWhileItsParentIsBeingGivenBackTakesTheParentAnew)
{
    world.AddNode(1);
    world.Initialize(1);
    ASSERT_TRUE(
        world.LockOnOpen(1, V3LockingWorld::Handle(5, FileA), LockType::ConcurrentRead, Directory));
    // A lock call reaches the client while the unlock of its directory is on the way to the hub.
    std::future<bool> during;
    // The hook may be called for later unlocks too. The flag keeps it to a single lock call.
    bool sent = false;
    *world.nodes.at(1).beforeUnlock =
        [&](const std::vector<KeyRangeLocking::UnlockRangeParams>& ranges) {
            if (!sent && !ranges.empty())
            {
                sent = true;
                // At the answer's priority, so that the client serves it before the answer.
                during = ActorsTest::SendCall(
                    10, world.nodes.at(1).locking, &V3::FileLocking::LockFileOnOpen,
                    V3LockingWorld::Handle(6, FileB), LockType::ConcurrentRead, Directory);
            }
        };

    // The unlock goes out in the run at 6 s, and the hook sends its request at that moment.
    world.system.AdvanceTime(6000);

    // Checked first, because the future has no state to wait on unless the hook has run.
    ASSERT_TRUE(sent);
    ASSERT_EQ(during.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(during.get());
    // It was granted under a parent lock that the hub holds, set up anew.
    EXPECT_TRUE(world.HubHoldsParent(1, Directory));
    EXPECT_EQ(world.Client(1).GetLockedParents().count(Directory), 1u);
    // One pull for the first open and one for the operation in between, which could not build on
    // the parent lock that was on its way out.
    EXPECT_EQ(CountCalls(*world.FsLog(1), ParentPull(Directory)), 2u);
}

// An operation that found its parent held keeps it while its record is written, however long
// that takes: the decay runs that come meanwhile pass the parent over, so the lock is decided and
// recorded under a hub lock the node still holds, and the table never holds a directory whose hub
// lock was given back. Once the operation is done the parent decays as usual.
TEST_F(V3FileLockingClientTest, AParentStaysHeldWhileAnOperationUnderItIsRecorded)
{
    world.AddNode(1);
    world.Initialize(1);
    // Sets the first use at 0.5 s and the operation below at 1 s, apart from the decay runs at 3,
    // 6, 9 and 12 s.
    world.system.AdvanceTime(500);
    ASSERT_TRUE(world.Call(1, &V3::FileLocking::LockParentId, Directory));
    world.system.AdvanceTime(500);

    // Written from 1 s to 6.5 s: the run at 6 s finds the parent 5.5 s past its last use.
    *world.commitDelayMs = 5500;
    std::future<bool> waiting =
        ActorsTest::SendCall(0, world.nodes.at(1).locking, &V3::FileLocking::LockFileOnOpen,
                             V3LockingWorld::Handle(6, FileB), LockType::Exclusive, Directory);
    // Brings the operation to its delayed commit at 1 s, before the clock moves on.
    world.system.RunUntilIdle();
    // Now 6.4 s: the runs at 3 s and 6 s have passed, and the commit has 0.1 s to go.
    world.system.AdvanceTime(5400);
    ASSERT_NE(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    *world.commitDelayMs = 0;
    world.system.AdvanceTime(100);

    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
    // By age alone the run at 6 s would have pushed the folder. Only the operation in progress
    // held it back.
    EXPECT_EQ(CountCalls(*world.FsLog(1), ParentPush(Directory)), 0u);
    EXPECT_TRUE(world.HubHoldsParent(1, Directory));
    EXPECT_EQ(world.Client(1).GetLockedParents().count(Directory), 1u);

    // Last used at 6.5 s: kept at 9 s, pushed and given back at 12 s.
    world.system.AdvanceTime(2500);
    EXPECT_TRUE(world.HubHoldsParent(1, Directory));
    // At 9 s the last use was 2.5 s ago, at 12 s it is 5.5 s, which is over the limit of 3 s.
    world.system.AdvanceTime(3000);
    EXPECT_EQ(CountCalls(*world.FsLog(1), ParentPush(Directory)), 1u);
    EXPECT_FALSE(world.HubHoldsParent(1, Directory));
    EXPECT_TRUE(world.Client(1).GetLockedParents().empty());
}

TEST_F(V3FileLockingClientTest, RenewalRunsEveryTenSecondsOnlyWhileTheNodeHoldsSomething)
{
    world.AddNode(1);
    world.Initialize(1);
    LogCapture capture;
    // A baseline instead of zero, so that calls made during the start do not matter.
    const std::uint64_t idle = world.HubCalls("RENEW_LOCK");
    world.system.AdvanceTime(30000);
    EXPECT_EQ(world.HubCalls("RENEW_LOCK"), idle);
    EXPECT_EQ(CountLines(capture, "Send renew lock message"), 0u);

    // A file lock outlives its parent lock and keeps the renewal going.
    ASSERT_TRUE(
        world.LockOnOpen(1, V3LockingWorld::Handle(5, FileA), LockType::Exclusive, Directory));
    const std::uint64_t before = world.HubCalls("RENEW_LOCK");
    const std::size_t lines = CountLines(capture, "Send renew lock message");
    world.system.AdvanceTime(30000);
    // The lock is taken at 30 s and its parent is gone after the decay run at 36 s. The renewals
    // at 40, 50 and 60 s are therefore owed to the file lock alone.
    EXPECT_EQ(CountLines(capture, "Send renew lock message"), lines + 3);
    EXPECT_EQ(world.HubCalls("RENEW_LOCK"), before + 3);
}

TEST_F(V3FileLockingClientTest, AParentLockRefusedByTheHubIsFalseAndLeavesNothing)
{
    world.AddNode(1);
    world.Initialize(1);
    ASSERT_EQ(world.HubCommand("hold-lock 7 keys (12, 1, 9:1) (12, 1, 9:1) 5"), "OK");
    LogCapture capture;

    EXPECT_FALSE(world.Call(1, &V3::FileLocking::LockParentId, Directory));
    EXPECT_FALSE(
        world.LockOnOpen(1, V3LockingWorld::Handle(5, FileA), LockType::ConcurrentRead, Directory));

    EXPECT_TRUE(world.Client(1).GetLockedParents().empty());
    EXPECT_TRUE(world.StoredRecords().empty());
    // The pull comes after the hub's consent, so a refused directory costs no folder sync.
    EXPECT_EQ(CountCalls(*world.FsLog(1), ParentPull(Directory)), 0u);
    // One line for each of the two calls: a refusal is not remembered, and the hub is asked again
    // every time.
    EXPECT_EQ(CountLines(capture, "Lock parentId " + Directory.ToString() + " result 0"), 2u);

    // Killing the holder frees the directory.
    ASSERT_EQ(world.HubCommand("kill-node 7"), "OK");
    EXPECT_TRUE(world.Call(1, &V3::FileLocking::LockParentId, Directory));
}

TEST_F(V3FileLockingClientTest, AFailedPullIsRepeatedOnTheNextUseOfTheHeldParent)
{
    world.AddNode(1);
    world.Initialize(1);
    world.FsLog(1)->failing = {ParentPull(Directory)};
    LogCapture capture;

    // The hub did grant the lock, but without the pull the client cannot decide anything, so the
    // answer is false.
    EXPECT_FALSE(world.Call(1, &V3::FileLocking::LockParentId, Directory));
    // The hub lock stays held, but the picture is not trusted.
    EXPECT_TRUE(world.HubHoldsParent(1, Directory));
    EXPECT_EQ(CountLines(capture, "Rebuilding file locking state from key store"), 0u);

    // Another node's lock on the file arrived meanwhile; the next use pulls and rebuilds again.
    world.PutRecords({WholeFileRecord(2, 3, FileA, LockType::Exclusive)});
    world.FsLog(1)->failing.clear();
    // Taken while the parent lock is already held, to show that the next use repeats the pull
    // without asking the hub again.
    const std::uint64_t locks = world.HubCalls("LOCK");
    // Refused because of node 2's Exclusive lock, which the client can know only from the repeated
    // rebuild.
    EXPECT_FALSE(
        world.LockOnOpen(1, V3LockingWorld::Handle(5, FileA), LockType::ConcurrentRead, Directory));
    EXPECT_EQ(world.HubCalls("LOCK"), locks);
    EXPECT_EQ(CountCalls(*world.FsLog(1), ParentPull(Directory)), 2u);
    EXPECT_EQ(CountLines(capture, "Rebuilding file locking state from key store"), 1u);

    // Now trusted: no further pull.
    EXPECT_TRUE(
        world.LockOnOpen(1, V3LockingWorld::Handle(6, FileB), LockType::ConcurrentRead, Directory));
    EXPECT_EQ(CountCalls(*world.FsLog(1), ParentPull(Directory)), 2u);
}

TEST_F(V3FileLockingClientTest, AFailedRebuildIsRepeatedOnTheNextUseOfTheHeldParent)
{
    world.AddNode(1);
    world.Initialize(1);
    world.storeLog->failing = {"MetaStore.GetIterator"};
    // A failed rebuild reaches the caller as an exception, where a failed pull gives false. In
    // both cases the hub lock stays held.
    EXPECT_THROW(world.Call(1, &V3::FileLocking::LockParentId, Directory), InvalidStateException);
    ASSERT_TRUE(world.HubHoldsParent(1, Directory));

    world.storeLog->failing.clear();
    world.PutRecords({WholeFileRecord(2, 3, FileA, LockType::Exclusive)});
    LogCapture capture;
    EXPECT_FALSE(
        world.LockOnOpen(1, V3LockingWorld::Handle(5, FileA), LockType::ConcurrentRead, Directory));
    // The capture began after the failed attempt, so this line belongs to the second use.
    EXPECT_EQ(CountLines(capture, "Rebuilding file locking state from key store"), 1u);
    // The first pull had succeeded, yet it is made again: a parent counts as ready only when pull
    // and rebuild both went through.
    EXPECT_EQ(CountCalls(*world.FsLog(1), ParentPull(Directory)), 2u);
}

TEST_F(V3FileLockingClientTest, UnlocksTakeANewParentLockWithARebuildButNoPull)
{
    world.AddNode(1);
    world.Initialize(1);
    ASSERT_TRUE(world.LockBytes(1, V3LockingWorld::Handle(5, FileA), 0, 10,
                                LockType::ProtectedWrite, Directory));
    // The parent lock decays while the byte range stays recorded, so the unlock has to take the
    // directory once more.
    world.system.AdvanceTime(6000);
    ASSERT_TRUE(world.Client(1).GetLockedParents().empty());
    LogCapture capture;

    UnlockFileParams params;
    params.handle = V3LockingWorld::Handle(5, FileA);
    world.Call(1, &V3::FileLocking::UnlockFile, params, Directory);

    EXPECT_TRUE(world.StoredRecords().empty());
    // Still only the pull made for LockBytes. The unlock needs the lock records but not the
    // folder's latest content.
    EXPECT_EQ(CountCalls(*world.FsLog(1), ParentPull(Directory)), 1u);
    EXPECT_EQ(CountLines(capture, "Rebuilding file locking state from key store"), 1u);
}

TEST_F(V3FileLockingClientTest, RemoteUpdatesFollowTheRecordsUntilTheActorStops)
{
    world.AddNode(1);
    world.Initialize(1);
    const Tuple key = WholeFileRecord(2, 3, FileA, LockType::Exclusive);
    // Builds a transaction with a single change to the same key. The log lines below show kind 1
    // as PUT and kind 2 as DELETE.
    const auto update = [&](std::uint8_t kind) {
        auto change = std::make_shared<MetaStoreRemoteUpdate>();
        change->kind = kind;
        change->key = key;
        return MetaStoreTransaction{change};
    };
    LogCapture capture;

    world.Call(1, &MetaStoreObserver::OnRemoteUpdates, update(1));
    EXPECT_EQ(world.Call(1, &V3::FileLocking::ListLocks).fileLocks.size(), 1u);
    EXPECT_EQ(CountLines(capture, "OnRemoteUpdates PUT" + key.ToString()), 1u);
    world.Call(1, &MetaStoreObserver::OnRemoteUpdates, update(2));
    EXPECT_TRUE(world.Call(1, &V3::FileLocking::ListLocks).fileLocks.empty());
    EXPECT_EQ(CountLines(capture, "OnRemoteUpdates DELETE" + key.ToString()), 1u);

    // The observers went with the stop: nothing more is applied.
    V3::FileLockingClient& client = world.Client(1);
    const ActorRef locking = world.nodes.at(1).locking;
    world.system.StopActor(locking, 10);
    const std::size_t lines = CountLines(capture, "OnRemoteUpdates ");
    // Called directly on the object, since a message would not get through to a stopped actor.
    client.OnRemoteUpdates(update(1));
    EXPECT_EQ(CountLines(capture, "OnRemoteUpdates "), lines);
    // The update would have added node 2's lock, so an empty list shows that it was ignored.
    EXPECT_TRUE(client.GetLockManager().ListLockedRanges().empty());
}

TEST_F(V3FileLockingClientTest, ARetentionChangeReachesTheNextParentLock)
{
    world.AddNode(1);
    world.Initialize(1);
    ASSERT_TRUE(world.Call(1, &V3::FileLocking::LockParentId, Directory));
    // Sent between the two parent locks, so that one is taken under the old retention time and one
    // under the new.
    world.Call(
        1, &Config::ConfigObserver::OnConfigChanged,
        Config::SettingList{Config::Setting("FileLockingGC.RetentionTime", std::uint64_t{0})});
    ASSERT_TRUE(world.Call(1, &V3::FileLocking::LockParentId, OtherDirectory));

    std::map<std::string, std::uint64_t> retention;
    // Claims are looked up by the first key of their range, and at() below throws if one of the
    // two directories is missing.
    for (const auto& claim : world.HubClaims())
    {
        retention[claim.range.begin.ToString()] = claim.retentionTime;
    }
    // The claim made before the change keeps its 60: the new value goes out with later lock calls
    // and does not alter claims already at the hub.
    EXPECT_EQ(retention.at(V3::FileLockingClient::MakeParentLockKey(Directory).ToString()), 60u);
    EXPECT_EQ(retention.at(V3::FileLockingClient::MakeParentLockKey(OtherDirectory).ToString()),
              0u);
}

TEST_F(V3FileLockingClientTest, SyncsBeforeInitializeFailWithTheMissingFileSystemLine)
{
    world.AddNode(1);
    LogCapture capture;
    // Initialize is what hands the client its file system. Without one the pull cannot run, and
    // that ends like any failed pull, with false and not an exception.
    EXPECT_FALSE(world.Call(1, &V3::FileLocking::LockParentId, Directory));
    EXPECT_EQ(CountLines(capture, "AwaitSync operation invoked without existing file system!"), 1u);
}

} // namespace V3FileLockingClientTestLocal
