// Two version-3 nodes against the in-process stand-in hub, their records relayed between them as
// their synchronisation would: a file opened for writing on one is refused on the other, byte
// ranges exclude each other, the locks of a node that vanished without a shutdown hold until its
// next start deletes them, and a record nobody can read stops nobody.

#include "FileSystem/Locking/V3/FileLockingClient.h"
#include "FileSystem/Locking/V3LockingWorld.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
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

// A decides in the directory from its cached parent lock after closing its file, when the hub
// has dropped A's claims (kill-node) or failed one of its renewals; meanwhile B asks for the same
// file. Only the hub's refusal of the renewal takes A's cached parent away: A then asks the hub
// for the directory again, which refuses it while B holds it, so the two never decide in the
// directory at once. A renewal that merely failed keeps the parent: B is refused, and A decides
// from its cache without a lock call to the hub.
TEST_F(V3FileLockingTwoNodesTest, OnlyLapsedClaimsTakeTheCachedParentAway)
{
    struct Case
    {
        const char* name;
        // What the hub does to A before A's next renewal.
        std::function<void()> loseA;
        bool lost;
    };
    const auto rule = [this](const char* line) {
        return [this, line] { world.hub->Faults().Add(line); };
    };
    const std::vector<Case> cases = {
        {"kill-node", [this] { ASSERT_EQ(world.HubCommand("kill-node 1"), "OK"); }, true},
        // A parent of another directory granted before the renewal: A is told all the same.
        {"kill-node, then another directory",
         [this] {
             ASSERT_EQ(world.HubCommand("kill-node 1"), "OK");
             EXPECT_TRUE(world.Call(A, &V3::FileLocking::LockParentId, FileId(9, 2)));
         },
         true},
        {"one renewal fails with an I/O error",
         rule("fail KeyRangeLockingService.RENEW_LOCK*1 2 cut off"), false},
        {"the hub's service is stopping",
         rule("fail KeyRangeLockingService.RENEW_LOCK*1 5 The service is stopping"), false},
    };
    std::uint64_t counter = 100;
    for (const Case& lose : cases)
    {
        SCOPED_TRACE(lose.name);
        const FileId file(9, ++counter);
        ASSERT_TRUE(
            world.LockOnOpen(A, V3LockingWorld::Handle(1, file), LockType::Exclusive, Directory));
        world.Call(A, &V3::FileLocking::ClearAllLocksForFileHandle, V3LockingWorld::Handle(1, file),
                   Directory);
        lose.loseA();
        EXPECT_EQ(
            world.LockOnOpen(B, V3LockingWorld::Handle(2, file), LockType::Exclusive, Directory),
            lose.lost);
        const std::uint64_t asked = world.HubCalls("LOCK");
        EXPECT_EQ(
            world.LockOnOpen(A, V3LockingWorld::Handle(3, file), LockType::Exclusive, Directory),
            !lose.lost);
        EXPECT_EQ(world.HubCalls("LOCK"), asked + (lose.lost ? 1 : 0));
        if (lose.lost)
        {
            EXPECT_TRUE(world.HubHoldsParent(B, Directory));
            EXPECT_TRUE(world.Client(A).GetLockedParents().empty());
            // B closes and gives the directory back: A takes it anew and sees no lock of B's.
            world.Call(B, &V3::FileLocking::ClearAllLocksForFileHandle,
                       V3LockingWorld::Handle(2, file), Directory);
            LetParentsDecay();
            EXPECT_TRUE(world.LockOnOpen(A, V3LockingWorld::Handle(3, file), LockType::Exclusive,
                                         Directory));
        }
        EXPECT_TRUE(world.HubHoldsParent(A, Directory));
        world.hub->Faults().Clear();
        world.Call(A, &V3::FileLocking::ClearAllLocksForFileHandle, V3LockingWorld::Handle(3, file),
                   Directory);
        LetParentsDecay();
    }
}

} // namespace V3FileLockingTwoNodesTestLocal
