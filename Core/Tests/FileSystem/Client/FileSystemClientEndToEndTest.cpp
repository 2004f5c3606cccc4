#include "Actors/ExternalQuery.h"
#include "Audit/Actors/Auditor.h"
#include "Audit/Stores/AuditorPipelineBuilder.h"
#include "Common/BasicTypes/FilespaceStartupExceptions.h"
#include "Common/FileSpace/FilespaceBlockSize.h"
#include "Common/Log/Logger.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Common/Time/MonotonicClock.h"
#include "FileSystem/Auth/UserSession.h"
#include "FileSystem/Client/FileSystemClientEndToEndFixture.h"
#include "Service/TimeSyncService/TimeSyncProxy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileSystemClientEndToEndTestLocal {
namespace {

using FileSystemClientTesting::FileSystemClientEndToEndFixture;
using FileSystemClientTesting::HubRoad;
using FileSystemClientTesting::ReadText;

using HubCallTable = std::map<std::string, std::uint64_t>;

// One line of what happened, in order: a set-up step with the hub calls it made
// ("Login SessionService.LOGIN=1"), or a status message ("status: ...").
class Journal
{
public:
    void Add(std::string line)
    {
        const std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }

    std::vector<std::string> Take()
    {
        const std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }

private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Journals each set-up step with the hub calls counted while it ran.
class StepCountingClient : public FileSystemClient
{
public:
    StepCountingClient(FileSystemClientParams params, std::shared_ptr<Journal> journal,
                       std::function<HubCallTable()> hubCalls)
        : FileSystemClient(std::move(params))
        , journal(std::move(journal))
        , hubCalls(std::move(hubCalls))
    {}

protected:
    void RunSetupStep(SetupStep step, const std::function<void()>& work) override
    {
        const HubCallTable before = hubCalls();
        work();
        std::string line = StepName(step);
        for (const auto& [operation, calls] : hubCalls())
        {
            const auto earlier = before.find(operation);
            const std::uint64_t made = calls - (earlier == before.end() ? 0 : earlier->second);
            // The metadata store's own traffic may land in a later step; of the key store's
            // calls only the version's question belongs to one step.
            const bool storeTraffic = operation.starts_with("KeyStoreService.") &&
                                      operation != "KeyStoreService.GetVersion";
            if (made != 0 && !storeTraffic)
            {
                line += " " + operation + "=" + std::to_string(made);
            }
        }
        journal->Add(line);
    }

private:
    static std::string StepName(SetupStep step)
    {
        static const std::map<SetupStep, std::string> names = {
            {SetupStep::StartupRequest, "StartupRequest"},
            {SetupStep::WebServiceFetcher, "WebServiceFetcher"},
            {SetupStep::WebServiceClient, "WebServiceClient"},
            {SetupStep::IdService, "IdService"},
            {SetupStep::ServerSession, "ServerSession"},
            {SetupStep::Login, "Login"},
            {SetupStep::AtomicCounter, "AtomicCounter"},
            {SetupStep::KeyStackVersion, "KeyStackVersion"},
            {SetupStep::EpochProxy, "EpochProxy"},
            {SetupStep::Node, "Node"},
            {SetupStep::SnapshotManager, "SnapshotManager"},
            {SetupStep::MetadataServices, "MetadataServices"},
            {SetupStep::TelemetryActor, "TelemetryActor"},
            {SetupStep::EpochManager, "EpochManager"},
            {SetupStep::DeleteLocalMetadata, "DeleteLocalMetadata"},
            {SetupStep::PreparePrincipalRecords, "PreparePrincipalRecords"},
            {SetupStep::ConfigManager, "ConfigManager"},
            {SetupStep::RegisterDefinitions, "RegisterDefinitions"},
            {SetupStep::CheckFilespaceVersion, "CheckFilespaceVersion"},
            {SetupStep::OpenMetaStore, "OpenMetaStore"},
            {SetupStep::ConfigureMetaStore, "ConfigureMetaStore"},
            {SetupStep::CheckDatabaseSize, "CheckDatabaseSize"},
            {SetupStep::TelemetryClient, "TelemetryClient"},
            {SetupStep::FileSystemInitManager, "FileSystemInitManager"},
            {SetupStep::RequestBuilders, "RequestBuilders"},
            {SetupStep::ServerVersionProvider, "ServerVersionProvider"},
            {SetupStep::StopHeartbeat, "StopHeartbeat"},
        };
        return names.at(step);
    }

    std::shared_ptr<Journal> journal;
    std::function<HubCallTable()> hubCalls;
};

class FileSystemClientEndToEndTest : public FileSystemClientEndToEndFixture
{
protected:
    FileSystemClientEndToEndTest() { StartSeededHub(); }

