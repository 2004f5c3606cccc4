#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileLockingClientWorld.h"
#include "FileSystem/Locking/FileLocking.h"
#include "FileSystem/Locking/FileLockingClient.h"
#include "FileSystem/Locking/FileLockingControl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>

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
