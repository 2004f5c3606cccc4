/*
 * Drives one client node against a test hub and checks when the whole-file locks it caches are
 * lowered or given back. The tests take app locks through LockFile, drop them through Close, then
 * advance the world's clock so that release passes run without real waiting. Outcomes are read on
 * the hub's side with HeldAtHub, because a release that failed leaves the hub holding more than
 * the client wants. Log lines and call counts show how a pass reached its result, and injected
 * faults make its calls fail.
 */
#include "Common/LogCapture.h"
#include "FileLockingClientWorld.h"
#include "FileSystem/Locking/FileLocking.h"
#include "FileSystem/Locking/FileLockingClient.h"
#include "FileSystem/Locking/FileLockingInternal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileLockingClientDecayTestLocal {
namespace {

using KeyRangeLocking::LockType;
using LockingClientTest::CountLines;
using LockingClientTest::File;
using LockingClientTest::FileLockingClientWorld;
using LockingClientTest::Handle;

// GoogleTest builds a new fixture for each test, so the clock, the locks and the injected faults
// start afresh with its world.
class FileLockingClientDecayTest : public ::testing::Test
{
protected:
    FileLockingClientDecayTest()
    {
        world.AddNode(1);
        world.Initialize(1);
    }

    // Ends the app locks of the handle but leaves the client lock cached at the hub. How long that
    // cached lock survives is what the tests measure.
    void Close(const FileHandle& handle) { world.Call(1, &FileLocking::ClearLocks, handle); }

