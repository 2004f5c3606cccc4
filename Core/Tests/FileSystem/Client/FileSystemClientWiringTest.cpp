// The filespace client's wiring between its actors and its reactions to the user session's
// events, over stand-ins that keep their handlers as the real observables do.

#include "Actors/ActorEventHandler.h"
#include "Common/FreshProcess.h"
#include "Common/LogCapture.h"
#include "Common/Utils/ProcessTermination.h"
#include "FileSystem/Auth/UserStateObserver.h"
#include "FileSystem/Client/FileSystemClientWiringWorld.h"
#include "ObjectStore/RemoteCache/RemoteCacheConfigObservableBase.h"
#include "ObjectStore/RemoteCache/RemoteCacheControl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace FileSystemClientWiringTestLocal {

using namespace FileSystemClientWiringTesting;
using ActorsTest::RunInActor;

class FileSystemClientWiringTest : public WiringFixture
{};

// The remote cache's observers and its view of the user's role. Records "<operation>".
class RecordingRemoteCache final
    : public CallableActor<RemoteCacheConfigObservableBase, Auth::UserStateObserver>
{
public:
    explicit RecordingRemoteCache(std::shared_ptr<CallLog> log)
        : log(std::move(log))
    {}

    void RegisterObserver(const std::shared_ptr<RemoteCacheConfigHandler>& handler) override
    {
        log->Record("RegisterObserver", GetCurrentPriority());
        observers.Add(handler);
    }
    void DeregisterObserver(const std::shared_ptr<RemoteCacheConfigHandler>& handler) override
    {
        log->Record("DeregisterObserver", GetCurrentPriority());
        observers.Remove(handler);
    }
    void OnUserDeleted() override { log->Record("OnUserDeleted", GetCurrentPriority()); }
    void OnPrivilegesChanged(bool isAdmin) override
    {
        log->Record(isAdmin ? "OnPrivilegesChanged(true)" : "OnPrivilegesChanged(false)",
                    GetCurrentPriority());
    }

    EventHandlers<const std::optional<RemoteCacheConfiguration>&> observers;

private:
    std::shared_ptr<CallLog> log;
};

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

TEST_F(FileSystemClientWiringTest, TheRemoteCacheFollowsTheUserAndFeedsTheScheduler)
{
    MakeActors();
    const auto cacheCalls = std::make_shared<CallLog>();
    const ActorRef remoteCache = Make<RecordingRemoteCache>("RemoteCacheActor", cacheCalls);
    Peer::RemoteCache(Client()) = remoteCache;
    WireAll();
    WireAll();

    // One observer, the scheduler's configuration operation; a third session handler.
    const auto schedulerHandler = std::make_shared<
        ActorEventHandler<RemoteCacheControl, const std::optional<RemoteCacheConfiguration>&>>(
        scheduler, &RemoteCacheControl::ChangedRemoteCacheConfiguration);
    EXPECT_TRUE(RunInActor<RecordingRemoteCache>(remoteCache, [&](RecordingRemoteCache& actor) {
        // Equal handlers find each other: the one held is the scheduler's.
        const bool held = actor.observers.Size() == 1 && actor.observers.Remove(schedulerHandler);
        actor.observers.Add(schedulerHandler);
        return held;
    }));
    EXPECT_EQ(SessionHandlers(), 3u);
    RunInActor<RecordingUserState>(session,
                                   [](RecordingUserState& actor) { actor.FireAdminChanged(true); });
    // The event was posted before this call, so it has been served once this one is.
    RunInActor<RecordingRemoteCache>(remoteCache, [](RecordingRemoteCache&) { return 0; });
    EXPECT_EQ(cacheCalls->Calls().back(), "OnPrivilegesChanged(true)");

    Client().DisconnectUserState();
    Client().DisconnectRemoteCacheConfig();
    EXPECT_EQ(SessionHandlers(), 0u);
    EXPECT_EQ(RunInActor<RecordingRemoteCache>(
                  remoteCache, [](RecordingRemoteCache& actor) { return actor.observers.Size(); }),
              0u);
    EXPECT_EQ(cacheCalls->CallsAt().back(), "DeregisterObserver@10");

    // With the remote cache gone, the stop asks only the session, for the client's own two.
    WireAll();
    system.StopActor(remoteCache, 30);
    const std::size_t before = cacheCalls->Calls().size();
    Client().DisconnectUserState();
    Client().DisconnectRemoteCacheConfig();
    EXPECT_EQ(SessionHandlers(), 1u);
    EXPECT_EQ(cacheCalls->Calls().size(), before);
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
        actorLog.Clear();
        Client().OnPrivilegesChanged(row.isAdmin);
        EXPECT_TRUE(actorLog.Contains(LogLevel::Notice, row.line)) << row.line;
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
        actorLog.Clear();
        RunInActor<RecordingUserState>(session,
                                       [](RecordingUserState& actor) { actor.FireUserDeleted(); });
        EXPECT_TRUE(actorLog.Contains(LogLevel::Fatal, line)) << "event " << event;
        EXPECT_FALSE(actorLog.Contains(LogLevel::Info, "Terminating on"));
        EXPECT_EQ(requests, 1) << "event " << event;
    }
}

} // namespace FileSystemClientWiringTestLocal
