#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileLockingClientWorld.h"
#include "FileSystem/Locking/FileLocking.h"
#include "FileSystem/Locking/FileLockingClient.h"
#include "FileSystem/Locking/FileLockingControl.h"
#include "FileSystem/Locking/LostWriteLocks.h"
#include "Support/Hub/HubCommands.h"
#include "Support/Peers/ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileLockingClientTwoNodesTestLocal {
namespace {

using KeyRangeLocking::LockType;
using LockingClientTest::File;
using LockingClientTest::FileLockingClientWorld;
using LockingClientTest::Handle;
using WaitType = LockFileParams::WaitType;

constexpr std::uint32_t A = 1;
constexpr std::uint32_t B = 2;

// Nodes A and B, each with its session and proxy, arbitrated by the hub.
class FileLockingClientTwoNodesTest : public ::testing::Test
{
protected:
    explicit FileLockingClientTwoNodesTest(std::uint32_t ioTimeoutSeconds = 150)
        : world(ioTimeoutSeconds)
    {
        for (const std::uint32_t node : {A, B})
        {
            world.AddNode(node);
            world.Initialize(node);
        }
    }

    bool LockRange(std::uint32_t node, std::uint64_t offset, std::uint64_t length,
                   WaitType wait = WaitType::NonBlocking)
    {
        return world.Call(
            node, &FileLocking::LockByteRange,
            LockFileParams{Handle(node * 10, 1), offset, length, wait, LockType::ProtectedWrite});
    }

