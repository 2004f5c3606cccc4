#include "FileSystem/Locking/FileLockingClient.h"

#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "FileLockingClientWorld.h"
#include "FileSystem/Locking/FileLocking.h"
#include "FileSystem/Locking/FileLockingControl.h"
#include "FileSystem/Locking/FileLockingInternal.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "MetaStore/Common/SynchronizerControl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileLockingClientTestLocal {
namespace {

using KeyRangeLocking::LockType;
using LockingClientTest::CountLines;
using LockingClientTest::File;
using LockingClientTest::FileLockingClientWorld;
using LockingClientTest::Files;
using LockingClientTest::Handle;

class FileLockingClientTest : public ::testing::Test
{
protected:
    FileLockingClientTest()
    {
        world.AddNode(1);
        world.Initialize(1);
    }

    FileLockingClientWorld world;
};

TEST_F(FileLockingClientTest, InitializeDropsWhatTheHubHeldForTheNode)
{
    world.hub->FileLocks().Hold(2, {File(1), std::nullopt}, LockType::Exclusive);
    world.AddNode(2);
    EXPECT_EQ(world.HeldAtHub(2, File(1)), LockType::Exclusive);

    world.Initialize(2);

    EXPECT_EQ(world.HeldAtHub(2, File(1)), LockType::Nil);
}

TEST_F(FileLockingClientTest, ShutdownSendsUnlockHostOnceWhateverTheTable)
{
    // An empty table: no flush, and "UnlockHost" still drops what the hub held.
    world.hub->FileLocks().Hold(1, {File(1), std::nullopt}, LockType::Exclusive);
    LogCapture capture("", LogLevel::Debug);
    world.Call(1, &FileLockingControl::Shutdown);
    EXPECT_EQ(world.HeldAtHub(1, File(1)), LockType::Nil);
    EXPECT_EQ(CountLines(capture, "Enter FileLockingClient shutdown state"), 1u);

    // The second does nothing at all.
    world.hub->FileLocks().Hold(1, {File(1), std::nullopt}, LockType::Exclusive);
    world.Call(1, &FileLockingControl::Shutdown);
    EXPECT_EQ(world.HeldAtHub(1, File(1)), LockType::Exclusive);
    EXPECT_EQ(CountLines(capture, "Enter FileLockingClient shutdown state"), 1u);
}

TEST_F(FileLockingClientTest, ShutdownWithTheFileSystemGoneStillUnlocksTheHost)
{
    ASSERT_TRUE(world.LockFile(1, Handle(1, 1), LockType::ProtectedWrite));
    world.fs.Stop();

    world.Call(1, &FileLockingControl::Shutdown);

    EXPECT_EQ(world.HeldAtHub(1, File(1)), LockType::Nil);
    EXPECT_TRUE(world.Call(1, &FileLocking::ListLocks, ListLocksPolicy::None).fileLocks.empty());
}

TEST_F(FileLockingClientTest, ListLocksGivesTheHubsWholeFileLocks)
{
    EXPECT_EQ(world.Call(1, &FileLocking::ListLocks, ListLocksPolicy::None), FileLocksInfo{});

    ASSERT_TRUE(world.LockFile(1, Handle(1, 1), LockType::ProtectedRead));
    world.hub->FileLocks().Hold(2, {File(2), std::nullopt}, LockType::Exclusive);

    const FileLocksInfo info = world.Call(1, &FileLocking::ListLocks, ListLocksPolicy::Extended);
    EXPECT_TRUE(info.parentLocks.empty());
    ASSERT_EQ(info.fileLocks.size(), 2u);
    EXPECT_EQ(info.fileLocks[0], (FileLockEntry{File(1), LockType::ProtectedRead, {1, 0}}));
    EXPECT_EQ(info.fileLocks[1], (FileLockEntry{File(2), LockType::Exclusive, {2, 0}}));
}

TEST_F(FileLockingClientTest, ACachedLockOfSufficientLevelCostsNoCall)
{
    ASSERT_TRUE(world.LockFile(1, Handle(1, 1), LockType::ProtectedWrite));
    const std::uint64_t calls = world.ProcCalls();

    // Another handle's read under this node's write lock, and the same handle again.
    EXPECT_TRUE(world.LockFile(1, Handle(2, 1), LockType::ConcurrentRead));
    EXPECT_TRUE(world.LockFile(1, Handle(1, 1), LockType::ProtectedRead));

    EXPECT_EQ(world.ProcCalls(), calls);
}

TEST_F(FileLockingClientTest, ConcurrentWriteIsAskedAndHeldAsProtectedWrite)
{
    ASSERT_TRUE(world.LockFile(1, Handle(1, 1), LockType::ConcurrentWrite));
    EXPECT_EQ(world.HeldAtHub(1, File(1)), LockType::ProtectedWrite);

    // Two handles of this node asking concurrent writes exclude each other as protected ones.
    EXPECT_FALSE(world.LockFile(1, Handle(2, 1), LockType::ConcurrentWrite));
}

TEST_F(FileLockingClientTest, PrelocksAreCappedAndSkipHeldOrBusyFiles)
{
    // File 10 is held already at the level, file 1 is the one being locked (its mutex is busy).
    ASSERT_TRUE(world.LockFile(1, Handle(1, 10), LockType::ProtectedWrite));
    LogCapture capture("", LogLevel::Debug);

    ASSERT_TRUE(world.LockFile(1, Handle(2, 1), LockType::ProtectedWrite, Files(1, 600)));

    EXPECT_EQ(CountLines(capture, "prelockList size 500"), 1u);
    EXPECT_EQ(world.HeldAtHub(1, File(10)), LockType::ProtectedWrite);
    EXPECT_EQ(world.HeldAtHub(1, File(2)), LockType::ProtectedWrite);
    // 1 and 10 skipped: 2 to 9 and 11 to 502.
    EXPECT_EQ(world.HeldAtHub(1, File(502)), LockType::ProtectedWrite);
    EXPECT_EQ(world.HeldAtHub(1, File(503)), LockType::Nil);

    // A prelocked file then locks without a call.
    const std::uint64_t calls = world.ProcCalls();
    EXPECT_TRUE(world.LockFile(1, Handle(3, 300), LockType::ProtectedRead));
    EXPECT_EQ(world.ProcCalls(), calls);
}

TEST_F(FileLockingClientTest, PrelocksGrantedWhenTheMainLockIsRefusedAreKept)
{
    world.hub->FileLocks().Hold(2, {File(1), std::nullopt}, LockType::ProtectedRead);

    EXPECT_FALSE(world.LockFile(1, Handle(1, 1), LockType::ProtectedWrite, Files(2, 2)));

    EXPECT_EQ(world.HeldAtHub(1, File(1)), LockType::Nil);
    EXPECT_EQ(world.HeldAtHub(1, File(2)), LockType::ProtectedWrite);
    const std::uint64_t calls = world.ProcCalls();
    EXPECT_TRUE(world.LockFile(1, Handle(2, 3), LockType::ProtectedWrite));
    EXPECT_EQ(world.ProcCalls(), calls);
}

// The file store keeps this node's side of a conflict on a file this node holds for writing. A
// whole-file lock at a writing level is not enough for that: a prelock (the future files a create
// locks with its folder) or a lock its handle was refused keeps no node from opening the file
// without a lock and writing it, and that write, made after this node's, must not lose to it.
// Only a lock some handle of this node was granted for writing counts, also once it is closed.
TEST_F(FileLockingClientTest, OnlyALockGrantedToAWritingHandleHoldsTheFileForWriting)
{
    struct Case
    {
        const char* name;
        // Takes a lock of the file numbered n (or of a file it makes) and names the file.
        std::function<FileId(std::uint64_t)> take;
        bool holds;
    };
    const auto prelockWithFolder = [&](std::uint64_t n) {
        EXPECT_TRUE(
            world.Call(1, &FileLocking::AcquireClientLockExclusive, File(1000 + n), Files(n, 1)));
        world.Call(1, &FileLocking::ReleaseClientLockExclusive, File(1000 + n));
        EXPECT_EQ(world.HeldAtHub(1, File(n)), LockType::Exclusive);
        return File(n);
    };
    const auto openAndClose = [&](std::uint64_t n, LockType type) {
        EXPECT_TRUE(world.LockFile(1, Handle(n, n), type));
        world.Call(1, &FileLocking::ClearLocks, Handle(n, n));
        return File(n);
    };
    const auto opens = [&](LockType type) {
        return [&, type](std::uint64_t n) { return openAndClose(n, type); };
    };
    const std::vector<Case> cases = {
        {"prelocked with its folder", prelockWithFolder, false},
        {"prelocked, then opened exclusively",
         [&](std::uint64_t n) {
             prelockWithFolder(n);
             return openAndClose(n, LockType::Exclusive);
         },
         true},
        {"prelocked, then opened for reading",
         [&](std::uint64_t n) {
             prelockWithFolder(n);
             return openAndClose(n, LockType::ProtectedRead);
         },
         false},
        {"opened for writing", opens(LockType::ProtectedWrite), true},
        {"opened for concurrent writing", opens(LockType::ConcurrentWrite), true},
        {"opened for reading", opens(LockType::ProtectedRead), false},
        {"opened exclusively per node",
         [&](std::uint64_t) {
             // Its siblings come from the file system, so the file is a real one.
             const FileHandle made = world.CreateFile("layout.indd");
             EXPECT_TRUE(world.Call(1, &FileLocking::LockFileExclPerNode,
                                    FileLockingClientWorld::Handle(1, made.fileId)));
             return made.fileId;
         },
         true},
        {"raised for a writer refused beside a reader",
         [&](std::uint64_t n) {
             EXPECT_TRUE(world.LockFile(1, Handle(n, n), LockType::ProtectedRead));
             EXPECT_FALSE(world.LockFile(1, Handle(n + 500, n), LockType::ProtectedWrite));
             EXPECT_EQ(world.HeldAtHub(1, File(n)), LockType::ProtectedWrite);
             return File(n);
         },
         false},
    };
    std::uint64_t n = 1;
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        const FileId file = test.take(n++);
        EXPECT_EQ(world.Call(1, &FileWriteLocks::HoldsWriteLock, file), test.holds);
    }

