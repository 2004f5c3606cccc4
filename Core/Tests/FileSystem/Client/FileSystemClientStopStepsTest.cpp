// The filespace client's stop steps over stand-ins: what each stops and clears, the flush of the
// file-system step, the connections it cuts, and that no handler reaches the facade after it is
// gone, whichever actor failed before.

#include "Audit/Actors/Auditor.h"
#include "Audit/Stores/AuditorPipelineBuilder.h"
#include "Common/FileSpace/FilespaceBlockSize.h"
#include "Common/LogCapture.h"
#include "Common/Time/MonotonicClock.h"
#include "FileSystem/Client/FileSystemClientEndToEndFixture.h"
#include "FileSystem/Client/FileSystemClientWiringWorld.h"
#include "FileSystem/Client/HostOSAdapter.h"
#include "FileSystem/Client/NullHostOS.h"
#include "Service/TimeSyncService/TimeSyncProxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace FileSystemClientStopStepsTestLocal {

using namespace FileSystemClientWiringTesting;
using ActorsTest::RunInActor;

class FileSystemClientStopStepsTest : public WiringFixture
{
protected:
    // Counts the flushes that reach "FileSystem"; the fake itself is gone once the step ends.
    void CountFlushes()
    {
        fakeFileSystem->SetAction("FlushAll", [counter = flushes] { ++*counter; });
    }

    std::shared_ptr<std::atomic<int>> flushes = std::make_shared<std::atomic<int>>(0);
};

TEST_F(FileSystemClientStopStepsTest, FileSystemStepCutsEveryConnectionAndDestroysTheFacade)
{
    MakeActors();
    WireAll();
    CountFlushes();
    ASSERT_EQ(SessionHandlers(), 2u);

    Client().DisconnectUserState();
    Client().DisconnectRemoteCacheConfig();
    Client().StopFileSystemActor();

    EXPECT_EQ(*flushes, 1);
    EXPECT_EQ(SchedulerHandlers(), 0u);
    EXPECT_EQ(CacheHandlers(), 0u);
    EXPECT_EQ(HubTimeHandlers(), 0u);
    EXPECT_EQ(SessionHandlers(), 0u);
    EXPECT_EQ(RunInActor<RecordingUserState>(
                  session, [](RecordingUserState& actor) { return actor.fileSystem; }),
              nullptr);
    EXPECT_EQ(schedulerLog->Calls(),
              (std::vector<std::string>{"AddConnectionHandler", "RemoveConnectionHandler",
                                        "Disconnect"}));
    EXPECT_EQ(cacheLog->Calls(), (std::vector<std::string>{"DataCache.AddEnabledHandler",
                                                           "DataCache.DisableBackendWrites",
                                                           "DataCache.RemoveEnabledHandler"}));
    // "FileSystem" stopped, its reference kept; the facade gone.
    EXPECT_FALSE(Exists("FileSystem"));
    EXPECT_EQ(Peer::FileSystemActor(Client()), fileSystem);
    EXPECT_EQ(Peer::Facade(Client()), nullptr);

    // A privilege change now only logs.
    LogCapture capture;
    RunInActor<RecordingUserState>(session,
                                   [](RecordingUserState& actor) { actor.FireAdminChanged(true); });
    Client().OnPrivilegesChanged(true);
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "User privilege changed. New status: admin"));
}

// The root-point handler is found again only by its pointer: after the step "FileSystem" holds
// none (checked before the actor stops, through a stand-in whose stop is held back).
TEST_F(FileSystemClientStopStepsTest, FileSystemStepDeregistersTheRootPointHandler)
{
    MakeActors();
    WireAll();
    ASSERT_EQ(RootPointHandlers(), 1u);
    std::size_t leftAtDeregistration = 99;
    fakeFileSystem->SetAction("DeregisterRootPointObserver", [&] {
        leftAtDeregistration = fakeFileSystem->RootPointObservers().size();
    });

    Client().StopFileSystemActor();

    EXPECT_EQ(leftAtDeregistration, 0u);
}

// A "FileSystem" that failed leaves the hub-time handler with "TimeSyncActor" unless that one is
// removed on its own: the next sample would call into the freed facade.
TEST_F(FileSystemClientStopStepsTest, FailedFileSystemLeavesNoHubTimeHandlerBehind)
{
    MakeActors();
    WireAll();
    ASSERT_EQ(HubTimeHandlers(), 1u);
    system.StopActor(fileSystem, 30);

    Client().StopFileSystemActor();

    EXPECT_EQ(HubTimeHandlers(), 0u);
    EXPECT_EQ(Peer::Facade(Client()), nullptr);
    RunInActor<FakeTimeSyncActor>(
        timeSync, [](FakeTimeSyncActor& actor) { actor.FireSample(HubTimeInfo{}); });
}

