// The filespace client's wiring between its actors and its reactions to the user session's
// events, over stand-ins that keep their handlers as the real observables do.

#include "Common/FreshProcess.h"
#include "Common/LogCapture.h"
#include "Common/Utils/ProcessTermination.h"
#include "FileSystem/Client/FileSystemClientWiringWorld.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace FileSystemClientWiringTestLocal {

using namespace FileSystemClientWiringTesting;
using ActorsTest::RunInActor;

class FileSystemClientWiringTest : public WiringFixture
{};

TEST_F(FileSystemClientWiringTest, EachConnectionReachesItsTargetAndTwiceLeavesOneHandler)
{
    MakeActors();
    WireAll();
    WireAll();

    EXPECT_EQ(SchedulerHandlers(), 1u);
    EXPECT_EQ(CacheHandlers(), 1u);
    EXPECT_EQ(AuditHandlers(), 1u);
    EXPECT_EQ(HubTimeHandlers(), 1u);
    EXPECT_EQ(RootPointHandlers(), 1u);
    EXPECT_EQ(SessionHandlers(), 2u);
    EXPECT_EQ(RunInActor<RecordingUserState>(
                  session, [](RecordingUserState& actor) { return actor.fileSystem; }),
              fileSystem);
    EXPECT_EQ(fileStoreLog->Calls(), (std::vector<std::string>{"FileStore.SetFileSystemActor",
                                                               "FileStore.SetFileSystemActor"}));

    // The scheduler tells its state at once; the cache's handler reaches the same actor.
    EXPECT_TRUE(FileSystemAsked("SetObjectStoreConnected"));
    RunInActor<RecordingDataCache>(
        dataCache, [](RecordingDataCache& actor) { actor.enabledHandlers.front()->Handle(true); });
    EXPECT_TRUE(FileSystemAsked("SetCacheRunning"));
    // The root point reaches the facade's paths.
    (*fakeFileSystem->RootPointObservers().front())("/team");
    EXPECT_EQ(Peer::Facade(Client())->PreparePath("docs").string(), "/team/docs");
}

TEST_F(FileSystemClientWiringTest, AllSnapshotsMountMakesNoRootPointNorFileStoreHandOver)
{
    MakeActors(2);
    WireAll();

    EXPECT_EQ(RootPointHandlers(), 0u);
    EXPECT_FALSE(FileSystemAsked("RegisterRootPointObserver"));
    EXPECT_TRUE(fileStoreLog->Calls().empty());
    // The rest is made as for a live mount.
    EXPECT_EQ(SchedulerHandlers(), 1u);
    EXPECT_EQ(HubTimeHandlers(), 1u);
    EXPECT_EQ(SessionHandlers(), 2u);
}

TEST_F(FileSystemClientWiringTest, FacadeHandlersRefuseAMissingFacade)
{
    MakeActors();
    Peer::Facade(Client()).reset();

    EXPECT_THROW(Client().ConnectHubTime(), InvalidStateException);
    EXPECT_THROW(Client().ConnectRootPoint(), InvalidStateException);
    EXPECT_EQ(HubTimeHandlers(), 0u);
    EXPECT_EQ(RootPointHandlers(), 0u);
}

TEST_F(FileSystemClientWiringTest, UserStateRemovalFindsTheHandlersAtPriorityTen)
{
    MakeActors();
    Client().ConnectUserState();
    Client().DisconnectUserState();

    EXPECT_EQ(SessionHandlers(), 0u);
    EXPECT_EQ(
        sessionLog->CallsAt(),
        (std::vector<std::string>{"AddUserDeletedHandler@0", "AddAdminChangedHandler@0",
                                  "RemoveUserDeletedHandler@10", "RemoveAdminChangedHandler@10"}));

    // A session that is gone is not asked.
    system.StopActor(session, 30);
    Client().DisconnectUserState();
    EXPECT_EQ(sessionLog->Calls().size(), 4u);
}

// ---- Reactions to the user session's events

TEST_F(FileSystemClientWiringTest, PrivilegeChangeWithoutFacadeOnlyLogs)
{
    struct Case
    {
        bool isAdmin;
        const char* line;
    };
    for (const Case& row : {Case{true, "User privilege changed. New status: admin"},
                            Case{false, "User privilege changed. New status: regular user"}})
    {
        LogCapture capture;
        Client().OnPrivilegesChanged(row.isAdmin);
        EXPECT_TRUE(capture.Contains(LogLevel::Notice, row.line)) << row.line;
    }
    EXPECT_EQ(Peer::Facade(Client()), nullptr);
}

TEST_F(FileSystemClientWiringTest, PrivilegeChangesFromTheSessionLeaveTheFacadeWithTheLast)
{
    MakeActors();
    Client().ConnectUserState();
    FileSystemAspects& facade = *Peer::Facade(Client());
    ASSERT_FALSE(facade.IsAdmin());

    RunInActor<RecordingUserState>(session, [](RecordingUserState& actor) {
        actor.FireAdminChanged(true);
        actor.FireAdminChanged(false);
    });
    EXPECT_FALSE(facade.IsAdmin());
    RunInActor<RecordingUserState>(session,
                                   [](RecordingUserState& actor) { actor.FireAdminChanged(true); });
    EXPECT_TRUE(facade.IsAdmin());
}

// The termination request is once per process, so it is counted in a fresh run of the binary.
TEST_F(FileSystemClientWiringTest, DeletedUserAsksTerminationOnce)
{
    EXPECT_EQ(RunInFreshProcess("*FileSystemClientWiringTest.DISABLED_DeletedUserInFreshProcess",
                                "ZT_WIRING_FRESH"),
              0);
}

TEST_F(FileSystemClientWiringTest, DISABLED_DeletedUserInFreshProcess)
{
    if (std::getenv("ZT_WIRING_FRESH") == nullptr)
    {
        GTEST_SKIP() << "runs in a fresh process only";
    }
    int requests = 0;
    const ScopedProcessTerminationHandler hook(
        [&requests](const ProcessTerminationRequest&) { ++requests; });
    MakeActors();
    Client().ConnectUserState();
    const char* line =
        "The currently logged in user was deleted by administrator. Stopping the process...";

    for (int event = 1; event <= 2; ++event)
    {
        LogCapture capture;
        RunInActor<RecordingUserState>(session,
                                       [](RecordingUserState& actor) { actor.FireUserDeleted(); });
        EXPECT_TRUE(capture.Contains(LogLevel::Fatal, line)) << "event " << event;
        EXPECT_FALSE(capture.Contains(LogLevel::Info, "Terminating on"));
        EXPECT_EQ(requests, 1) << "event " << event;
    }
}

} // namespace FileSystemClientWiringTestLocal