    // Written under a lock that went back to the hub, then prelocked again: held only as a
    // prelock now.
    openAndClose(n, LockType::ProtectedWrite);
    world.system().AdvanceTime(31000);
    ASSERT_EQ(world.HeldAtHub(1, File(n)), LockType::Nil);
    prelockWithFolder(n);
    EXPECT_FALSE(world.Call(1, &FileWriteLocks::HoldsWriteLock, File(n)));
}

TEST_F(FileLockingClientTest, ExclusivePerNodeIsTrueWhateverTheOtherHandlesHold)
{
    // Its siblings come from the file system, so the files are real ones.
    const FileHandle first = world.CreateFile("a.indd");
    const FileHandle second = world.CreateFile("b.indd");
    ASSERT_TRUE(world.LockFile(1, FileLockingClientWorld::Handle(1, first.fileId),
                               LockType::ProtectedRead));

    EXPECT_TRUE(world.Call(1, &FileLocking::LockFileExclPerNode,
                           FileLockingClientWorld::Handle(2, first.fileId)));
    EXPECT_EQ(world.HeldAtHub(1, first.fileId), LockType::Exclusive);

    world.hub->FileLocks().Hold(2, {second.fileId, std::nullopt}, LockType::ConcurrentRead);
    EXPECT_FALSE(world.Call(1, &FileLocking::LockFileExclPerNode,
                            FileLockingClientWorld::Handle(3, second.fileId)));
}

