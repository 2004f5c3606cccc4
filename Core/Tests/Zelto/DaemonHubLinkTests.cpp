// A hub-connected filespace linked and unlinked through the daemon, end to end: the stand-in hub
// as a process over a version 10 seed ("ram" and S3), the web-service stand-in, s3rver, and the
// parameters the Python layer's link builds. What the start and the stop leave behind is read
// where it lands: the status reports, the client folder, the web service's telemetry sink and
// request log, the hub's records and counters, the bucket.

#include "Actors/ExternalQuery.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/Setting.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "FileSystem/Client/FilespaceStartupGuard.h"
#include "Support/FileSystem/ChainWalk.h"
#include "Zelto/ClientTestAccess.h"
#include "Zelto/DaemonHubLinkWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace DaemonHubLinkTestsLocal {
namespace {

using DaemonHubLinkTesting::HubLinkWorld;
using DaemonHubLinkTesting::WaitFor;
using testing::IsEmpty;

const std::string NoSharesMessage = "You don't have access to this filespace. Contact your "
                                    "administrator to request permission.";

// The start's reports in their order, among the others.
const std::vector<std::string> StartReports = {
    "+Discovering the service info...",
    "+Setting up the heartbeat...",
    "+Starting the data services...",
    "+Performing a data cache integrity check (do not shut down Zelto during this step)...",
    "+Starting the metadata synchronization...",
};

// The stop's reports in their order, among the others.
const std::vector<std::string> StopReports = {
    "-Closing active file locks...",  "-Unmounting the Filespace...",
    "-Stopping the data services...", "-Closing active file locks...",
    "-Stopping the heartbeat...",     "-Stopping the file pinning...",
    "-Stopping the auditor...",       "-Stopping the file system...",
    "-Stopping the file locking",     "-Stopping the time sync",
    "-Stopping the block stores...",  "-Stopping the data cache...",
    "-Stopping the log store...",     "-Stopping the object store...",
};

// What of `expected` is missing from `reports` as an ordered subsequence: empty when all of it
// appears in that order.
std::vector<std::string> MissingInOrder(const std::vector<std::string>& reports,
                                        const std::vector<std::string>& expected)
{
    std::vector<std::string> missing;
    auto from = reports.begin();
    for (const std::string& report : expected)
    {
        const auto found = std::find(from, reports.end(), report);
        if (found == reports.end())
        {
            missing.push_back(report);
            continue;
        }
        from = found + 1;
    }
    return missing;
}

class DaemonHubLinkTest : public testing::TestWithParam<std::string>
{
protected:
    bool OnS3() const { return GetParam() == "s3"; }

    // Pushes what the data cache holds down to the object store.
    static void FlushDataCache(HubLinkWorld& world)
    {
        ExternalQuery<>::AwaitCall(0, world.Daemon().GetActorSystem()->GetActor("DataCache"),
                                   &BlockStore::CacheControl::ForceFlushAll);
    }