    // A client that journals its set-up steps and, in the same journal, its status messages.
    FileSystemClient& CountingClient()
    {
        return Client([this](FileSystemClientParams params) {
            auto status = params.statusCallback;
            params.statusCallback = [status, journal = journal](FileSystemClientBase::Stage stage,
                                                                const std::string& text) {
                journal->Add("status: " + text);
                status(stage, text);
            };
            return std::make_unique<StepCountingClient>(std::move(params), journal,
                                                        [this] { return StandInCalls(); });
        });
    }

    // The hub's calls, and among its stored procedures "GetVersion" on its own: a rule that
    // delays the procedure by nothing counts down once for each call.
    HubCallTable StandInCalls()
    {
        HubCallTable calls = HubCalls();
        for (const HubTest::FaultRule& rule : hub->Faults().Rules())
        {
            if (rule.target.operation == "GetVersion" && rule.remaining)
            {
                calls["KeyStoreService.GetVersion"] = VersionTally - *rule.remaining;
            }
        }
        return calls;
    }

    void TallyGetVersion()
    {
        hub->Faults().Add("delay KeyStoreService.GetVersion*" + std::to_string(VersionTally) +
                          " 0");
    }

    static constexpr std::uint64_t VersionTally = 1000000;

    // Outlives the client, which reports its teardown's status when the fixture ends.
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
};

TEST_P(FileSystemClientEndToEndTest, TheStartRoadSetsUpTheSeededFilespaceTearsDownAndSetsUpAgain)
{
    FileSystemClient& fileSystemClient = Client();
    const Auth::UserCredentials credentials = WebServiceCredentials();
    fileSystemClient.SetupMetadataEnv(credentials, FilespaceVersion::Unknown, {});

    const FilespaceProperties& properties =
        FileSystemClientTestAccess::Properties(fileSystemClient);
    EXPECT_EQ(properties.version, FilespaceVersion::V10);
    EXPECT_EQ(properties.encryptionMode, "encrypted");
    EXPECT_EQ(TakeStatus(), std::vector<std::string>{"Starting the metadata services..."});
    EXPECT_EQ(NodeIndex(), 1u);
    const std::string nodeFile = ReadText(folder / Node::ConfigFileName);
    EXPECT_FALSE(nodeFile.empty());
    // The initialisation manager reads the seeded filespace through the client's configuration
    // manager.
    FileSystemInitManager* initManager = FileSystemClientTestAccess::InitManager(fileSystemClient);
    ASSERT_NE(initManager, nullptr);
    const FileSystemInitInfo info = initManager->GetInfo();
    EXPECT_EQ(info.objectStore, "in-memory");
    EXPECT_TRUE(info.initialized);
    EXPECT_EQ(info.filespaceVersion, FilespaceVersion::V10);

    // Once set up, a second call neither starts nor reports anything.
    fileSystemClient.SetupMetadataEnv(credentials, FilespaceVersion::Unknown, {});
    EXPECT_TRUE(TakeStatus().empty());

    fileSystemClient.TearDownMetadataEnv();
    EXPECT_EQ(FileSystemClientTestAccess::InitManager(fileSystemClient), nullptr);
    EXPECT_EQ(LeftRunning(), std::vector<std::string>{});
    EXPECT_EQ(TakeStatus(), (std::vector<std::string>{"Stopping the metadata services...",
                                                      "Stopping the key stores..."}));

    // The same client sets up again as the same node.
    fileSystemClient.SetupMetadataEnv(credentials, FilespaceVersion::Unknown, {});
    EXPECT_EQ(FileSystemClientTestAccess::Properties(fileSystemClient).version,
              FilespaceVersion::V10);
    EXPECT_EQ(NodeIndex(), 1u);
    EXPECT_EQ(ReadText(folder / Node::ConfigFileName), nodeFile);
    fileSystemClient.TearDownMetadataEnv();
    EXPECT_EQ(LeftRunning(), std::vector<std::string>{});
}

// What a start's set-up journals on the seeded hub when the node draws its index (the node asks
// the hub's counter the first time its identity is needed: by the telemetry actor).
std::vector<std::string> StartRoadJournal(bool newNode)
{
    return {
        "StartupRequest",
        "status: Starting the metadata services...",
        "WebServiceFetcher",
        "WebServiceClient",
        "IdService",
        "ServerSession",
        "Login SessionService.LOGIN=1",
        "AtomicCounter",
        "KeyStackVersion KeyStoreService.GetVersion=1",
        "EpochProxy",
        "Node",
        "SnapshotManager",
        // A fresh node draws its index before its metadata store, which stamps changes with it.
        newNode ? "MetadataServices AtomicCounter.INCREMENT_COUNTER=1" : "MetadataServices",
        "TelemetryActor",
        "EpochManager EpochService.CONNECT_EPOCH=1 EpochService.REPORT_EPOCH=1",
        "PreparePrincipalRecords",
        "ConfigManager",
        "RegisterDefinitions",
        "CheckFilespaceVersion",
        "OpenMetaStore",
        "ConfigureMetaStore",
        "CheckDatabaseSize",
        "TelemetryClient",
        "FileSystemInitManager",
        "RequestBuilders",
    };
}

TEST_P(FileSystemClientEndToEndTest, TheStartRoadRunsItsStepsInOrderAgainstTheHub)
{
    TallyGetVersion();
    const Auth::UserCredentials credentials = WebServiceCredentials();
    FileSystemClient& first = CountingClient();
    first.SetupMetadataEnv(credentials, FilespaceVersion::Unknown, {});
    EXPECT_EQ(journal->Take(), StartRoadJournal(true));
    EXPECT_EQ(FileSystemClientTestAccess::Properties(first).version, FilespaceVersion::V10);
    EXPECT_EQ(FileSystemClientTestAccess::Properties(first).encryptionMode, "encrypted");
    EXPECT_EQ(NodeIndex(), 1u);
    const std::string nodeFile = ReadText(folder / Node::ConfigFileName);

    // Once set up, a second call reaches neither the hub nor the status.
    const HubCallTable before = StandInCalls();
    first.SetupMetadataEnv(credentials, FilespaceVersion::Unknown, {});
    EXPECT_EQ(journal->Take(), std::vector<std::string>{});
    EXPECT_EQ(StandInCalls(), before);

    // A new client object on the same folder is the same node: it draws no index.
    client.reset();
    journal->Take();
    CountingClient().SetupMetadataEnv(credentials, FilespaceVersion::Unknown, {});
    EXPECT_EQ(journal->Take(), StartRoadJournal(false));
    EXPECT_EQ(NodeIndex(), 1u);
    EXPECT_EQ(ReadText(folder / Node::ConfigFileName), nodeFile);
}

// The actors of a set-up on the seeded hub, in the order the teardown must stop them; the host's
// key stores sit where the metadata services stop.
const std::vector<std::string> TeardownOrder = {
    "status: Stopping the metadata services...",
    "TelemetryClient",
    "ClientConfigManager",
    "status: Stopping the key stores...",
    MetadataServicesHost::KeyStoreName,
    MetadataServicesHost::RemoteKeyStoreName,
    "SnapshotProxy",
    "RemoteEpochService",
    "RemoteAtomicCounter",
    "ServerSession",
    "SessionProxy",
    "AuthProxy",
    "IdServiceActor",
    "WebServiceClientActor",
    "TelemetryActor",
    "ClientWebServiceHeaders",
    "WebServiceFetcherActor",
};

TEST_P(FileSystemClientEndToEndTest, TheTeardownStopsTheEnvironmentInItsOrder)
{
    // Every actor logs its own stop; the status goes into the same stream, so one record list
    // shows where each message falls among the stops.
    Client([](FileSystemClientParams params) {
        auto status = params.statusCallback;
        params.statusCallback = [status](FileSystemClientBase::Stage stage,
                                         const std::string& text) {
            Logger("EndToEndStatus").Log(LogLevel::Debug, "status: ", text);
            status(stage, text);
        };
        return std::make_unique<FileSystemClient>(std::move(params));
    });
    const Auth::UserCredentials credentials = WebServiceCredentials();
    client->SetupMetadataEnv(credentials, FilespaceVersion::Unknown, {});
    const HubCallTable calls = HubCalls();
    service.ClearLog();

    std::vector<std::string> stops;
    {
        const LogCapture capture("", LogLevel::Debug);
        client->TearDownMetadataEnv();
        for (const LogCapture::Record& record : capture.GetRecords())
        {
            if (record.text.starts_with("status: "))
            {
                stops.push_back(record.text);
            }
            else if (record.text == "Actor " + record.source + " stopped.")
            {
                stops.push_back(record.source);
            }
        }
    }
    EXPECT_EQ(stops, TeardownOrder);
    for (const std::string& name : TeardownOrder)
    {
        EXPECT_FALSE(system.GetActor(name)) << name;
    }
    EXPECT_EQ(LeftRunning(), std::vector<std::string>{});
    // The hub keeps no session state a client must end; the identity service's stop gives the
    // filespace login back to the web service.
    EXPECT_EQ(HubCalls(), calls);
    const Poco::JSON::Array::Ptr requests = service.Log();
    ASSERT_EQ(requests->size(), 1u);
    EXPECT_EQ(requests->getObject(0)->getValue<std::string>("method"), "PUT");
    EXPECT_TRUE(requests->getObject(0)->getValue<std::string>("path").ends_with(
        "/filespace-login/invalidate"));

    client->SetupMetadataEnv(credentials, FilespaceVersion::Unknown, {});
    EXPECT_EQ(FileSystemClientTestAccess::Properties(*client).version, FilespaceVersion::V10);
    EXPECT_EQ(NodeIndex(), 1u);
}

// Runs its work when the row ends, however it ends.
struct AtRowEnd
{
    ~AtRowEnd() { work(); }