// The file system awaits a lock while the locking client calls back into it: the pull-data
// barrier after the grant, the flush before a release. Neither may wait for the other.
TEST_F(FileLockingClientTest, TheFileSystemAwaitingALockStillServesTheCallsBack)
{
    const FileHandle created = world.CreateFile("report.docx");
    const FileHandle handle = FileLockingClientWorld::Handle(1, created.fileId);
    const ActorRef locking = world.nodes.at(1).locking;
    LogCapture capture("", LogLevel::Error);
    bool granted = false;
    std::future<void> done = ActorsTest::SendCall(
        0, world.fs.actor, &FsActorTest::FsActorProbe::RunInside, std::function<void()>([&] {
            granted =
                CallActor(0, locking, &FileLocking::LockFile, handle, LockType::ProtectedWrite,
                          PrelockListGen::NoPrelock, FileLocking::Hint::HighContention);
            CallActor(0, locking, &FileLocking::ClearLocks, handle);
            CallActor(0, locking, &FileLockingInternal::ReleaseDecayedClientLocks);
        }));
    world.system().RunUntilIdle();

    ASSERT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    done.get();
    EXPECT_TRUE(granted);
    EXPECT_EQ(world.HeldAtHub(1, created.fileId), LockType::Nil);
    EXPECT_EQ(CountLines(capture, "cache invalidation"), 0u);
}