    HubLinkWorld world{GetParam()};
};

TEST_P(DaemonHubLinkTest, ALinkStartsTheFilespaceInOrderAndServesItsFiles)
{
    world.GrantShares();
    world.Link();
    const LinkStatus status = world.daemon->GetLinkStatus();
    EXPECT_EQ(LinkStateName(status.state), "Linked");
    EXPECT_EQ(status.code, LinkErrorCode::None);
    EXPECT_THAT(MissingInOrder(world.TakeStages(), StartReports), IsEmpty());

    // The cache recovery ran under the start-up guard, whose marker is gone again.
    const std::filesystem::path clientDir =
        world.daemon->GetClient()->GetClientDir().GetPath().toString();
    EXPECT_TRUE(world.capture->Contains(LogLevel::Debug,
                                        "Creating critical path marker at '" + clientDir.string()));
    EXPECT_TRUE(
        world.capture->Contains(LogLevel::Debug, "Critical section started: cache recovery"));
    EXPECT_FALSE(std::filesystem::exists(clientDir / FilespaceStartupGuard::MarkerFileName));

    // The connection is reported to the web service and, through the metadata, to the hub.
    EXPECT_TRUE(WaitFor([&] { return world.SinkHas("FilespaceConnected"); }));
    EXPECT_TRUE(WaitFor([&] {
        const std::string dump = world.HubDump();
        return dump.find("LogIn") != std::string::npos &&
               dump.find("ZeltoUser") != std::string::npos &&
               dump.find("MachineName") != std::string::npos;
    })) << world.HubDump();

    FileSystem& fs = world.Facade();
    const ChainWalk::Walked walked = ChainWalk::WalkFilespace(fs);
    EXPECT_THAT(ChainWalk::Mismatches(fs, walked.model), IsEmpty());
    EXPECT_THAT(ChainWalk::Listed(fs, walked.model), ChainWalk::ModelListing(walked.model));
    if (OnS3())
    {
        FlushDataCache(world);
        const std::map<std::string, std::string> objects = world.BucketObjects();
        EXPECT_FALSE(objects.empty());
        EXPECT_THAT(ChainWalk::UnsealedObjects(objects, walked.text), IsEmpty());
    }

    // Asked of the filespace client: the daemon's status report needs its filespace record,
    // which a hub-connected client does not give yet.
    FileSystemClientBase& fsClient = world.FilespaceClient();
    EXPECT_TRUE(WaitFor([&] {
        return fsClient.GetServiceState() == FileSystemState::Connected &&
               fsClient.GetSyncPercentage() == 100;
    })) << static_cast<int>(fsClient.GetServiceState())
        << " " << fsClient.GetSyncPercentage();
}

TEST_P(DaemonHubLinkTest, AnUnlinkStopsInOrderAndARelinkReadsEveryFileBack)
{
    world.GrantShares();
    world.Link();
    const ChainWalk::Walked walked = ChainWalk::WalkFilespace(world.Facade());
    world.TakeStages();
    world.service->ClearLog();
    // The hub's counters count stored procedures as "InvokeProc"; a rule for one call of the
    // procedure is taken by the first call that invokes it.
    ASSERT_EQ(world.hub->Command("delay KeyStoreService.UnlockHost*1 1"), "OK");

    world.Unlink();
    EXPECT_EQ(LinkStateName(world.daemon->GetLinkStatus().state), "Unlinked");
    EXPECT_THAT(MissingInOrder(world.TakeStages(), StopReports), IsEmpty());
    EXPECT_EQ(world.LeftAtDeletion(), std::vector<std::string>{});
    EXPECT_EQ(world.hub->Command("faults"), R"({"faults":[]})");
    // The filespace token is given back, the disconnection reported, the log-out recorded in the
    // metadata.
    EXPECT_EQ(world.WebRequests("PUT", "/filespace-login/invalidate"), 1);
    EXPECT_TRUE(world.SinkHas("FilespaceDisconnected"));
    EXPECT_TRUE(world.capture->Contains(LogLevel::Debug, "(13, 1, \"LogOut\")"));

    world.Link();
    FileSystem& fs = world.Facade();
    EXPECT_THAT(ChainWalk::Mismatches(fs, walked.model), IsEmpty());
    EXPECT_THAT(ChainWalk::Listed(fs, walked.model), ChainWalk::ModelListing(walked.model));
    world.Unlink();
}

TEST_P(DaemonHubLinkTest, AnUnreachableHubFailsTheLinkAndLeavesNoActorOfTheClient)
{
    world.GrantShares();
    ASSERT_EQ(world.hub->Command("stop"), "OK");
    // The discovery finds the hub's address without it; the first call to its services, the
    // login of the hub session, is never answered. The login waits 2 s here, not its 30.
    world.loginLimit = std::chrono::seconds(2);
    const std::string timedOut =
        "SessionProxy: Call to the Zeltorane Filespaces service timed out.";
    EXPECT_EQ(ThrownMessage<TimeoutException>([&] { world.Link(); }), timedOut);
    const LinkStatus status = world.daemon->GetLinkStatus();
    EXPECT_EQ(LinkStateName(status.state), "Unlinked");
    EXPECT_EQ(status.code, LinkErrorCode::Timeout);
    EXPECT_EQ(status.message, timedOut);
    EXPECT_EQ(world.daemon->GetClient(), nullptr);
    EXPECT_EQ(world.LeftAtDeletion(), std::vector<std::string>{});
}

TEST_P(DaemonHubLinkTest, AMemberWithoutSharesIsRefusedOnceTheDataPathExistsAndAllIsStopped)
{
    // The web service hands out no key of the administrators' group, which holds the shares.
    EXPECT_EQ(ThrownMessage<std::exception>([&] { world.Link(); }), NoSharesMessage);
    const LinkStatus status = world.daemon->GetLinkStatus();
    EXPECT_EQ(LinkStateName(status.state), "Unlinked");
    EXPECT_EQ(status.code, LinkErrorCode::NoFilespacePermissions);
    EXPECT_EQ(status.message, NoSharesMessage);
    // The start got as far as the data path and took down what it made in the stop's order.
    const std::vector<std::string> stages = world.TakeStages();
    EXPECT_THAT(MissingInOrder(stages, {"+Starting the data services..."}), IsEmpty());
    EXPECT_THAT(
        MissingInOrder(stages, {"-Stopping the data services...", "-Stopping the file system...",
                                "-Stopping the block stores...", "-Stopping the object store..."}),
        IsEmpty());
    EXPECT_EQ(world.LeftAtDeletion(), std::vector<std::string>{});

    // Given the shares, the same member links.
    world.GrantShares();
    world.Link();
    EXPECT_EQ(LinkStateName(world.daemon->GetLinkStatus().state), "Linked");
    world.Unlink();
}

TEST_P(DaemonHubLinkTest, TheAdministratorFlagFollowsTheWebServiceAtTheNextRefresh)
{
    // Refreshes of the principal cryptos every second instead of every 20, for this test only.
    struct FastCryptoRefresh
    {
        FastCryptoRefresh()
        {
            DebugPointManager::Enable();
            DebugPointManager::Instance().SetCondition(Condition);
        }
        ~FastCryptoRefresh() { DebugPointManager::Instance().ResetCondition(Condition); }
        const char* const Condition = "IdServiceActor.PrincipalCryptoRefreshInterval";
    } fastRefresh;
    world.GrantShares();
    world.Link();
    auto* aspects = dynamic_cast<FileSystemAspects*>(&world.Facade());
    ASSERT_NE(aspects, nullptr);
    EXPECT_FALSE(aspects->IsAdmin());

    // A refresh tells the user session only when the group keys changed, so the promotion comes
    // with a further group key.
    world.service->Switch(R"({"isAdmin": true, "groups": ["team", "admins", "inner"]})");
    EXPECT_TRUE(WaitFor([&] { return aspects->IsAdmin(); }));
    EXPECT_TRUE(world.FilespaceClient().IsAdminUser());
    world.service->Switch(R"({"isAdmin": false, "groups": ["team", "admins"]})");
    EXPECT_TRUE(WaitFor([&] { return !aspects->IsAdmin(); }));
    world.Unlink();
}

// The daemon's own filespace client (as its client builds one) whose start fails once at a step
// whose hub call is refused: the failed start stops what it made and leaves the client able to
// start again, which then serves files.
TEST_P(DaemonHubLinkTest, AFilespaceClientWhoseStartFailedOnceStartsOnItsNextStart)
{
    world.GrantShares();
    const LinkToFileSystemParams link = world.LinkParams();
    world.keys->setString("fileSystemName", link.fileSystemName);
    world.keys->setString("rendezvousAddress", link.rendezvousAddress);
    SystemContext context;
    context.actorSystem = &world.daemon->CreateEnvironment(true);
    context.transport = world.daemon->GetTransport();
    context.configuration = world.configuration.get();
    context.clientDirs.SetBase(Poco::Path::forDirectory((world.folder / "root").string()));
    context.stageCallback = [](FileSystemClientBase::Stage, const std::string&) {};
    Client client(context, {});
    ClientTestAccess::DiscoverAndMakeFolder(client, link.hubEndpoints, link.crypto.filespaceId,
                                            FileSystemModeParam());
    Auth::UserCredentials credentials;
    credentials.crypto = link.crypto;

    struct Step
    {
        std::string name;
        std::string rule;
        std::string message;
    };
    const std::vector<Step> steps = {
        {"the login of the metadata set-up", "fail SessionService.LOGIN*1 4 login refused",
         "login refused"},
        {"the epoch report, once the node and its metadata store exist",
         "fail EpochService.REPORT_EPOCH*1 4 epoch refused", "epoch refused"},
        {"the release of the host's file locks, once the data path exists",
         "fail KeyStoreService.UnlockHost*1 4 unlock refused", "unlock refused"},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        const std::unique_ptr<FileSystemClientBase> fsClient =
            ClientTestAccess::CreateFileSystemClient(client);
        ASSERT_EQ(world.hub->Command(step.rule), "OK");
        EXPECT_THAT(ThrownMessage<std::exception>([&] { fsClient->Start(credentials, {}); }),
                    testing::HasSubstr(step.message));
        EXPECT_EQ(fsClient->GetFileSystem(), nullptr);

        fsClient->Start(credentials, {});
        FileSystem* fs = fsClient->GetFileSystem();
        ASSERT_NE(fs, nullptr);
        ChainWalk::Model model;
        ChainWalk::WriteInPieces(*fs, "/after-a-failed-start", model,
                                 ChainWalk::RandomBytes(ChainWalk::Block + 1000, 69), 0, 4096);
        EXPECT_THAT(ChainWalk::Mismatches(*fs, model), IsEmpty());
        fsClient->Stop();
    }
    client.Stop();
}

INSTANTIATE_TEST_SUITE_P(Seeds, DaemonHubLinkTest, testing::Values("ram", "s3"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param == "ram" ? std::string("RamV10")
                                                        : std::string("S3V10");
                         });

// Only the S3 seed has an object store that can go away.
class DaemonHubLinkS3Test : public testing::Test
{
protected:
    HubLinkWorld world{"s3"};
};

TEST_F(DaemonHubLinkS3Test, FilesWrittenWhileS3rverIsAwayOutliveTheUnlinkAndReadBackLater)
{
    world.GrantShares();
    world.Link();
    // The store's retries give up after 2 s, not the 60 of the product: the walk's shortening of
    // a file reads its last block from the store, and waits until they do.
    ExternalQuery<>::AwaitCall(
        0, world.FilespaceClient().GetActorRefs().configManager,
        &ConfigManagerBase::SetGlobalConfig,
        Config::SettingList{Config::Setting("ObjectScheduler.RetryTimeout", std::uint32_t{2})},
        ConfigManagerBase::CallerKind::Administrator);
    const std::size_t before = world.BucketObjects().size();
    S3rverPeer& s3 = world.stock.S3();
    ChainWalk::Walked walked;
    s3.Stop();
    try
    {
        walked = ChainWalk::WalkFilespace(world.Facade());
        // Nothing can be flushed while the store is away, and the stop does not wait for it.
        world.Unlink();
    }
    catch (...)
    {
        s3.Restart();
        throw;
    }
    EXPECT_EQ(LinkStateName(world.daemon->GetLinkStatus().state), "Unlinked");
    s3.Restart();
    EXPECT_EQ(world.BucketObjects().size(), before);

    world.Link();
    FileSystem& fs = world.Facade();
    EXPECT_THAT(ChainWalk::Mismatches(fs, walked.model), IsEmpty());
    world.Unlink();
}

} // namespace
} // namespace DaemonHubLinkTestsLocal
