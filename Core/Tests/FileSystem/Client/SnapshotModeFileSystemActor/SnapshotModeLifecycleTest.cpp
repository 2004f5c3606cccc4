// The snapshot-mode actor's start, its following of the served snapshot (synchronised later,
// synchronised by SyncAll, deleted) and its stop.

#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/Utils/ProcessTermination.h"
#include "FileSystem/Client/SnapshotModeFileSystemActor/SnapshotModeWorld.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace SnapshotModeLifecycleTestLocal {

using path = boost::filesystem::path;

// The calls with consecutive repeats folded into one: the number of request builders and
// prefetchers is the metadata layer's business.
std::vector<std::string> Folded(const std::vector<std::string>& calls)
{
    // Folds neighbours only: A A B A becomes A B A, so the order of the calls and a return to an
    // earlier one stay visible.
    std::vector<std::string> folded;
    for (const std::string& call : calls)
    {
        if (folded.empty() || folded.back() != call)
        {
            folded.push_back(call);
        }
    }
    return folded;
}

// The three notices of the root that end the wait.
std::vector<std::string> RootNotices()
{
    // The nil id is printed with its own stream operator, so the expected texts follow its format.
    // They are compared as whole strings, spaces included.
    std::ostringstream nil;
    nil << FileId::Nil();
    return {"FileChanged  " + nil.str(), "MetadataChanged ",
            "AttributeChanged  " + nil.str() + " "};
}

// True when three things hold: the root lists nothing, /a is refused with InvalidPathException,
// and neither call reached the child. The empty listing alone would prove little, because the
// recording child also answers an empty list by default. Another type of exception is not caught
// and fails the test.
bool ShowsRootOnly(SnapshotModeWorld& world)
{
    // Earlier entries would spoil the check at the end; a caller that needs them has to read them
    // before.
    world.childLog->entries.clear();
    bool rootOnly = world.Call(0, &FileSystem::ReadDir, path("/")).empty();
    try
    {
        world.Call(0, &FileSystem::GetEntry, path("/a"), GetFlags::Type{});
        rootOnly = false;
    }
    catch (const InvalidPathException&)
    {}
    return rootOnly && world.childLog->entries.empty();
}

} // namespace SnapshotModeLifecycleTestLocal

using namespace SnapshotModeLifecycleTestLocal;

TEST(SnapshotModeLifecycleTest, StartRegistersWithTheStoreThenTheSettingsThenTheSnapshot)
{
    SnapshotModeWorld world(SnapshotMode::singleSnapshot);
    // The store and the settings write to one log, which is what makes their order comparable. The
    // @0 is the priority a call was served at.
    EXPECT_EQ(
        Folded(world.startLog->CallsAt()),
        (std::vector<std::string>{
            "MetaStore.RegisterProcedure(GetEntryInfo)@0", "MetaStore.RegisterProcedure(ReadDir)@0",
            "MetaStore.RegisterRequestBuilder@0", "MetaStore.RegisterCachePrefetcher@0",
            "ConfigManager.RegisterActor(FileSystem)@0", "MetaStore.RegisterSnapshotHandler@0"}));
    EXPECT_EQ(world.childrenBuilt, 1);
    EXPECT_TRUE(world.actor->GetChild("SingleSnapshotFileSystem"));
    EXPECT_FALSE(world.actor->IsSnapshotUnavailable());
}

TEST(SnapshotModeLifecycleTest, VersionThreeRegistersNoProceduresButStillHasAChild)
{
    SnapshotModeWorld world(SnapshotMode::singleSnapshot, {.version = FilespaceVersion::V3});
    // The whole list, unfolded: with V3 the request builder and the prefetcher are absent as well
    // as the procedures.
    EXPECT_EQ(world.startLog->Calls(),
              (std::vector<std::string>{"ConfigManager.RegisterActor(FileSystem)",
                                        "MetaStore.RegisterSnapshotHandler"}));
    EXPECT_EQ(world.childrenBuilt, 1);
    world.Call(0, &FileSystem::ReadDir, path("/"));
    EXPECT_EQ(world.childLog->Calls(), std::vector<std::string>{"ReadDir"});
}