// The file system's open takes its lock through the adapter and this client; a refusal at the
// hub is the open's "Locking exception.", and the close lets the lock decay.
TEST_F(FileLockingClientTest, TheFileSystemsOpenLocksThroughTheClient)
{
    const FileHandle created = world.CreateFile("a.docx");
    world.fs.Call(&FileSystem::Close, created);
    const FileSystem::LockingOptions locking{LockType::Exclusive, "", true};
    const auto open = [&] {
        return world.fs.Call(&FileSystem::Open, boost::filesystem::path("/a.docx"),
                             DesiredAccess::Type{DesiredAccess::Read | DesiredAccess::Write},
                             locking, false);
    };
    world.hub->FileLocks().Hold(2, {created.fileId, std::nullopt}, LockType::ConcurrentRead);
    EXPECT_THROW(open(), LockingException);

    world.hub->FileLocks().DropNode(2);
    const FileHandle opened = open();
    EXPECT_EQ(world.HeldAtHub(1, created.fileId), LockType::Exclusive);

    world.fs.Call(&FileSystem::Close, opened);
    world.system().AdvanceTime(31000);
    EXPECT_EQ(world.HeldAtHub(1, created.fileId), LockType::Nil);
}

// What the node changed and has not pushed yet meets the hub's newer record of the file, which
// another client's store pushed.
TEST(FileLockingClientConflictTest, ConflictsOnTheFetchRefuseTheLockAndGiveItBackSoon)
{
    FileLockingClientWorld world(150, true);
    world.AddNode(1);
    world.Initialize(1);
    const Tuple record = MakeTuple(std::uint8_t{2}, File(1), std::uint8_t{20});
    ClientStoreTest::ClientStore writer(world.system(), NodeId(7));
    writer.name = "Writer";
    writer.Start();
    writer.Call(&SynchronizerControl::ResumeSync);
    const auto put = [](ClientStoreTest::ClientStore& store, const Tuple& key,
                        const std::string& value) {
        auto batch = store.Call(&TupleKeyStore::CreateWriteBatch);
        batch->Put(key, MakeTuple(value));
        store.Call(&TupleKeyStore::Commit, batch);
    };
    ClientStoreTest::ClientStore& mine = *world.nodes.at(1).chain;
    put(writer, record, "first");
    writer.Call(&SynchronizerControl::Synchronize);
    mine.Call(&SynchronizerControl::Synchronize);
    put(mine, record, "mine");
    put(writer, record, "theirs");
    writer.Call(&SynchronizerControl::Synchronize);

    LogCapture capture("", LogLevel::Warning);
    EXPECT_THROW(world.LockFile(1, Handle(1, 1), LockType::ProtectedWrite), LockingException);
    EXPECT_EQ(
        CountLines(capture, "Conflicts detected while trying to lock 9:1. Reject lock request."),
        1u);
    // Recorded, so that the release loop gives it back, which it does at once.
    world.system().AdvanceTime(500);
    EXPECT_EQ(world.HeldAtHub(1, File(1)), LockType::Nil);
    writer.Stop();
}

} // namespace
} // namespace FileLockingClientTestLocal