TEST_F(FileSystemClientStopStepsTest, FailedTimeSyncIsNotAskedAndTheRootPointStillGoes)
{
    MakeActors();
    WireAll();
    system.StopActor(timeSync, 30);
    std::size_t leftAtDeregistration = 99;
    fakeFileSystem->SetAction("DeregisterRootPointObserver", [&] {
        leftAtDeregistration = fakeFileSystem->RootPointObservers().size();
    });

    Client().StopFileSystemActor();

    EXPECT_EQ(leftAtDeregistration, 0u);
    EXPECT_EQ(Peer::Facade(Client()), nullptr);
}

class FileSystemClientStopFlushTest : public FileSystemClientStopStepsTest,
                                      public testing::WithParamInterface<FileSystemState>
{};

// Only a connected object store takes the open data; a failing flush never stops the stop.
TEST_P(FileSystemClientStopFlushTest, FlushesOnlyWhileTheObjectStoreIsConnected)
{
    const bool connected = GetParam() == FileSystemState::Connected;
    MakeActors();
    WireAll();
    CountFlushes();
    Client().objectStoreState = GetParam();

    Client().StopFileSystemActor();

    EXPECT_EQ(*flushes, connected ? 1 : 0);
    EXPECT_FALSE(Exists("FileSystem"));
    EXPECT_EQ(Peer::Facade(Client()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(States, FileSystemClientStopFlushTest,
                         testing::Values(FileSystemState::Connected, FileSystemState::NotConnected,
                                         FileSystemState::Deactivated));

TEST_F(FileSystemClientStopStepsTest, FailingFlushIsLoggedAndTheStopGoesOn)
{
    MakeActors();
    WireAll();
    fakeFileSystem->SetError("FlushAll", InternalErrorException("upload refused"));

    LogCapture capture;
    Client().StopFileSystemActor();

    EXPECT_TRUE(capture.Contains(LogLevel::Error, "InternalErrorException: upload refused"));
    EXPECT_EQ(SchedulerHandlers(), 0u);
    EXPECT_FALSE(Exists("FileSystem"));
    EXPECT_EQ(Peer::Facade(Client()), nullptr);
}

TEST_F(FileSystemClientStopStepsTest, EachStepStopsItsActorsInOrderAndClearsTheirReferences)
{
    WiringTestClient& fsClient = Client();
    Peer::Preloader(fsClient) = MakeRecorder("Preloader");
    Peer::FileLocking(fsClient) = MakeRecorder("FileLockingClient");
    Peer::HostOsActor(fsClient) = MakeRecorder("OSXHost");
    Peer::HostOs(fsClient) = std::make_shared<HostOSAdapter>(Peer::HostOsActor(fsClient));
    Peer::TimeSyncActor(fsClient) = MakeRecorder("TimeSyncActor");
    Peer::TimeSyncProxy(fsClient) = MakeRecorder("TimeSyncProxy");
    Peer::TelemetryActor(fsClient) = MakeRecorder("TelemetryActor");
    const ActorRef headers = MakeRecorder("ClientWebServiceHeaders");
    Peer::WebServiceHeaders(fsClient) = headers;

    fsClient.StopPreloader();
    fsClient.StopFileLocking();
    fsClient.StopHostOS();
    fsClient.StopTimeSync();
    fsClient.StopTelemetryActors();

    EXPECT_EQ(journal.Lines(), (std::vector<std::string>{
                                   "Preloader", "FileLockingClient", "OSXHost", "TimeSyncActor",
                                   "TimeSyncProxy", "TelemetryActor", "ClientWebServiceHeaders"}));
    for (const ActorRef* reference :
         {&Peer::Preloader(fsClient), &Peer::FileLocking(fsClient), &Peer::HostOsActor(fsClient),
          &Peer::TimeSyncActor(fsClient), &Peer::TimeSyncProxy(fsClient),
          &Peer::TelemetryActor(fsClient)})
    {
        EXPECT_EQ(*reference, nullptr);
    }
    EXPECT_EQ(Peer::WebServiceHeaders(fsClient), headers);
    EXPECT_NE(dynamic_cast<NullHostOS*>(Peer::HostOs(fsClient).get()), nullptr);
}

// A start that failed early leaves references empty, or actors that never ran: every step skips
// them.
TEST_F(FileSystemClientStopStepsTest, StepsAfterAPartialStartAskNoMissingActor)
{
    WiringTestClient& fsClient = Client();
    // A "FileSystem" without facade, and a preloader that already stopped.
    Peer::FileSystemActor(fsClient) = MakeRecorder("FileSystem");
    Peer::Preloader(fsClient) = MakeRecorder("Preloader");
    system.StopActor(Peer::Preloader(fsClient), 30);
    const std::size_t stopsBefore = journal.Lines().size();

    fsClient.DisconnectUserState();
    fsClient.DisconnectRemoteCacheConfig();
    fsClient.StopPreloader();
    fsClient.StopFileSystemActor();
    fsClient.StopFileLocking();
    fsClient.StopHostOS();
    fsClient.StopTimeSync();
    fsClient.StopTelemetryActors();

    const std::vector<std::string> lines = journal.Lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + stopsBefore, lines.end()),
              (std::vector<std::string>{"FileSystem"}));
    EXPECT_EQ(Peer::Preloader(fsClient), nullptr);
    EXPECT_NE(dynamic_cast<NullHostOS*>(Peer::HostOs(fsClient).get()), nullptr);
}

// ---- Over the real actors of a filespace, against the stand-in hub

// The start's creators and wiring made one by one, then stopped by the steps in the stop's order.
class RealActorsClient : public FileSystemClient
{
public:
    using FileSystemClient::CreateHostOS;
    using FileSystemClient::FileSystemClient;
};

class FileSystemClientStopStepsEndToEndTest
    : public FileSystemClientTesting::FileSystemClientEndToEndFixture
{
protected:
    FileSystemClientStopStepsEndToEndTest() { StartSeededHub(); }
};

TEST_P(FileSystemClientStopStepsEndToEndTest, RealActorsAreWiredAndStoppedLeavingNothing)
{
    auto& fsClient = static_cast<RealActorsClient&>(Client([](FileSystemClientParams params) {
        params.timeSyncProxyFactory = MakeTimeSyncProxy;
        params.monotonicClockFactory = CreateMonotonicClock;
        params.auditorParamsCustomizer = [](AuditorParams&) {};
        params.auditorPipelineParamsCustomizer = [](AuditorPipelineBuilderParams& pipeline) {
            pipeline.useInMemStore = true;
        };
        return std::make_unique<RealActorsClient>(std::move(params));
    }));
    // A member of the filespace's shares, as the file-system actor requires.
    service.Switch(R"({"isAdmin": true, "groups": ["team", "admins"]})");
    const Auth::UserCredentials credentials = WebServiceCredentials();
    fsClient.SetupMetadataEnv(credentials, FilespaceVersion::Unknown, {});
    constexpr std::uint32_t BlockSize = 262144;
    FileSystemClientTestAccess::Properties(fsClient).blockSize = BlockSize;
    FilespaceBlockSize::Set(BlockSize);
    fsClient.CreateUserSessionActor(fsClient.CreateServerCryptoConfig());
    fsClient.UserSessionLogin(credentials);
    fsClient.CreateCache();
    fsClient.CreateCryptoStore();
    fsClient.CreateCompressor();
    fsClient.CreateHostOS();
    fsClient.CreateTimeSyncActor();
    fsClient.CreateFileStoreActor();
    fsClient.CreateFileSystemActor();
    fsClient.CreateAuditor();
    fsClient.ConnectSchedulerEvents();
    fsClient.ConnectCacheEvents();
    fsClient.GiveFileSystemToFileStore();
    fsClient.GiveFileSystemToUserSession();
    fsClient.CreateFileSystemAspects();
    fsClient.ConnectAuditSettings();
    fsClient.ConnectHubTime();
    fsClient.ConnectRootPoint();
    fsClient.ConnectRemoteCacheConfig();
    fsClient.CreatePreloadManager();
    fsClient.ConnectUserState();
    ASSERT_NE(FileSystemClientWiringPeer::Facade(fsClient), nullptr);

    fsClient.DisconnectUserState();
    fsClient.DisconnectRemoteCacheConfig();
    fsClient.StopPreloader();
    fsClient.StopAuditor();
    fsClient.StopFileSystemActor();
    fsClient.StopFileLocking();
    fsClient.StopHostOS();
    for (const char* name : {"FileStore"})
    {
        system.StopActor(system.GetActor(name), FileSystemClient::StopTimeoutSeconds);
    }
    fsClient.StopTimeSync();
    for (const char* name : {"Compressor", "CryptoStore", "DataCache"})
    {
        system.StopActor(system.GetActor(name), FileSystemClient::StopTimeoutSeconds);
    }
    fsClient.StopUserSession();

    EXPECT_EQ(FileSystemClientWiringPeer::Facade(fsClient), nullptr);
    EXPECT_NE(dynamic_cast<NullHostOS*>(FileSystemClientWiringPeer::HostOs(fsClient).get()),
              nullptr);
    fsClient.TearDownMetadataEnv();
    EXPECT_EQ(LeftRunning(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(DirectRoad, FileSystemClientStopStepsEndToEndTest,
                         testing::Values(FileSystemClientTesting::HubRoad::Direct),
                         FileSystemClientTesting::RoadName);

} // namespace FileSystemClientStopStepsTestLocal