TEST(SnapshotModeLifecycleTest, AllSnapshotsNeverWaitsAndRegistersNoSnapshotHandler)
{
    // Has to exist before the world, whose constructor already starts the actor.
    LogCapture capture;
    SnapshotModeWorld world(SnapshotMode::allSnapshots);
    EXPECT_TRUE(world.actor->GetChild("AllSnapshotsFileSystem"));
    EXPECT_FALSE(world.actor->IsSnapshotUnavailable());
    EXPECT_FALSE(capture.Contains(LogLevel::Info, "Synchronizing snapshot"));
    // Stopped by hand so that a deregistration would be in the log too; the search text below
    // matches both the registering and the deregistering call.
    world.system.StopActor(world.fileSystem, 10);
    for (const std::string& call : world.startLog->Calls())
    {
        EXPECT_EQ(call.find("SnapshotHandler"), std::string::npos) << call;
    }
    EXPECT_TRUE(world.Store().handlers.empty());
}

TEST(SnapshotModeLifecycleTest, NotSyncedAtStartShowsTheRootUntilTheStoreReportsItSynced)
{
    LogCapture capture;
    SnapshotModeWorld world(SnapshotMode::singleSnapshot, {.synced = false});
    EXPECT_EQ(capture.Count(LogLevel::Info, "Synchronizing snapshot 7 ..."), 1u);
    EXPECT_TRUE(ShowsRootOnly(world));

    // Another snapshot, and the served one still not synced, change nothing.
    world.Notify(SnapshotModeWorld::Entry(6, true));
    // Even a deletion is ignored when it concerns snapshot 8, as the served one is 7.
    world.Notify(SnapshotModeWorld::Entry(8, false, SnapshotState::Deleted));
    world.Notify(SnapshotModeWorld::Entry(7, false));
    EXPECT_TRUE(ShowsRootOnly(world));
    EXPECT_TRUE(world.host->calls.empty());

    // This report ends the wait: same id, now synced. The root notices follow once, and calls
    // reach the child from here on at the caller's priority, 3 in the read below.
    world.Notify(SnapshotModeWorld::Entry(7, true));
    EXPECT_EQ(capture.Count(LogLevel::Info, "Snapshot 7 synced."), 1u);
    EXPECT_EQ(world.host->calls, RootNotices());
    world.childLog->entries.clear();
    world.Call(3, &FileSystem::ReadDir, path("/"));
    EXPECT_EQ(world.childLog->CallsAt(), std::vector<std::string>{"ReadDir@3"});

    // A second report finds nothing to end.
    world.Notify(SnapshotModeWorld::Entry(7, true));
    EXPECT_EQ(capture.Count(LogLevel::Info, "Snapshot 7 synced."), 1u);
    EXPECT_EQ(world.host->calls.size(), 3u);
}

TEST(SnapshotModeLifecycleTest, SyncedAtStartForwardsFromTheStart)
{
    LogCapture capture;
    SnapshotModeWorld world(SnapshotMode::singleSnapshot);
    EXPECT_FALSE(capture.Contains(LogLevel::Info, "Synchronizing snapshot"));
    world.Call(0, &FileSystem::ReadDir, path("/"));
    EXPECT_EQ(world.childLog->Calls(), std::vector<std::string>{"ReadDir"});
}

TEST(SnapshotModeLifecycleTest, ASnapshotTheStoreDoesNotListFailsTheStart)
{
    LogCapture capture;
    SnapshotModeWorld world(SnapshotMode::singleSnapshot, {.listed = false});
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Snapshot with ID 7 doesn't exist!"));
    // The start failed, so the call is refused, and the empty log shows that it did not get
    // through to the child.
    EXPECT_ANY_THROW(world.Call(0, &FileSystem::ReadDir, path("/")));
    EXPECT_TRUE(world.childLog->entries.empty());
    // The child it had created is stopped with the failed start, so that the actor system's
    // shutdown does not wait for it.
    EXPECT_EQ(world.childrenBuilt, 1);
    EXPECT_FALSE(world.actor->HasChildren());
}

