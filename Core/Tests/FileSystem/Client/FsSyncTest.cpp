/*
 * Checks which calls the file system actor makes to its stores when it syncs, flushes or suspends,
 * in what order and at what priority, and then the statistics and performance figures it reports.
 * SyncWorld starts the actor over recording stores that write to one log, runs a piece of work
 * inside it and returns the logged calls as text such as "MetaStore.Flush@3", where the number
 * after the @ is the priority. Work runs at 3, so a call sent at 0 stands out. The file-locking
 * actor has a log of its own, so its barrier is checked separately and its place among the other
 * steps is not.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Client/FileSystemHelper.h"
#include "FileSystem/Client/FsEntriesTestSupport.h"
#include "FileSystem/Client/PathManager.h"
#include "Support/FileSystem/RecordingBlockStores.h"
#include "Support/FileSystem/RecordingFileStore.h"
#include "Support/FileSystem/RecordingMetaStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace FsSyncTestLocal {

using Calls = std::vector<std::string>;
using FsActorTest::FsActorWorld;
using FsActorTest::FsActorWorldOptions;
using FsActorTest::ProbedFileSystemActor;
using FsEntriesTest::FsEntriesWorld;
using path = boost::filesystem::path;

// What the block-chain barriers of a call at priority 3 leave in the log: each store is asked,
// then serves its own re-sent call at 0, before the next one is asked.
const Calls Barriers = {
    "LogStore.AwaitInvalidations@3",          "LogStore.AwaitInvalidations@0",
    "DataCache.AwaitInvalidations@3",         "DataCache.AwaitInvalidations@0",
    "FileStore.AwaitAllPendingInvalidates@3", "FileStore.AwaitAllPendingInvalidates@0"};

// An empty part adds nothing, which lets an expected sequence leave out a step that depends on a
// condition.
Calls Join(std::initializer_list<Calls> parts)
{
    Calls joined;
    for (const Calls& part : parts)
    {
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

// The actor over the recording metadata store and file store, with the recording "DataCache",
// "LogStore" and file-locking actor on one log (the locking actor on its own), and optionally a
// synchroniser that records on the same log as "MetaStore.Synchronize".
class SyncWorld : public FsActorWorld
{
public:
    // `recordingStore` false: the real client store, whose own calls are not logged.
    explicit SyncWorld(bool recordingStore = true)
        : FsActorWorld(Options(recordingStore))
    {
        // These stores are running before StartWith creates the actor that calls them.
        Add<RecordingLogStore>("LogStore", log);
        Add<RecordingDataCache>("DataCache", log);
    }

    // Takes the place of the base class's Start, so that a synchroniser can be put into the
    // context before the actor is created. Returns whether the actor is running once everything is
    // idle.
    bool StartWith(bool withSynchronizer,
                   const std::function<void(FileSystemContext&)>& adjust = {})
    {
        FileSystemContext context = Context();
        if (withSynchronizer)
        {
            // The synchroniser is a second instance of the metadata store's recorder on the same
            // log, which is why its calls appear under the name "MetaStore".
            context.synchronizer = Add<RecordingMetaStore>("Synchronizer", log);
        }
        if (adjust)
        {
            adjust(context);
        }
        // The factory holds copies of the context, parameters and shares, so it does not depend on
        // this function's locals whenever the actor system runs it. The single share gives the
        // user full permissions on the root.
        actor = system.CreateActorOf(
            system.GetDefaultDispatcher(), "FileSystem",
            [context, params = Params(),
             shares = ShareAccessList{FsEntriesWorld::RootShare(Permissions{Permissions::Full})}] {
                return std::make_unique<ProbedFileSystemActor>(context, params, shares,
                                                               Config::SettingList());
            });
        system.RunUntilIdle();
        return IsRunning();
    }

    // Arguments are taken and captured by value, so the log goes in as a pointer and the added
    // stores write to the same one. The new actor has settled by the time its reference is
    // returned.
    template <typename T, typename... Args>
    ActorRef Add(const std::string& name, Args... args)
    {
        ActorRef added = system.CreateActorOf(system.GetDefaultDispatcher(), name,
                                              [args...] { return std::make_unique<T>(args...); });
        system.RunUntilIdle();
        return added;
    }

    // The target matters for links and stays empty for other entries.
    FileId Make(FsEntry::Type type, const std::string& entryPath, const std::string& target = "")
    {
        return Inside([&](ProbedFileSystemActor& actor) {
                   return actor.CreateEntryRecord(type, entryPath, target);
               })
            .fileId;
    }

    // Runs the work inside the actor as a call at priority 3, from clean logs; returns the calls
    // it made, without the key-store traffic of the metadata managers.
    Calls Run(const std::function<void(ProbedFileSystemActor&)>& work)
    {
        // Drops what start-up or an earlier run logged. The list of calls set to fail is not
        // touched, so a failure arranged by the test still applies to this run.
        log->entries.clear();
        lockingLog->calls.clear();
        lockingLog->priorities.clear();
        // If the work throws, the exception leaves Run here and no calls are returned. The log
        // keeps what was recorded up to then, and a test can read it with Logged.
        Inside([&](ProbedFileSystemActor& actor) { work(actor); }, 3);
        return Logged();
    }

    Calls Logged() const
    {
        Calls calls;
        for (const std::string& call : log->CallsAt())
        {
            // Compares prefixes only: rfind with position 0 matches at the start of the text and
            // nowhere else. Other metadata store calls, such as "MetaStore.Flush@3", stay in the
            // result.
            if (call.rfind("MetaStore.GetIterator", 0) != 0 &&
                call.rfind("MetaStore.CreateWriteBatch", 0) != 0 &&
                call.rfind("MetaStore.Commit", 0) != 0)
            {
                calls.push_back(call);
            }
        }
        return calls;
    }

    // The file-locking barrier was passed once, at priority 0.
    bool PassedLockingBarrier() const
    {
        return lockingLog->calls == Calls{"Sync()"} &&
               lockingLog->priorities == std::vector<MessagePriority>{0};
    }

    // The log shows only how many files were dropped, as in "FileStore.InvalidateCache(2)", so the
    // ids themselves are read from inside the store's actor.
    std::vector<FileId> Invalidated()
    {
        return ActorsTest::RunInActor<RecordingFileStore>(
            system, fileStore, [](RecordingFileStore& store) { return store.lastInvalidated; });
    }

private:
    // Static because it supplies the base class's constructor argument, at a time when no member
    // of SyncWorld exists yet.
    static FsActorWorldOptions Options(bool recordingStore)
    {
        FsActorWorldOptions options;
        options.recordingStore = recordingStore;
        options.recordingFileStore = true;
        options.fileLocking = true;
        return options;
    }
};

TEST(FsSyncTest, SyncAllRunsItsStepsInOrderWithOrWithoutASynchronizer)
{
    for (const bool withSynchronizer : {true, false})
    {
        SCOPED_TRACE(withSynchronizer);
        SyncWorld world;
        ASSERT_TRUE(world.StartWith(withSynchronizer));
        // Captures from Notice upwards, made after the start so that it covers the sync alone.
        LogCapture capture("", LogLevel::Notice);
        // With a synchroniser the log must hold 11 calls: three flushes, the synchronisation, six
        // barrier entries and the closing metadata flush. Without one there are 10, and the
        // remaining steps keep their order.
        const Calls calls = world.Run([](ProbedFileSystemActor& actor) { actor.SyncAll(); });
        // The first flush goes through the actor's own key-store role, at 0.
        EXPECT_EQ(calls, Join({{"MetaStore.Flush@0", "DataCache.ForceFlushAll@3",
                                "LogStore.FlushIOStats@3"},
                               withSynchronizer ? Calls{"MetaStore.Synchronize@3"} : Calls{},
                               Barriers,
                               {"MetaStore.Flush@3"}}));
        EXPECT_TRUE(world.PassedLockingBarrier());
        EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Sync requested..."));
        EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Sync completed."));
    }
}

// The synchronisation is the step at which each operation is stopped. What follows it in a normal
// run, namely barriers, dropping of cached data and closing flush, must not happen, as the data
// these steps rely on never arrived.
TEST(FsSyncTest, AFailedSynchronisationLeavesTheLaterStepsUndone)
{
    SyncWorld world;
    ASSERT_TRUE(world.StartWith(true));
    // The recorder logs a call before refusing it, so the refused synchronisation is itself the
    // last entry.
    world.log->failing = {"MetaStore.Synchronize"};
    LogCapture capture("", LogLevel::Debug);
    const std::vector<std::function<void(ProbedFileSystemActor&)>> operations = {
        [](ProbedFileSystemActor& actor) { actor.SyncAll(); },
        [](ProbedFileSystemActor& actor) { actor.Sync({FileId(NodeId(1u), 5)}); },
        [](ProbedFileSystemActor& actor) {
            actor.SyncFolder(FileId::Root(), FileSystem::SyncDirection::Pull);
        },
    };
    for (std::size_t i = 0; i < operations.size(); ++i)
    {
        SCOPED_TRACE(i);
        Calls calls;
        EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { calls = world.Run(operations[i]); }),
                  "MetaStore.Synchronize refused");
        // The assignment inside the lambda never took place because Run threw, so the calls are
        // fetched from the log.
        calls = world.Logged();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "MetaStore.Synchronize@3");
        // The locking barrier belongs to the later steps too, and having its own log it needs its
        // own check.
        EXPECT_TRUE(world.lockingLog->calls.empty());
    }
    // One capture spans the three operations, so these two checks hold for each of them.
    EXPECT_FALSE(capture.Contains(LogLevel::Notice, "Sync completed."));
    EXPECT_FALSE(capture.Contains(LogLevel::Debug, "Sync completed for"));
}

TEST(FsSyncTest, SyncOfFilesFlushesSynchronisesAndDropsTheirCachedData)
{
    SyncWorld world;
    ASSERT_TRUE(world.StartWith(true));
    // No entries exist for these ids. Sync hands them to the stores as they are, and the recorders
    // only count them, hence the (2) in the expected calls.
    const std::vector<FileId> ids = {FileId(NodeId(1u), 5), FileId(NodeId(1u), 6)};
    LogCapture capture("", LogLevel::Debug);
    EXPECT_EQ(world.Run([&](ProbedFileSystemActor& actor) { actor.Sync(ids); }),
              Join({{"MetaStore.Flush@3", "FileStore.Flush(2)@3", "MetaStore.Synchronize@3"},
                    Barriers,
                    {"FileStore.InvalidateCache(2)@3", "MetaStore.Flush@3"}}));
    // The count in the log would also match two wrong ids, so the ids are compared too.
    EXPECT_EQ(world.Invalidated(), ids);
    EXPECT_TRUE(world.PassedLockingBarrier());
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Sync requested for "));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Sync completed for "));

    // The flushes alone: both sent before either is awaited.
    EXPECT_EQ(world.Run([](ProbedFileSystemActor& actor) { actor.FlushAll(); }),
              (Calls{"MetaStore.Flush@3", "FileStore.FlushAll@3"}));
    // Only the file id is filled in, and that is enough for Flush: the store is asked for one
    // file, "Flush(1)", where FlushAll names none.
    FileHandle handle;
    handle.fileId = ids[0];
    EXPECT_EQ(world.Run([&](ProbedFileSystemActor& actor) { actor.Flush(handle); }),
              (Calls{"MetaStore.Flush@3", "FileStore.Flush(1)@3"}));
    // A failure in the file store's half must reach the caller, although the metadata flush is
    // sent first and succeeds.
    world.log->failing = {"FileStore.FlushAll"};
    EXPECT_EQ(ThrownMessage<InvalidStateException>(
                  [&] { world.Run([](ProbedFileSystemActor& actor) { actor.FlushAll(); }); }),
              "FileStore.FlushAll refused");
}

TEST(FsSyncTest, SyncFolderTakesTheFolderOwnFilesAndStepsByDirection)
{
    // The tree needs the path index of the real metadata store, whose flushes are then not in
    // the log: the flush steps show as the file store's half.
    SyncWorld world(false);
    ASSERT_TRUE(world.StartWith(true));
    const FileId folder = world.Make(FsEntry::Type::Directory, "folder");
    const FileId f1 = world.Make(FsEntry::Type::File, "folder/f1");
    const FileId f2 = world.Make(FsEntry::Type::File, "folder/f2");
    // The subfolder, the file below it and the link must not be taken: only f1 and f2 lie directly
    // in the folder as files, which gives the (2) in the expected calls. The link to f1 does not
    // make it count twice.
    world.Make(FsEntry::Type::Directory, "folder/sub");
    world.Make(FsEntry::Type::File, "folder/sub/deeper");
    world.Make(FsEntry::Type::Link, "folder/link", "folder/f1");
    const FileId empty = world.Make(FsEntry::Type::Directory, "empty");

    struct Case
    {
        FileId folder;
        FileSystem::SyncDirection direction;
        Calls calls;
    };
    // The expected calls show the difference: 0 flushes the files and then synchronises, 1
    // synchronises first and drops the cached data after the barriers, and 2 synchronises alone.
    // An empty folder skips no step, its calls simply carry 0 files.
    const auto direction = [](int value) { return static_cast<FileSystem::SyncDirection>(value); };
    const std::vector<Case> cases = {
        {folder, direction(0), {"FileStore.Flush(2)@3", "MetaStore.Synchronize@3"}},
        {folder, direction(1),
         Join({{"MetaStore.Synchronize@3"}, Barriers, {"FileStore.InvalidateCache(2)@3"}})},
        {folder, direction(2), {"MetaStore.Synchronize@3"}},
        {empty, direction(0), {"FileStore.Flush(0)@3", "MetaStore.Synchronize@3"}},
        {empty, direction(1),
         Join({{"MetaStore.Synchronize@3"}, Barriers, {"FileStore.InvalidateCache(0)@3"}})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.direction));
        SCOPED_TRACE(c.folder == empty ? "empty" : "folder");
        EXPECT_EQ(world.Run([&](ProbedFileSystemActor& actor) {
            actor.SyncFolder(c.folder, c.direction);
        }),
                  c.calls);
        // The locking barrier is passed for each direction, even where the block-chain barriers do
        // not appear in the log.
        EXPECT_TRUE(world.PassedLockingBarrier());
    }
    // The table above compares counts only. This further pull shows that the two files dropped are
    // f1 and f2.
    world.Run([&](ProbedFileSystemActor& actor) {
        actor.SyncFolder(folder, FileSystem::SyncDirection::Pull);
    });
    std::vector<FileId> invalidated = world.Invalidated();
    // Both lists are sorted because the order in which the folder's files are visited is not part
    // of what is tested.
    std::sort(invalidated.begin(), invalidated.end());
    std::vector<FileId> expected = {f1, f2};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(invalidated, expected);

    // Over the recording metadata store the metadata flushes of a push show: one beside the
    // files' flush and one after the synchronisation (the root holds no files there).
    SyncWorld recorded;
    ASSERT_TRUE(recorded.StartWith(true));
    // Compared with the push in the table, the two metadata flushes now show, so the log has four
    // calls instead of two.
    EXPECT_EQ(recorded.Run([](ProbedFileSystemActor& actor) {
        actor.SyncFolder(FileId::Root(), FileSystem::SyncDirection::Push);
    }),
              (Calls{"MetaStore.Flush@3", "FileStore.Flush(0)@3", "MetaStore.Synchronize@3",
                     "MetaStore.Flush@3"}));
    EXPECT_TRUE(recorded.PassedLockingBarrier());
}

TEST(FsSyncTest, SuspendAndResumeReachOnlyAPresentSynchronizer)
{
    for (const bool withSynchronizer : {true, false})
    {
        SCOPED_TRACE(withSynchronizer);
        SyncWorld world;
        ASSERT_TRUE(world.StartWith(withSynchronizer));
        // Without a synchroniser both calls must return quietly: an exception would leave Run and
        // fail the test.
        EXPECT_EQ(world.Run([](ProbedFileSystemActor& actor) {
            actor.SuspendSync();
            actor.ResumeSync();
        }),
                  withSynchronizer ? (Calls{"MetaStore.SuspendSync@3", "MetaStore.ResumeSync@3"})
                                   : Calls{});
    }
}

TEST(FsSyncTest, LockAuditAndEntryStatesWithoutTheirServices)
{
    SyncWorld world;
    ASSERT_TRUE(world.StartWith(false));
    // Called from outside and not through Run, so no log is cleared first. The empty locking log
    // below therefore means that the locking actor has had no call since the world was built.
    const FileLockingAuditResult audit =
        world.Call(&FileLockingAuditBase::AuditFileLocks, ListLocksPolicy{});
    EXPECT_TRUE(audit.parentLocks.empty());
    EXPECT_TRUE(audit.fileLocks.empty());
    EXPECT_TRUE(world.lockingLog->calls.empty());
    // No dirty-paths cache: no states, whatever the paths.
    EXPECT_TRUE(
        world.Call(&FileSystemExtended::GetEntriesState, std::vector<path>{"a", "b"}).empty());
    EXPECT_TRUE(world.Call(&FileSystemExtended::GetEntriesState, std::vector<path>{}).empty());
}

// ----- Statistics and performance, over the real metadata store -----

TEST(FsStatisticsTest, CountsComeFromAWalkOnlyForVersion3)
{
    // Three files, one of them inside d, with one folder and one link.
    FsEntriesWorld w;
    ASSERT_TRUE(w.Start());
    w.File("a");
    w.File("b");
    w.Dir("d");
    w.File("d/c");
    w.Link("l", "a");

    // For the version in force here the entry counts stay 0, but the size is still filled in and
    // equals that of GetSize.
    const FsStats later = w.world.Call(&FileSystem::GetStatistics);
    EXPECT_EQ(later.files, 0u);
    EXPECT_EQ(later.directories, 0u);
    EXPECT_EQ(later.links, 0u);
    EXPECT_EQ(later.size, w.world.Call(&FileSystem::GetSize));

    // Stays in force to the end of the test, so both calls below take the walk.
    ScopedFilespaceVersion version3(FilespaceVersion::V3);
    const FsStats counted =
        w.Do([](ProbedFileSystemActor& actor) { return actor.GetStatistics(); });
    // The walk goes down into d, otherwise only a and b would be counted. The root is not counted
    // as a directory, and the link counts as a link, not as the file it points to.
    EXPECT_EQ(counted.files, 3u);
    EXPECT_EQ(counted.directories, 1u);
    EXPECT_EQ(counted.links, 1u);

    // An entry of a kind the counts do not know ends the walk: no partial counts come back.
    w.Make(FsEntry::Type::DataStream, "d/stream");
    EXPECT_EQ(ThrownMessage<AssertionFailedException>(
                  [&] { w.Do([](ProbedFileSystemActor& actor) { actor.GetStatistics(); }); }),
              "Invalid FsEntry::Type");
}

TEST(FsStatisticsTest, PerformanceCarriesThePathCacheStatistics)
{
    FsEntriesWorld w;
    ASSERT_TRUE(w.Start());
    w.Dir("d");
    w.File("d/f");
    // The same path is looked up twice so that the second lookup can be answered from the path
    // cache. The third, below the missing folder x, gives the cache a failure to count.
    w.world.Call(&FileSystem::GetEntry, path("d/f"), GetFlags::Type{0});
    w.world.Call(&FileSystem::GetEntry, path("d/f"), GetFlags::Type{0});
    EXPECT_THROW(w.world.Call(&FileSystem::GetEntry, path("x/f"), GetFlags::Type{0}),
                 InvalidPathException);

    const FileSystemPerformance performance = w.world.Call(&FileSystem::GetPerformance);
    const PathCacheStats cache =
        w.Do([](ProbedFileSystemActor& actor) { return actor.pathManager->GetCacheStats(); });
    // Guards the comparison below, which would also hold if nothing had been counted and both
    // sides were zero.
    EXPECT_GT(cache.hits, 0u);
    EXPECT_GT(cache.failures, 0u);
    // The position in the array is the only thing that names a counter, so the order hits, misses,
    // invalidated, clears, failures has to be kept. Reading the figures must not change them
    // either, as they are fetched in two separate calls.
    EXPECT_EQ(performance.actorBlock,
              (std::array<std::uint64_t, 5>{cache.hits, cache.misses, cache.invalidated,
                                            cache.clears, cache.failures}));
}

} // namespace FsSyncTestLocal
