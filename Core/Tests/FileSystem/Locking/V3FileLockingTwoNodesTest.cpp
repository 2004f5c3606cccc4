// Two version-3 nodes against the in-process stand-in hub, their records relayed between them as
// their synchronisation would: a file opened for writing on one is refused on the other, byte
// ranges exclude each other, the locks of a node that vanished without a shutdown hold until its
// next start deletes them, and a record nobody can read stops nobody.

#include "FileSystem/Locking/V3/FileLockingClient.h"
#include "FileSystem/Locking/V3LockingWorld.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

namespace V3FileLockingTwoNodesTestLocal {

using namespace V3LockingTest;
using KeyRangeLocking::LockOwner;

const FileId Directory(9, 1);
const FileId File(9, 100);
constexpr std::uint32_t A = 1;
constexpr std::uint32_t B = 2;

FileHandle Handle(std::uint64_t number)
{
    return V3LockingWorld::Handle(number, File);
}

class V3FileLockingTwoNodesTest : public ::testing::Test
{
protected:
    V3FileLockingTwoNodesTest()
    {
        world.AddNode(A);
        world.AddNode(B);
        world.Initialize(A);
        world.Initialize(B);
    }

    // Long enough for any parent lock to be pushed and given back.
    void LetParentsDecay()
    {
        world.Relay();
        world.system.AdvanceTime(6100);
    }

    V3LockingWorld world;
};

TEST_F(V3FileLockingTwoNodesTest, AWriterOnOneNodeKeepsTheOtherOutUntilItCloses)
{
    ASSERT_TRUE(world.LockOnOpen(A, Handle(5), LockType::ProtectedWrite, Directory));
    world.Relay();
    // While A holds the directory, B cannot decide at all; afterwards it sees A's lock.
    EXPECT_FALSE(world.LockOnOpen(B, Handle(5), LockType::ProtectedWrite, Directory));
    LetParentsDecay();
    EXPECT_FALSE(world.LockOnOpen(B, Handle(5), LockType::ProtectedWrite, Directory));
    const FileLocksInfo seen = world.Call(B, &V3::FileLocking::ListLocks);
    EXPECT_EQ(seen.fileLocks,
              (std::vector<FileLockEntry>{{File, LockType::ProtectedWrite, LockOwner{A, 5}}}));
    EXPECT_EQ(seen.parentLocks,
              (std::vector<FileLockEntry>{{Directory, LockType::Exclusive, LockOwner{B, 0}}}));

    // A closes: the record goes once A holds the directory again, and B is let in.
    LetParentsDecay();
    world.Call(A, &V3::FileLocking::ClearAllLocksForFileHandle, Handle(5), Directory);
    LetParentsDecay();
    EXPECT_TRUE(world.LockOnOpen(B, Handle(5), LockType::ProtectedWrite, Directory));
}

TEST_F(V3FileLockingTwoNodesTest, ByteRangesOfTheTwoNodesAndABlockingWaiter)
{
    ASSERT_TRUE(world.LockBytes(A, Handle(5), 0, 100, LockType::ProtectedWrite, Directory));
    LetParentsDecay();
    EXPECT_TRUE(world.LockBytes(B, Handle(5), 100, 100, LockType::ProtectedWrite, Directory));
    EXPECT_FALSE(world.LockBytes(B, Handle(6), 50, 100, LockType::ConcurrentWrite, Directory));
    LetParentsDecay();

    // B waits for A's range; the relayed deletion lets it in while it holds the directory.
    std::future<bool> waiting =
        ActorsTest::SendCall(0, world.nodes.at(B).locking, &V3::FileLocking::LockFile,
                             V3LockingWorld::Params(Handle(6), 50, 10, LockType::ProtectedWrite,
                                                    LockFileParams::WaitType::Blocking),
                             Directory);
    world.system.AdvanceTime(500);
    ASSERT_NE(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    UnlockFileParams unlock;
    unlock.handle = Handle(5);
    world.Call(A, &V3::FileLocking::UnlockFile, unlock, Directory);
    world.Relay();
    world.system.AdvanceTime(100);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
}

TEST_F(V3FileLockingTwoNodesTest, TheLocksOfAVanishedNodeHoldUntilItsNextStartDeletesThem)
{
    ASSERT_TRUE(world.LockOnOpen(A, Handle(5), LockType::Exclusive, Directory));
    ASSERT_TRUE(world.LockBytes(A, Handle(5), 0, 10, LockType::ProtectedWrite, Directory));
    world.Relay();
    world.Kill(A);

    // The hub keeps A's parent lock for the retention time (60 s) after A's connection went.
    EXPECT_FALSE(world.Call(B, &V3::FileLocking::LockParentId, Directory));
    world.system.AdvanceTime(30000);
    EXPECT_FALSE(world.Call(B, &V3::FileLocking::LockParentId, Directory));
    world.system.AdvanceTime(31000);
    EXPECT_TRUE(world.Call(B, &V3::FileLocking::LockParentId, Directory));
    // A's records still stand.
    EXPECT_FALSE(world.LockOnOpen(B, Handle(5), LockType::ConcurrentRead, Directory));
    EXPECT_TRUE(world.Call(B, &V3::FileLocking::HasRemoteLocks, File, Directory));

    // A starts again: its first act deletes what it left.
    LogCapture capture;
    world.AddNode(A, 1);
    world.Initialize(A);
    EXPECT_EQ(CountLines(capture, "Deleting dangling file lock: "), 2u);
    EXPECT_TRUE(world.StoredRecords().empty());
    world.Relay();
    EXPECT_TRUE(world.LockOnOpen(B, Handle(5), LockType::Exclusive, Directory));
}

TEST_F(V3FileLockingTwoNodesTest, ARecordNobodyCanReadStopsNobody)
{
    // A phantom node 9 writes a record of lock type 0 and one too short to hold its file.
    const Tuple badType = MakeTuple(FileLockKeys::WholeFileRecordKind, MakeLockOwnerTuple(9, 1),
                                    File, std::uint8_t{0});
    const Tuple tooShort = MakeTuple(FileLockKeys::ByteRangeRecordKind, MakeLockOwnerTuple(9, 2));
    world.PutRecords({badType, tooShort});
    world.Relay();

    EXPECT_TRUE(world.LockOnOpen(A, Handle(5), LockType::Exclusive, Directory));
    LetParentsDecay();
    EXPECT_FALSE(world.LockOnOpen(B, Handle(5), LockType::Exclusive, Directory));
    world.Call(A, &FileLockingControl::Shutdown);
    LetParentsDecay();
    EXPECT_TRUE(world.LockOnOpen(B, Handle(5), LockType::Exclusive, Directory));

    // A node that starts anew is not stopped by them either.
    world.AddNode(3);
    EXPECT_NO_THROW(world.Initialize(3));
}

} // namespace V3FileLockingTwoNodesTestLocal
