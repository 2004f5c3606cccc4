#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "FileLockingClientWorld.h"
#include "FileSystem/Locking/FileLocking.h"
#include "FileSystem/Locking/FileLockingClient.h"
#include "FileSystem/Locking/FileLockingControl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileLockingClientByteRangeTestLocal {
namespace {

using KeyRangeLocking::LockType;
using LockingClientTest::CountLines;
using LockingClientTest::File;
using LockingClientTest::FileLockingClientWorld;
using LockingClientTest::Handle;
using WaitType = LockFileParams::WaitType;

LockFileParams Range(std::uint64_t handle, std::uint64_t offset, std::uint64_t length,
                     WaitType wait = WaitType::NonBlocking,
                     LockType type = LockType::ProtectedWrite)
{
    return LockFileParams{Handle(handle, 1), offset, length, wait, type};
}

UnlockFileParams Exact(std::uint64_t handle, std::uint64_t offset, std::uint64_t length)
{
    return UnlockFileParams{Handle(handle, 1), UnlockFileParams::ByteRange{offset, length}};
}

UnlockFileParams UnlockAll(std::uint64_t handle)
{
    return UnlockFileParams{Handle(handle, 1), std::nullopt};
}

bool IsReady(const std::future<bool>& future)
{
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

class FileLockingClientByteRangeTest : public ::testing::Test
{
protected:
    explicit FileLockingClientByteRangeTest(std::uint32_t ioTimeoutSeconds = 150)
        : world(ioTimeoutSeconds)
    {
        world.AddNode(1);
        world.Initialize(1);
    }

    bool Lock(const LockFileParams& params)
    {
        return world.Call(1, &FileLocking::LockByteRange, params);
    }
    void Unlock(const UnlockFileParams& params)
    {
        world.Call(1, &FileLocking::UnlockByteRange, params);
    }
    std::future<bool> StartLock(const LockFileParams& params)
    {
        std::future<bool> future =
            ActorsTest::SendCall(0, world.nodes.at(1).locking, &FileLocking::LockByteRange, params);
        world.system().RunUntilIdle();
        return future;
    }

    FileLockingClientWorld world;
};

TEST_F(FileLockingClientByteRangeTest, EachRangeHasAClientLockOfExactlyItsBytes)
{
    ASSERT_TRUE(Lock(Range(1, 0, 100)));
    EXPECT_EQ(world.HeldAtHub(1, File(1), std::make_pair(0, 99)), LockType::ProtectedWrite);
    EXPECT_EQ(world.HeldAtHub(1, File(1)), LockType::Nil);

    // Disjoint ranges of two handles go together; overlapping ones do not.
    EXPECT_TRUE(Lock(Range(2, 100, 50)));
    EXPECT_FALSE(Lock(Range(2, 99, 2)));
    // A read lock of the same handle under its own write lock.
    EXPECT_TRUE(Lock(Range(1, 10, 10, WaitType::NonBlocking, LockType::ProtectedRead)));
}

TEST_F(FileLockingClientByteRangeTest, ABlockingLockIsGrantedOnceTheOtherHandleUnlocks)
{
    ASSERT_TRUE(Lock(Range(1, 0, 100)));
    std::future<bool> waiting = StartLock(Range(2, 50, 10, WaitType::Blocking));
    world.system().AdvanceTime(100);
    ASSERT_FALSE(IsReady(waiting));

    Unlock(Exact(1, 0, 100));
    world.system().AdvanceTime(16);

    ASSERT_TRUE(IsReady(waiting));
    EXPECT_TRUE(waiting.get());
}

TEST_F(FileLockingClientByteRangeTest, ABlockingLockDuringShutdownGivesUpWithFalse)
{
    ASSERT_TRUE(Lock(Range(1, 0, 100)));
    std::future<bool> waiting = StartLock(Range(2, 50, 10, WaitType::Blocking));

    world.Call(1, &FileLockingControl::Shutdown);
    world.system().AdvanceTime(16);

    ASSERT_TRUE(IsReady(waiting));
    EXPECT_FALSE(waiting.get());
}

TEST_F(FileLockingClientByteRangeTest, UnlockingWhatWasNeverLockedThrowsAndAllUnlocksQuietly)
{
    ASSERT_TRUE(Lock(Range(1, 0, 100)));

    // One byte short: neither the app lock nor a client lock of that range exists.
    LogCapture capture("", LogLevel::Warning);
    EXPECT_THROW(Unlock(Exact(1, 0, 99)), NotLockedException);
    EXPECT_EQ(CountLines(capture, "The unlock range doesn't match a previous lock!"), 1u);
    EXPECT_FALSE(Lock(Range(2, 0, 1)));

    // Another handle's exact range: its client lock exists, the handle has no app lock there.
    EXPECT_NO_THROW(Unlock(Exact(2, 0, 100)));
    EXPECT_FALSE(Lock(Range(2, 0, 1)));

    EXPECT_NO_THROW(Unlock(UnlockAll(2)));
    Unlock(UnlockAll(1));
    EXPECT_TRUE(Lock(Range(2, 0, 1)));
}

TEST_F(FileLockingClientByteRangeTest, ZeroLengthAndOverflowingRangesAreRefusedBeforeAnyLock)
{
    constexpr std::uint64_t Max = std::numeric_limits<std::uint64_t>::max();
    ASSERT_TRUE(Lock(Range(1, 0, 100)));
    const std::uint64_t calls = world.ProcCalls();

    struct Case
    {
        std::uint64_t offset;
        std::uint64_t length;
    };
    for (const Case& item : {Case{0, 0}, Case{50, 0}, Case{Max, 2}, Case{2, Max}})
    {
        SCOPED_TRACE(std::to_string(item.offset) + "+" + std::to_string(item.length));
        EXPECT_THROW(Lock(Range(2, item.offset, item.length)), InvalidArgumentException);
        EXPECT_THROW(Unlock(Exact(1, item.offset, item.length)), InvalidArgumentException);
    }
    // The last byte of the offsets is still a range of its own.
    EXPECT_TRUE(Lock(Range(2, Max, 1)));

    EXPECT_EQ(world.ProcCalls(), calls + 1);
    // Handle 1 keeps its lock: a zero-length unlock took nothing away.
    EXPECT_FALSE(Lock(Range(3, 0, 1)));
}

TEST_F(FileLockingClientByteRangeTest, ClosingBlocksTheFileOnlyWhenEveryMarkedLockCanGo)
{
    // Handle 1 holds the whole file, handle 2 a range: the hub names the file.
    ASSERT_TRUE(world.LockFile(1, Handle(1, 1), LockType::ConcurrentRead));
    ASSERT_TRUE(Lock(Range(2, 0, 10)));
    world.hub->FileLocks().Contend(File(1));
    world.system().AdvanceTime(1000);
    LogCapture capture;

    // The range's lock is still needed: nothing is blocked.
    world.Call(1, &FileLocking::ClearLocks, Handle(1, 1));
    EXPECT_EQ(CountLines(capture, "Try block IOs for "), 0u);

    // Now both can go: the file is blocked until they are, and they go at once.
    world.Call(1, &FileLocking::ClearLocks, Handle(2, 1));
    EXPECT_EQ(CountLines(capture, "Incoming IOs for "), 1u);
    EXPECT_EQ(world.HeldAtHub(1, File(1)), LockType::Nil);
    EXPECT_EQ(world.HeldAtHub(1, File(1), std::make_pair(0, 9)), LockType::Nil);
    EXPECT_TRUE(Lock(Range(3, 0, 10)));
}

class FileLockingClientShortTimeoutTest : public FileLockingClientByteRangeTest
{
protected:
    FileLockingClientShortTimeoutTest()
        : FileLockingClientByteRangeTest(1)
    {}
};

TEST_F(FileLockingClientShortTimeoutTest, ABlockingLockEndsWithRetryAfterNineTenthsOfTheTimeout)
{
    ASSERT_TRUE(Lock(Range(1, 0, 100)));
    std::future<bool> waiting = StartLock(Range(2, 50, 10, WaitType::Blocking));

    world.system().AdvanceTime(880);
    ASSERT_FALSE(IsReady(waiting));
    world.system().AdvanceTime(40);

    ASSERT_TRUE(IsReady(waiting));
    EXPECT_THROW(waiting.get(), RetryOperationException);
}

} // namespace
} // namespace FileLockingClientByteRangeTestLocal