    FileLockingClientWorld world;
};

TEST_F(FileLockingClientDecayTest, AnIdleLockDecaysAfterThirtySecondsNotBefore)
{
    ASSERT_TRUE(world.LockFile(1, Handle(1, 1), LockType::ProtectedWrite));
    Close(Handle(1, 1));

    // Milliseconds, counted from the Close above: 29,000 is one second short of the limit, and the
    // 2,000 below make 31,000, which leaves room for a pass after the limit is reached.
    world.system().AdvanceTime(29000);
    EXPECT_EQ(world.HeldAtHub(1, File(1)), LockType::ProtectedWrite);

    world.system().AdvanceTime(2000);
    EXPECT_EQ(world.HeldAtHub(1, File(1)), LockType::Nil);
}

TEST_F(FileLockingClientDecayTest, AHighContentionLockGoesInTheFirstPassAfterItsLastAppLock)
{
    ASSERT_TRUE(world.LockFile(1, Handle(1, 1), LockType::ProtectedWrite, PrelockListGen::NoPrelock,
                               FileLocking::Hint::HighContention));
    // The hint does not take away a lock in use: handle 1 still has its app lock, so the passes of
    // these two seconds leave it alone.
    world.system().AdvanceTime(2000);
    EXPECT_EQ(world.HeldAtHub(1, File(1)), LockType::ProtectedWrite);

    Close(Handle(1, 1));
    // Half a second is enough for a pass to run. Without the hint the closed file would stay
    // locked for thirty seconds, as in the test before.
    world.system().AdvanceTime(500);
    EXPECT_EQ(world.HeldAtHub(1, File(1)), LockType::Nil);
}

TEST_F(FileLockingClientDecayTest, ALockOnlyReadLeftUnderIsDemotedNotReleased)
{
    // Handle 1 reads; handle 2's write raises the client lock but is refused its app lock.
    ASSERT_TRUE(world.LockFile(1, Handle(1, 1), LockType::ProtectedRead));
    ASSERT_FALSE(world.LockFile(1, Handle(2, 1), LockType::ProtectedWrite));
    ASSERT_EQ(world.HeldAtHub(1, File(1)), LockType::ProtectedWrite);

    LogCapture capture("", LogLevel::Debug);
    // Neither request carried the contention hint, so the raised level has to outlast the idle
    // time before it is lowered. The target is what handle 1 still needs, ProtectedRead, and not
    // Nil.
    world.system().AdvanceTime(31000);

    EXPECT_EQ(world.HeldAtHub(1, File(1)), LockType::ProtectedRead);
    EXPECT_EQ(CountLines(capture, "ProtectedWrite->ProtectedRead"), 1u);
    // At its new level the lock is cached still.
    const std::uint64_t calls = world.ProcCalls();
    // A third handle has no app lock yet, so this one must really be granted. The unchanged call
    // count shows that the client's table answered it.
    EXPECT_TRUE(world.LockFile(1, Handle(3, 1), LockType::ProtectedRead));
    EXPECT_EQ(world.ProcCalls(), calls);
}

TEST_F(FileLockingClientDecayTest, ExclusiveHoldsPinTheLockAndNeverGoBelowZero)
{
    const auto acquire = [&] {
        return world.Call(1, &FileLocking::AcquireClientLockExclusive, File(1),
                          PrelockListGen::NoPrelock);
    };
    const auto release = [&] { world.Call(1, &FileLocking::ReleaseClientLockExclusive, File(1)); };
    ASSERT_TRUE(acquire());
    // Holds are counted: two acquires make 2, the release leaves 1, and that one keeps the lock
    // well past the idle time.
    ASSERT_TRUE(acquire());
    release();
    world.system().AdvanceTime(31000);
    EXPECT_EQ(world.HeldAtHub(1, File(1)), LockType::Exclusive);

    // A hold given back twice is one too many: warned, and the next hold still pins the lock.
    release();
    LogCapture capture("", LogLevel::Warning);
    release();
    EXPECT_EQ(CountLines(capture, "without an exclusive hold"), 1u);
    // If the surplus release had taken the count to -1, this acquire would only bring it back to 0
    // and the lock would decay below. Kept at zero, the count becomes 1.
    ASSERT_TRUE(acquire());
    world.system().AdvanceTime(31000);
    EXPECT_EQ(world.HeldAtHub(1, File(1)), LockType::Exclusive);

    release();
    world.system().AdvanceTime(500);
    EXPECT_EQ(world.HeldAtHub(1, File(1)), LockType::Nil);
}

TEST_F(FileLockingClientDecayTest, ALockTouchedDuringTheFlushKeepsItsLevelThatPass)
{
    ASSERT_TRUE(world.LockFile(1, Handle(1, 1), LockType::ProtectedWrite, PrelockListGen::NoPrelock,
                               FileLocking::Hint::HighContention));
    Close(Handle(1, 1));
    LogCapture capture("", LogLevel::Debug);

    // The pass waits for the file system's flush while another handle takes the file.
    const ActorRef locking = world.nodes.at(1).locking;
    // Both calls are sent before the system runs, the pass first, so that the lock request arrives
    // while the pass is waiting. Calling the pass directly fixes this order, which advancing the
    // clock would not.
    auto pass = ActorsTest::SendCall(0, locking, &FileLockingInternal::ReleaseDecayedClientLocks);
    auto touch = ActorsTest::SendCall(0, locking, &FileLocking::LockFile, Handle(2, 1),
                                      LockType::ConcurrentRead, PrelockListGen::NoPrelock,
                                      FileLocking::Hint::None);
    world.system().RunUntilIdle();
    pass.get();
    EXPECT_TRUE(touch.get());
    // The pass chose the lock before its flush and has to look again afterwards. Releasing on the
    // earlier choice would take the file from handle 2, which has just been granted it.
    EXPECT_EQ(CountLines(capture, "Releasing client lock"), 0u);
    EXPECT_EQ(world.HeldAtHub(1, File(1)), LockType::ProtectedWrite);

    // The next pass lowers it to what the handle holds.
    world.system().AdvanceTime(500);
    EXPECT_EQ(world.HeldAtHub(1, File(1)), LockType::ConcurrentRead);
}

TEST_F(FileLockingClientDecayTest, APassSendsFiveCallsAndNoneWhenNothingDecays)
{
    ASSERT_TRUE(world.LockFile(1, Handle(1, 1), LockType::ProtectedWrite));
    LogCapture capture;
    const auto flushes = [&] { return CountLines(capture, "Start flushing"); };
    const auto renewals = [&] { return CountLines(capture, "RenewLock"); };
    // Renewals go on with time whatever decays, so they are subtracted. Those sent before the
    // capture began are in both readings and cancel out.
    const auto elsewhere = [&] { return world.ProcCalls() - renewals(); };

    // Held by an app lock, then idle for less than the decay time: only renewals reach the hub.
    const std::uint64_t before = elsewhere();
    world.system().AdvanceTime(31000);
    Close(Handle(1, 1));
    // The file was open for 31 seconds and closed for 29. No flush after 60 seconds in all shows
    // that idle time runs from the close, not from the grant.
    world.system().AdvanceTime(29000);
    EXPECT_EQ(flushes(), 0u);
    EXPECT_EQ(elsewhere(), before);

    world.system().AdvanceTime(2000);
    EXPECT_EQ(flushes(), 1u);
    EXPECT_EQ(elsewhere(), before + 5);
    EXPECT_EQ(world.HeldAtHub(1, File(1)), LockType::Nil);
}

TEST_F(FileLockingClientDecayTest, MoreLocksThanOneCallHoldsDecayInOnePass)
{
    // Nine opens with 500 prelocks each: 4,509 whole-file locks, beyond what one tuple holds.
    for (std::uint64_t open = 1; open <= 9; ++open)
    {
        // Open 5, for example, locks file 5000 and prelocks 5001 to 5500, so the ranges of the
        // nine opens never overlap.
        const std::uint64_t first = open * 1000;
        ASSERT_TRUE(world.LockFile(1, Handle(open, first), LockType::ProtectedWrite,
                                   LockingClientTest::Files(first + 1, 500)));
        Close(Handle(open, first));
    }
    ASSERT_EQ(world.HeldAtHub(1, File(9500)), LockType::ProtectedWrite);

    world.system().AdvanceTime(31000);

    // Samples the first main lock and its first prelock, a prelock from the middle, and the last
    // open's main lock and final prelock, so a batch left behind at either end would show.
    for (const std::uint64_t counter : {1000u, 1001u, 5250u, 9000u, 9500u})
    {
        EXPECT_EQ(world.HeldAtHub(1, File(counter)), LockType::Nil) << counter;
    }
}

TEST_F(FileLockingClientDecayTest, AFileTheHubNamesIsGivenBackAtOnce)
{
    ASSERT_TRUE(world.LockFile(1, Handle(1, 1), LockType::ProtectedWrite));
    ASSERT_TRUE(world.LockFile(1, Handle(1, 2), LockType::ProtectedWrite));
    Close(Handle(1, 1));
    Close(Handle(1, 2));

    world.hub->FileLocks().Contend(File(1));
    // Far below the idle time, so the hub's naming of file 1 is what releases it. File 2, closed
    // at the same moment but not named, stays cached.
    world.system().AdvanceTime(1100);

    EXPECT_EQ(world.HeldAtHub(1, File(1)), LockType::Nil);
    EXPECT_EQ(world.HeldAtHub(1, File(2)), LockType::ProtectedWrite);
}

TEST_F(FileLockingClientDecayTest, AFailedReleaseIsSentAgainUntilTheHubTakesIt)
{
    ASSERT_TRUE(world.LockFile(1, Handle(1, 1), LockType::ProtectedWrite, PrelockListGen::NoPrelock,
                               FileLocking::Hint::HighContention));
    LogCapture capture("", LogLevel::Error);
    Close(Handle(1, 1));
    // The pass's first call is "UnlockFilesExact".
    world.hub->Faults().Add("fail KeyStoreService.InvokeProc*1 6 busy");
    world.system().AdvanceTime(500);
    EXPECT_EQ(CountLines(capture, "Relase decayed client locks error:"), 1u);
    EXPECT_EQ(world.HeldAtHub(1, File(1)), LockType::ProtectedWrite);

    // The fault was good for one call, so the next pass gets through. The lock must stay queued
    // for release after the error, or the hub would keep it for a node that no longer wants it.
    world.system().AdvanceTime(500);
    EXPECT_EQ(world.HeldAtHub(1, File(1)), LockType::Nil);
}

TEST_F(FileLockingClientDecayTest, ALockTakenAgainIsNotReleasedByAnOlderRefusedRelease)
{
    ASSERT_TRUE(world.LockFile(1, Handle(1, 1), LockType::ProtectedWrite, PrelockListGen::NoPrelock,
                               FileLocking::Hint::HighContention));
    Close(Handle(1, 1));
    world.hub->Faults().Add("fail KeyStoreService.InvokeProc*1 6 busy");
    world.system().AdvanceTime(500);

    // Granted anew before the release went through: the hub's lock is the table's again.
    ASSERT_TRUE(world.LockFile(1, Handle(2, 1), LockType::ProtectedWrite));
    // Four times the half second in which the test above sees its release sent again. A stale
    // release going out here would strip the hub's lock from under handle 2.
    world.system().AdvanceTime(2000);

    EXPECT_EQ(world.HeldAtHub(1, File(1)), LockType::ProtectedWrite);
}

TEST_F(FileLockingClientDecayTest, AFailedDemotionIsResentWithTheLevelTheHubHolds)
{
    ASSERT_TRUE(world.LockFile(1, Handle(1, 1), LockType::ProtectedRead));
    ASSERT_FALSE(world.LockFile(1, Handle(2, 1), LockType::ProtectedWrite,
                                PrelockListGen::NoPrelock, FileLocking::Hint::HighContention));
    // All five calls of the pass fail.
    world.hub->Faults().Add("fail KeyStoreService.InvokeProc*5 6 busy");
    // The pass tries to lower ProtectedWrite to ProtectedRead for handle 1. As its calls fail, the
    // hub stays at ProtectedWrite, and the client has to remember that level for the release
    // below.
    world.system().AdvanceTime(500);
    ASSERT_EQ(world.HeldAtHub(1, File(1)), LockType::ProtectedWrite);

    // Given up entirely before the hub took the demotion: released from the level it holds.
    Close(Handle(1, 1));
    world.system().AdvanceTime(500);
    EXPECT_EQ(world.HeldAtHub(1, File(1)), LockType::Nil);
}

} // namespace
} // namespace FileLockingClientDecayTestLocal