    FileLockingClientWorld world;
};

TEST_F(FileLockingClientTwoNodesTest, BsRefusalMakesAGiveTheFileBackOnceItIsClosed)
{
    ASSERT_TRUE(world.LockFile(A, Handle(1, 1), LockType::ProtectedWrite));
    EXPECT_FALSE(world.LockFile(B, Handle(2, 1), LockType::ProtectedWrite));

    // Still open on A: the hub's naming of the file does not take it away.
    world.system().AdvanceTime(2000);
    EXPECT_FALSE(world.LockFile(B, Handle(2, 1), LockType::ProtectedWrite));

    // Closed on A: the lock the hub named goes at once, long before the idle time.
    world.Call(A, &FileLocking::ClearLocks, Handle(1, 1));
    world.system().AdvanceTime(1500);
    EXPECT_EQ(world.HeldAtHub(A, File(1)), LockType::Nil);
    EXPECT_TRUE(world.LockFile(B, Handle(2, 1), LockType::ProtectedWrite));
}

TEST_F(FileLockingClientTwoNodesTest, ByteRangesAreArbitratedAcrossTheNodes)
{
    ASSERT_TRUE(LockRange(A, 0, 100));
    EXPECT_TRUE(LockRange(B, 100, 50));
    EXPECT_FALSE(LockRange(B, 50, 10));
    EXPECT_FALSE(LockRange(A, 149, 1));
}

TEST_F(FileLockingClientTwoNodesTest, AsStopAndAsLossLetBLockAtOnce)
{
    ASSERT_TRUE(world.LockFile(A, Handle(1, 1), LockType::ProtectedWrite));
    ASSERT_FALSE(world.LockFile(B, Handle(2, 1), LockType::ProtectedWrite));

    // The hub loses A (as a killed node's lease runs out): B's next attempt is granted.
    world.hub->FileLocks().DropNode(A);
    EXPECT_TRUE(world.LockFile(B, Handle(2, 1), LockType::ProtectedWrite));

    // A stops with a file still open: "UnlockHost" gives it up.
    ASSERT_TRUE(world.LockFile(A, Handle(1, 2), LockType::ProtectedWrite));
    ASSERT_FALSE(world.LockFile(B, Handle(2, 2), LockType::ProtectedWrite));
    world.Call(A, &FileLockingControl::Shutdown);
    EXPECT_TRUE(world.LockFile(B, Handle(2, 2), LockType::ProtectedWrite));
}

// A lost write lock is a lock that HoldsWriteLock counted before the lease ended (a whole-file
// client lock that keeps other nodes from writing): a read lock lost with the same lease is not,
// nor is a lock of a byte range.
TEST_F(FileLockingClientTwoNodesTest, ALostWriteLockIsOneThatWasHeldAsSuch)
{
    ASSERT_TRUE(world.LockFile(A, Handle(1, 1), LockType::Exclusive));
    ASSERT_TRUE(world.LockFile(A, Handle(1, 2), LockType::ConcurrentRead));
    ASSERT_TRUE(world.LockFile(A, Handle(1, 3), LockType::ConcurrentWrite));
    ASSERT_TRUE(world.Call(
        A, &FileLocking::LockByteRange,
        LockFileParams{Handle(1, 4), 0, 10, WaitType::NonBlocking, LockType::ProtectedWrite}));
    std::map<std::uint64_t, bool> held;
    for (const std::uint64_t file : {1, 2, 3, 4})
    {
        held[file] = world.Call(A, &FileWriteLocks::HoldsWriteLock, File(file));
        EXPECT_FALSE(world.Call(A, &FileWriteLocks::LostWriteLock, File(file))) << "file " << file;
    }
    EXPECT_TRUE(held[1]);
    EXPECT_FALSE(held[2]);
    EXPECT_FALSE(held[4]);

    HubTest::HubCommands commands(*world.hub);
    ASSERT_EQ(commands.Execute("kill-node 1"), "OK");
    world.system().AdvanceTime(1000);
    for (const std::uint64_t file : {1, 2, 3, 4})
    {
        EXPECT_FALSE(world.Call(A, &FileWriteLocks::HoldsWriteLock, File(file))) << "file " << file;
        EXPECT_EQ(world.Call(A, &FileWriteLocks::LostWriteLock, File(file)), held[file])
            << "file " << file;
    }
}

// What A wrote under a lost lock may reach the hub only after a restart of A: the restarted
// client still knows the lock was lost, until the hub grants A the file's write lock again.
TEST_F(FileLockingClientTwoNodesTest, ALostWriteLockOutlivesARestartUntilGrantedAgain)
{
    const ScratchFolder state;
    const std::filesystem::path file = state.Path() / LostWriteLocks::FileName;
    world.nodes.at(A).lostWriteLocksFile = file;
    world.Restart(A);
    ASSERT_TRUE(world.LockFile(A, Handle(1, 1), LockType::Exclusive));
    ASSERT_TRUE(world.LockFile(A, Handle(1, 2), LockType::ConcurrentRead));
    HubTest::HubCommands commands(*world.hub);
    ASSERT_EQ(commands.Execute("kill-node 1"), "OK");
    world.system().AdvanceTime(1000);
    ASSERT_TRUE(world.Call(A, &FileWriteLocks::LostWriteLock, File(1)));

    world.Restart(A);
    EXPECT_TRUE(world.Call(A, &FileWriteLocks::LostWriteLock, File(1)));
    EXPECT_FALSE(world.Call(A, &FileWriteLocks::LostWriteLock, File(2)));

    world.system().AdvanceTime(1500);
    ASSERT_TRUE(world.LockFile(A, Handle(3, 1), LockType::ProtectedWrite));
    EXPECT_FALSE(world.Call(A, &FileWriteLocks::LostWriteLock, File(1)));
    EXPECT_FALSE(std::filesystem::exists(file));
    world.Restart(A);
    EXPECT_FALSE(world.Call(A, &FileWriteLocks::LostWriteLock, File(1)));
}

// A holds a file, the hub either ends A's lease or fails one of its renewals, and A closes the
// file (its client lock stays cached); then B asks for the same file and A opens it again. Only
// the hub's refusal of an ended lease makes A's cached lock lost: A's next lock goes to the hub,
// which refuses it while B holds the file, so the two never write at once. A renewal that merely
// failed keeps the lock: B is refused and A is granted from its table, with no call to the hub.
TEST_F(FileLockingClientTwoNodesTest, OnlyAnEndedLeaseTakesTheTableAway)
{
    struct Case
    {
        const char* name;
        // What the hub does to A before A's next renewal.
        std::function<void()> loseA;
        bool lost;
    };
    HubTest::HubCommands commands(*world.hub);
    const std::vector<Case> cases = {
        {"the lease runs out while renewals fail",
         [&] {
             world.hub->Faults().Add("fail KeyStoreService.RenewFileLocks@1 2 cut off");
             world.system().AdvanceTime(11000);
             world.hub->Faults().Clear();
         },
         true},
        {"kill-node", [&] { EXPECT_EQ(commands.Execute("kill-node 1"), "OK"); }, true},
        // The lock of another file gives A a new lease before its renewal: A is told all the same.
        {"kill-node, then a lock of another file",
         [&] {
             EXPECT_EQ(commands.Execute("kill-node 1"), "OK");
             EXPECT_TRUE(world.LockFile(A, Handle(9, 100), LockType::ProtectedWrite));
         },
         true},
        {"one renewal fails with an I/O error",
         [&] { world.hub->Faults().Add("fail KeyStoreService.RenewFileLocks@1*1 2 cut off"); },
         false},
        // A hub going down refuses every call as the lease's end does, with the service's
        // stopping text: that is an outage, not a verdict on the lease.
        {"the hub's service is stopping",
         [&] {
             world.hub->Faults().Add(
                 "fail KeyStoreService.RenewFileLocks@1*1 5 The service is stopping");
         },
         false},
    };
    std::uint64_t file = 1;
    for (const Case& lose : cases)
    {
        SCOPED_TRACE(lose.name);
        ASSERT_TRUE(world.LockFile(A, Handle(1, file), LockType::ProtectedWrite));
        lose.loseA();
        world.system().AdvanceTime(1000);
        world.Call(A, &FileLocking::ClearLocks, Handle(1, file));
        // What A wrote under a lost lock may meet what B writes under its own: A goes on
        // knowing it, after the close too.
        EXPECT_EQ(world.Call(A, &FileWriteLocks::LostWriteLock, File(file)), lose.lost);
        EXPECT_EQ(world.Call(A, &FileWriteLocks::HoldsWriteLock, File(file)), !lose.lost);

        const std::uint64_t asked = world.hub->FileLocks().Calls("LockFiles");
        EXPECT_EQ(world.LockFile(B, Handle(2, file), LockType::ProtectedWrite), lose.lost);
        EXPECT_EQ(world.LockFile(A, Handle(3, file), LockType::ProtectedWrite), !lose.lost);
        EXPECT_EQ(world.hub->FileLocks().Calls("LockFiles"), asked + (lose.lost ? 2 : 1));
        if (lose.lost)
        {
            EXPECT_EQ(world.HeldAtHub(B, File(file)), LockType::ProtectedWrite);
            // B closes; the hub named the file to B when it refused A, so B gives it back soon.
            world.Call(B, &FileLocking::ClearLocks, Handle(2, file));
            world.system().AdvanceTime(1500);
            EXPECT_TRUE(world.LockFile(A, Handle(3, file), LockType::ProtectedWrite));
            EXPECT_EQ(world.HeldAtHub(A, File(file)), LockType::ProtectedWrite);
            EXPECT_FALSE(world.Call(A, &FileWriteLocks::LostWriteLock, File(file)));
            // Granted from the table again once the hub has given it back.
            const std::uint64_t granted = world.hub->FileLocks().Calls("LockFiles");
            world.Call(A, &FileLocking::ClearLocks, Handle(3, file));
            EXPECT_TRUE(world.LockFile(A, Handle(4, file), LockType::ProtectedWrite));
            EXPECT_EQ(world.hub->FileLocks().Calls("LockFiles"), granted);
            world.Call(A, &FileLocking::ClearLocks, Handle(4, file));
        }
        else
        {
            EXPECT_EQ(world.HeldAtHub(A, File(file)), LockType::ProtectedWrite);
            world.Call(A, &FileLocking::ClearLocks, Handle(3, file));
        }
        world.hub->Faults().Clear();
        ++file;
    }
}

// While the hub answers nothing at all (calls dropped, each renewal ends in its time-out), the
// locks A holds keep granting from its table, so writes under them go on; once the hub is back
// within the lease, A still holds the file there and B is refused.
TEST_F(FileLockingClientTwoNodesTest, AHubOutageKeepsTheLocksOfTheTable)
{
    ASSERT_TRUE(world.LockFile(A, Handle(1, 1), LockType::ProtectedWrite));
    world.hub->Faults().Add("drop KeyStoreService");
    world.system().AdvanceTime(3000);
    world.Call(A, &FileLocking::ClearLocks, Handle(1, 1));
    const std::uint64_t asked = world.ProcCalls();
    EXPECT_TRUE(world.LockFile(A, Handle(3, 1), LockType::ProtectedWrite));
    EXPECT_EQ(world.ProcCalls(), asked);

    world.hub->Faults().Clear();
    // The renewal dropped last ends in its time-out; the next one reaches the hub.
    world.system().AdvanceTime(4000);
    EXPECT_EQ(world.HeldAtHub(A, File(1)), LockType::ProtectedWrite);
    EXPECT_FALSE(world.LockFile(B, Handle(2, 1), LockType::ProtectedWrite));
    world.Call(A, &FileLocking::ClearLocks, Handle(3, 1));
    const std::uint64_t granted = world.hub->FileLocks().Calls("LockFiles");
    EXPECT_TRUE(world.LockFile(A, Handle(4, 1), LockType::ProtectedWrite));
    EXPECT_EQ(world.hub->FileLocks().Calls("LockFiles"), granted);
}

class FileLockingClientTwoNodesShortTimeoutTest : public FileLockingClientTwoNodesTest
{
protected:
    FileLockingClientTwoNodesShortTimeoutTest()
        : FileLockingClientTwoNodesTest(1)
    {}
};

TEST_F(FileLockingClientTwoNodesShortTimeoutTest, ABlockingRangeHeldByTheOtherNodeEndsInRetry)
{
    ASSERT_TRUE(LockRange(A, 0, 100));
    std::future<bool> waiting = ActorsTest::SendCall(
        0, world.nodes.at(B).locking, &FileLocking::LockByteRange,
        LockFileParams{Handle(20, 1), 50, 10, WaitType::Blocking, LockType::ProtectedWrite});
    world.system().AdvanceTime(1000);

    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_THROW(waiting.get(), RetryOperationException);
}

} // namespace
} // namespace FileLockingClientTwoNodesTestLocal