    std::function<void()> work;
};

// The steps of the start a test calls one by one.
class CreatorsClient : public FileSystemClient
{
public:
    using FileSystemClient::CreateHostOS;
    using FileSystemClient::FileSystemClient;
};

// The actors of the data path and the filespace, each under its name, in the order a start
// creates them.
const std::vector<std::string> CreatedActors = {
    "DataCache",     "CryptoStore", "Compressor", "OSXHost", "TimeSyncProxy",
    "TimeSyncActor", "FileStore",   "FileSystem", "Auditor", "Preloader",
};

TEST_P(FileSystemClientEndToEndTest, EveryCreatorMakesItsActorOnceTheEnvironmentIsUp)
{
    auto& creators = static_cast<CreatorsClient&>(Client([](FileSystemClientParams params) {
        params.timeSyncProxyFactory = MakeTimeSyncProxy;
        params.monotonicClockFactory = CreateMonotonicClock;
        params.auditorParamsCustomizer = [](AuditorParams&) {};
        params.auditorPipelineParamsCustomizer = [](AuditorPipelineBuilderParams& pipeline) {
            pipeline.useInMemStore = true;
        };
        return std::make_unique<CreatorsClient>(std::move(params));
    }));
    service.Switch(R"({"isAdmin": true, "groups": ["team", "admins"]})");
    const Auth::UserCredentials credentials = WebServiceCredentials();
    creators.SetupMetadataEnv(credentials, FilespaceVersion::Unknown, {});
    // Whatever ends the row: the hub session would wait for the time-sync proxy, its heartbeat
    // observer, if it were still running at the teardown.
    const auto stopCreated = [&] {
        creators.StopAuditor();
        for (auto name = CreatedActors.rbegin(); name != CreatedActors.rend(); ++name)
        {
            if (const ActorRef actor = system.GetActor(*name))
            {
                system.StopActor(actor, FileSystemClient::StopTimeoutSeconds);
            }
        }
    };
    const AtRowEnd stopOnFailure{stopCreated};

    // What the start settles before its data path: the block size (the pool's too; the client's
    // destructor sets it back) and the logged-in user session.
    constexpr std::uint32_t BlockSize = 262144;
    FileSystemClientTestAccess::Properties(creators).blockSize = BlockSize;
    FilespaceBlockSize::Set(BlockSize);
    EXPECT_FALSE(creators.IsAdminUser()) << "nobody is logged in";
    creators.CreateUserSessionActor(creators.CreateServerCryptoConfig());
    creators.UserSessionLogin(credentials);
    EXPECT_TRUE(creators.IsAdminUser());
    creators.CreateCache();
    creators.CreateCryptoStore();
    creators.CreateCompressor();
    creators.CreateHostOS();
    creators.CreateTimeSyncActor();
    creators.CreateFileStoreActor();
    creators.CreateFileSystemActor();
    creators.CreateAuditor();
    creators.CreateFileSystemAspects();
    creators.CreatePreloadManager();
    for (const std::string& name : CreatedActors)
    {
        EXPECT_TRUE(system.GetActor(name)) << name;
    }
    EXPECT_TRUE(system.GetActor("TelemetryActor"));
    EXPECT_TRUE(system.GetActor("ClientWebServiceHeaders"));

    // Stopped top down, as a stop does; the teardown then leaves nothing.
    stopCreated();
    for (const std::string& name : CreatedActors)
    {
        EXPECT_FALSE(system.GetActor(name)) << name;
    }
    creators.StopUserSession();
    creators.TearDownMetadataEnv();
    EXPECT_EQ(LeftRunning(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(BothRoads, FileSystemClientEndToEndTest,
                         testing::Values(HubRoad::Direct, HubRoad::Tls),
                         FileSystemClientTesting::RoadName);

} // namespace
} // namespace FileSystemClientEndToEndTestLocal