TEST(SnapshotModeLifecycleTest, SyncAllEndsTheWaitOnlyWhenTheChildSucceeds)
{
    LogCapture capture;
    SnapshotModeWorld world(SnapshotMode::singleSnapshot, {.synced = false});
    // The child's failure reaches the caller of SyncAll, and the actor goes on showing the root
    // without telling the host anything.
    world.childLog->failing.insert("SyncAll");
    EXPECT_THROW(world.Call(0, &FileSystem::SyncAll), InvalidStateException);
    EXPECT_TRUE(ShowsRootOnly(world));
    EXPECT_TRUE(world.host->calls.empty());

    world.childLog->failing.clear();
    // The same call now succeeds and ends the wait without a report from the store.
    world.Call(0, &FileSystem::SyncAll);
    EXPECT_EQ(capture.Count(LogLevel::Info, "Snapshot 7 synced."), 1u);
    EXPECT_EQ(world.host->calls, RootNotices());
    EXPECT_FALSE(world.actor->IsSnapshotUnavailable());

    // When not waiting it only forwards.
    world.childLog->entries.clear();
    // The host still has three calls afterwards: a SyncAll outside the wait does not announce the
    // root again.
    world.Call(0, &FileSystem::SyncAll);
    EXPECT_EQ(world.childLog->Calls(), std::vector<std::string>{"SyncAll"});
    EXPECT_EQ(world.host->calls.size(), 3u);
}

TEST(SnapshotModeLifecycleTest, AHostFailureStillEndsTheWait)
{
    SnapshotModeWorld world(SnapshotMode::singleSnapshot, {.synced = false});
    world.host->failNext = 1;
    // The host's failure comes back through SyncAll, yet the wait is over by then. Were the state
    // changed only after the notices had succeeded, the actor would stay on the bare root although
    // the child had synced.
    EXPECT_ANY_THROW(world.Call(0, &FileSystem::SyncAll));
    EXPECT_FALSE(world.actor->IsSnapshotUnavailable());
}

TEST(SnapshotModeLifecycleTest, StopRemovesTheHandlerItRegistered)
{
    SnapshotModeWorld world(SnapshotMode::singleSnapshot);
    // Checked before the stop, as the empty list afterwards would also be seen if no handler had
    // been registered.
    ASSERT_EQ(world.Store().handlers.size(), 1u);
    world.system.StopActor(world.fileSystem, 10);
    EXPECT_TRUE(world.Store().handlers.empty());
    EXPECT_EQ(world.startLog->Calls().back(), "MetaStore.DeregisterSnapshotHandler");
}

// The termination request is once per process, so the deletion runs in a process of its own
// (the death test's re-run of this binary); its handler is replaced, so that process lives on to
// report what it saw.
TEST(SnapshotModeLifecycleTest, DeletionShowsTheRootAndAsksOnceForTheProcessToEnd)
{
    // The "fast" style merely forks, and a forked process has none of the other threads running;
    // "threadsafe" starts the binary anew for the statement below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int requests = 0;
            bool otherRequest = false;
            const ScopedProcessTerminationHandler counting(
                [&](const ProcessTerminationRequest& request) {
                    // Kind, code and reason must all match. A request that differs in one of them
                    // sets the other flag and so fails the expected text instead of passing
                    // unseen.
                    if (request.kind == ProcessTerminationRequest::Kind::Signal &&
                        request.code == SIGTERM &&
                        request.reason == "The snapshot the filespace is linked on was deleted.")
                    {
                        // Two notifications arrive, Deleted and Deleting: both log the warning,
                        // but the expected text wants a single request.
                        ++requests;
                    }
                    else
                    {
                        otherRequest = true;
                    }
                });
            LogCapture capture;
            SnapshotModeWorld world(SnapshotMode::singleSnapshot);
            const bool viewBefore = ShowsRootOnly(world);
            world.Notify(SnapshotModeWorld::Entry(7, false, SnapshotState::Deleted));
            world.Notify(SnapshotModeWorld::Entry(7, false, SnapshotState::Deleting));
            const bool viewAfter = ShowsRootOnly(world);
            const std::size_t warnings = capture.Count(
                LogLevel::Warning, "The active snapshot 7 was deleted. Stopping the process...");
            std::fprintf(stderr, "requests=%d other=%d warnings=%zu before=%d after=%d\n", requests,
                         otherRequest, warnings, viewBefore, viewAfter);
            std::fflush(stderr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "requests=1 other=0 warnings=2 before=0 after=1");
}
