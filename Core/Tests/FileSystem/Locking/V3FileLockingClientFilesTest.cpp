/*
 * Runs two nodes of one filespace against each other and checks how byte-range locks, whole-file
 * locks and unlocks are granted, refused, waited for and recorded. Each operation names the
 * directory it works under, and a node can decide only while it holds that directory's parent
 * lock. The parent lock stays with a node after its operation, so the tests call ReleaseParents
 * before the other node takes its turn. Outcomes are read from the answer or exception, the stored
 * lock records and the hub's call counts.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Locking/V3/FileLockingClient.h"
#include "FileSystem/Locking/V3LockingWorld.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <limits>
#include <string>
#include <vector>

namespace V3FileLockingClientFilesTestLocal {

using namespace V3LockingTest;
using KeyRangeLocking::LockOwner;
using WaitType = LockFileParams::WaitType;

// The hub commands below name this directory's parent lock literally as the key (12, 1, 9:1), so
// the ids here and in those commands must change together.
const FileId Directory(9, 1);
const FileId FileA(9, 100);
const FileId FileB(9, 101);

FileHandle Handle(std::uint64_t number, const FileId& file)
{
    return V3LockingWorld::Handle(number, file);
}

// Two nodes of one filespace, both initialised; node 1 is "ours".
class V3FileLockingClientFilesTest : public ::testing::Test
{
protected:
    // The timeout bounds a blocking lock's wait. With the default of 150 the waiting test here, at
    // most 21 s of virtual time, ends long before it.
    explicit V3FileLockingClientFilesTest(std::uint32_t ioTimeoutSeconds = 150)
        : world(ioTimeoutSeconds)
    {
        world.AddNode(1);
        world.AddNode(2);
        world.Initialize(1);
        world.Initialize(2);
    }

    // Lets node 2's parent lock decay (pushed and released).
    void ReleaseParents() { world.system.AdvanceTime(6100); }

    V3LockingWorld world;
};

// Offset 0 and length 100 cover bytes 0 to 99, so node 1 may lock from byte 100 on but not byte
// 99, not even for ConcurrentWrite.
TEST_F(V3FileLockingClientFilesTest, ByteRangesOfTwoNodesExcludeEachOtherWhenTheyOverlap)
{
    ASSERT_TRUE(world.LockBytes(2, Handle(5, FileA), 0, 100, LockType::ProtectedWrite, Directory));
    // While node 2 holds the directory, node 1 cannot even decide.
    EXPECT_FALSE(
        world.LockBytes(1, Handle(5, FileA), 200, 10, LockType::ProtectedWrite, Directory));
    // The refusal above came from the parent lock. Until it is given back, the checks below would
    // say nothing about the ranges themselves.
    ReleaseParents();

    EXPECT_TRUE(world.LockBytes(1, Handle(5, FileA), 100, 10, LockType::ProtectedWrite, Directory));
    EXPECT_FALSE(world.LockBytes(1, Handle(6, FileA), 99, 1, LockType::ConcurrentWrite, Directory));
    // A range of offset 100 and length 1 is exactly byte 100: the handle's own range again is
    // refused for another handle and granted for a read under the owner's ProtectedWrite.
    EXPECT_FALSE(world.LockBytes(1, Handle(6, FileA), 100, 1, LockType::ProtectedRead, Directory));
    EXPECT_TRUE(world.LockBytes(1, Handle(5, FileA), 100, 1, LockType::ProtectedRead, Directory));

    const FileLocksInfo seen = world.Call(1, &V3::FileLocking::ListLocks);
    // Node 2's range and node 1's two granted ranges: the read on byte 100 is listed beside the
    // write range that covers it, and refused requests leave no entry.
    EXPECT_EQ(seen.fileLocks.size(), 3u);
}

TEST_F(V3FileLockingClientFilesTest, BadByteRangesAreRefusedBeforeAnythingIsLocked)
{
    const std::uint64_t locks = world.HubCalls("LOCK");
    struct Case
    {
        std::uint64_t offset;
        std::uint64_t length;
    };
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Two ranges are empty and two run over the end: the last byte of {max, 2} and of {2, max}
    // would be max + 1, which does not fit in 64 bits.
    for (const Case& bad : {Case{0, 0}, Case{100, 0}, Case{max, 2}, Case{2, max}})
    {
        for (const WaitType wait : {WaitType::NonBlocking, WaitType::Blocking})
        {
            EXPECT_THROW(world.LockBytes(1, Handle(5, FileA), bad.offset, bad.length,
                                         LockType::ProtectedWrite, Directory, wait),
                         InvalidArgumentException)
                << bad.offset << "+" << bad.length;
        }
        // Unlocking checks its range by the same rule, so a bad range is an error there too and
        // not merely a range that matches no lock.
        UnlockFileParams unlock;
        unlock.handle = Handle(5, FileA);
        unlock.range = UnlockFileParams::ByteRange{bad.offset, bad.length};
        EXPECT_THROW(world.Call(1, &V3::FileLocking::UnlockFile, unlock, Directory),
                     InvalidArgumentException);
    }
    // The count is unchanged, so the arguments are checked before even the parent lock is asked
    // for.
    EXPECT_EQ(world.HubCalls("LOCK"), locks);
    EXPECT_TRUE(world.StoredRecords().empty());
    // Ranges that end on the last byte of the 64-bit space are ranges like any other.
    EXPECT_TRUE(world.LockBytes(1, Handle(5, FileA), max, 1, LockType::ProtectedWrite, Directory));
    // The last byte is 1 + max - 1 = max, which still fits. FileB is used because this range would
    // overlap handle 5's lock on byte max of FileA.
    EXPECT_TRUE(world.LockBytes(1, Handle(6, FileB), 1, max, LockType::ProtectedWrite, Directory));
}

TEST_F(V3FileLockingClientFilesTest, ABlockingLockGetsTheRangeOnceTheOtherNodeUnlocks)
{
    ASSERT_TRUE(world.LockBytes(2, Handle(5, FileA), 0, 100, LockType::ProtectedWrite, Directory));
    ReleaseParents();
    // Sent as a future, so that the test can go on and unlock on node 2 while this request for
    // bytes 50 to 59 waits.
    std::future<bool> waiting =
        ActorsTest::SendCall(0, world.nodes.at(1).locking, &V3::FileLocking::LockFile,
                             V3LockingWorld::Params(Handle(5, FileA), 50, 10,
                                                    LockType::ProtectedWrite, WaitType::Blocking),
                             Directory);
    world.system.AdvanceTime(1000);
    // Still unanswered after a second: a blocking request waits out the conflict where a
    // non-blocking one would return false.
    ASSERT_NE(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready);

    // Node 2 unlocks under node 1's parent lock, syncing its file first; node 1 sees the record
    // gone once it takes the parent anew after its own lock decayed.
    UnlockFileParams unlock;
    unlock.handle = Handle(5, FileA);
    unlock.range = UnlockFileParams::ByteRange{0, 100};
    std::future<void> unlocked = ActorsTest::SendCall(
        0, world.nodes.at(2).locking, &V3::FileLocking::UnlockFile, unlock, Directory);
    // Up to 200 steps of 100 ms, 20 s of virtual time, leave room for the parent lock to decay and
    // be taken again.
    for (int step = 0;
         step < 200 && waiting.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
         ++step)
    {
        world.system.AdvanceTime(100);
    }
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
    ASSERT_EQ(unlocked.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // The future carries no value, but get rethrows an exception the unlock may have ended with.
    unlocked.get();
    EXPECT_EQ(world.StoredRecords().size(), 1u);
}

TEST_F(V3FileLockingClientFilesTest, ABlockingLockGivesUpAtOnceWhileShuttingDown)
{
    world.Call(1, &FileLockingControl::Shutdown);
    LogCapture capture;
    const std::uint64_t locks = world.HubCalls("LOCK");
    // Nobody holds the range, so only the shutdown can be the cause of this refusal. The same
    // request without Blocking is granted at the end.
    EXPECT_FALSE(world.LockBytes(1, Handle(5, FileA), 0, 10, LockType::ProtectedWrite, Directory,
                                 WaitType::Blocking));
    EXPECT_EQ(world.HubCalls("LOCK"), locks);
    EXPECT_EQ(CountLines(capture, "Blocking lock call not waited to finish, result false"), 1u);
    // Every other operation still works.
    EXPECT_TRUE(world.LockBytes(1, Handle(5, FileA), 0, 10, LockType::ProtectedWrite, Directory));
}

// A timeout of 10 instead of 150 lets a blocking lock run out of time within the 20 s that the
// test is ready to wait.
class V3FileLockingClientTimeoutTest : public V3FileLockingClientFilesTest
{
protected:
    V3FileLockingClientTimeoutTest()
        : V3FileLockingClientFilesTest(10)
    {}
};

TEST_F(V3FileLockingClientTimeoutTest, ABlockingLockThatNeverGetsItsRangeAsksForARetry)
{
    // Node 7 holds the directory for good.
    ASSERT_EQ(world.HubCommand("hold-lock 7 keys (12, 1, 9:1) (12, 1, 9:1) 5"), "OK");
    const std::int64_t start = world.system.Now();
    std::future<bool> waiting =
        ActorsTest::SendCall(0, world.nodes.at(1).locking, &V3::FileLocking::LockFile,
                             V3LockingWorld::Params(Handle(5, FileA), 0, 10,
                                                    LockType::ProtectedWrite, WaitType::Blocking),
                             Directory);
    // Steps of 50 ms keep the measured end close to the real one, and the 20 s limit ends the loop
    // if no answer comes.
    while (waiting.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           world.system.Now() - start < 20000)
    {
        world.system.AdvanceTime(50);
    }
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    const std::int64_t waited = world.system.Now() - start;
    // The client gives up short of the 10 s timeout, after about 9 s. The upper bound leaves 200
    // ms for the polling steps.
    EXPECT_GE(waited, 9000);
    EXPECT_LE(waited, 9200);
    try
    {
        // Rethrows the client's exception. The next line is reached only when a plain true or
        // false came back instead.
        waiting.get();
        ADD_FAILURE() << "no retry asked for";
    }
    catch (const RetryOperationException& error)
    {
        EXPECT_NE(std::string(error.what()).find("What: Retry operation."), std::string::npos);
    }
}

TEST_F(V3FileLockingClientFilesTest, LockFileExclPerNodeTellsWhetherOnlyThisNodeHoldsTheFile)
{
    // Another handle of this node reads the file: granted, without the exclusive lock.
    ASSERT_TRUE(world.LockOnOpen(1, Handle(5, FileA), LockType::ConcurrentRead, Directory));
    EXPECT_TRUE(world.Call(1, &V3::FileLocking::LockFileExclPerNode, Handle(6, FileA), Directory));
    // Still the one record of handle 5: handle 6 got true without a record of its own.
    EXPECT_EQ(world.StoredRecords().size(), 1u);
    EXPECT_FALSE(world.Call(1, &V3::FileLocking::HasRemoteLocks, FileA, Directory));
    // A free file gets the exclusive lock itself.
    EXPECT_TRUE(world.Call(1, &V3::FileLocking::LockFileExclPerNode, Handle(6, FileB), Directory));
    EXPECT_EQ(world.StoredRecords().size(), 2u);
    // Here it is node 1's parent lock that has to decay, or node 2 could not look at the
    // directory.
    ReleaseParents();

    // Node 2 sees node 1's lock on FileA.
    EXPECT_TRUE(world.Call(2, &V3::FileLocking::HasRemoteLocks, FileA, Directory));
    // Handle number 5 is used on both nodes, but a lock's owner is node and handle together, so
    // node 1's lock counts as another's.
    EXPECT_FALSE(world.Call(2, &V3::FileLocking::LockFileExclPerNode, Handle(5, FileA), Directory));
}

TEST_F(V3FileLockingClientFilesTest, HasRemoteLocksWithoutTheParentLockAsksForARetry)
{
    ASSERT_EQ(world.HubCommand("hold-lock 7 keys (12, 1, 9:1) (12, 1, 9:1) 5"), "OK");
    // Without the parent lock neither true nor false could be relied on, so the caller gets an
    // exception instead of an answer.
    EXPECT_THROW(world.Call(1, &V3::FileLocking::HasRemoteLocks, FileA, Directory),
                 RetryOperationException);
    // A refused parent is a plain refusal here.
    EXPECT_FALSE(world.Call(1, &V3::FileLocking::LockFileExclPerNode, Handle(5, FileA), Directory));
}

TEST_F(V3FileLockingClientFilesTest, UnlockFileDropsByteRangesAndClearAllDropsEverything)
{
    const FileHandle handle = Handle(5, FileA);
    ASSERT_TRUE(world.LockOnOpen(1, handle, LockType::ProtectedWrite, Directory));
    ASSERT_TRUE(world.LockBytes(1, handle, 0, 10, LockType::ProtectedWrite, Directory));
    ASSERT_TRUE(world.LockBytes(1, handle, 20, 10, LockType::ProtectedWrite, Directory));
    ASSERT_TRUE(world.LockBytes(1, Handle(6, FileB), 0, 10, LockType::ProtectedWrite, Directory));

    UnlockFileParams one;
    one.handle = handle;
    one.range = UnlockFileParams::ByteRange{20, 10};
    world.Call(1, &V3::FileLocking::UnlockFile, one, Directory);
    // Four locks were recorded above, and the exact range 20+10 is the one that went.
    EXPECT_EQ(world.StoredRecords().size(), 3u);
    // Not the exact range: nothing goes.
    one.range = UnlockFileParams::ByteRange{0, 5};
    world.Call(1, &V3::FileLocking::UnlockFile, one, Directory);
    EXPECT_EQ(world.StoredRecords().size(), 3u);

    // With no range set, all byte ranges of the handle go, but its whole-file lock from the open
    // stays, as does handle 6's range on FileB.
    UnlockFileParams all;
    all.handle = handle;
    world.Call(1, &V3::FileLocking::UnlockFile, all, Directory);
    const std::vector<std::string> left = world.StoredRecords();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[1], MakeLockRecord(MakeWholeFileInterval(LockOwner{1, 5}, FileA),
                                      LockType::ProtectedWrite)
                           .key.ToString());

    world.Call(1, &V3::FileLocking::ClearAllLocksForFileHandle, handle, Directory);
    // The open lock goes too. What remains belongs to handle 6, which the call does not touch.
    EXPECT_EQ(world.StoredRecords().size(), 1u);
}

TEST_F(V3FileLockingClientFilesTest, ClearAllForAHandleWithoutLocksTouchesNothing)
{
    LogCapture capture;
    const std::uint64_t locks = world.HubCalls("LOCK");
    world.Call(1, &V3::FileLocking::ClearAllLocksForFileHandle, Handle(5, FileA), Directory);
    // The client finds nothing held by the handle and returns before it asks for the parent lock.
    EXPECT_EQ(world.HubCalls("LOCK"), locks);
    EXPECT_EQ(CountLines(capture, "Processing ClearAllLocksForFileHandle"), 0u);
}

TEST_F(V3FileLockingClientFilesTest, UnlockingUnderAnotherNodesParentLockSyncsTheFileFirst)
{
    const FileHandle handle = Handle(5, FileA);
    ASSERT_TRUE(world.LockBytes(1, handle, 0, 10, LockType::ProtectedWrite, Directory));
    ASSERT_TRUE(world.LockOnOpen(1, Handle(6, FileB), LockType::ProtectedWrite, Directory));
    ReleaseParents();
    // Node 2 now holds the directory, so node 1 has to unlock without the parent lock.
    ASSERT_TRUE(world.Call(2, &V3::FileLocking::LockParentId, Directory));
    // Drops the folder syncs logged so far, since the last check compares the whole list of calls.
    world.FsLog(1)->entries.clear();

    UnlockFileParams all;
    all.handle = handle;
    world.Call(1, &V3::FileLocking::UnlockFile, all, Directory);
    EXPECT_EQ(world.StoredRecords().size(), 1u);

    // A failing sync is logged and the locks still go.
    world.FsLog(1)->failing = {"Sync([ " + FileB.ToString() + "])"};
    LogCapture capture;
    world.Call(1, &V3::FileLocking::ClearAllLocksForFileHandle, Handle(6, FileB), Directory);
    EXPECT_TRUE(world.StoredRecords().empty());
    EXPECT_EQ(CountLines(capture, "Locking file failed during metadata synchronization! Reason: "),
              1u);
    // One sync for each unlock, in order. The failed one is listed as well, because the call was
    // made.
    EXPECT_EQ(world.FsLog(1)->Calls(),
              (std::vector<std::string>{"Sync([ " + FileA.ToString() + "])",
                                        "Sync([ " + FileB.ToString() + "])"}));
}

TEST_F(V3FileLockingClientFilesTest, ANilLockOnOpenRecordsNothingButUsesTheParent)
{
    EXPECT_TRUE(world.LockOnOpen(1, Handle(5, FileA), LockType::Nil, Directory));
    EXPECT_TRUE(world.StoredRecords().empty());
    // The answer was still given under the parent lock, which stays in the table until it decays.
    EXPECT_EQ(world.Client(1).GetLockedParents().count(Directory), 1u);
}

} // namespace V3FileLockingClientFilesTestLocal
