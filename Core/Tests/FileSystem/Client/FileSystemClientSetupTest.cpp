/*
 * Drives the client's SetupMetadataEnv through a subclass that writes down each step, really runs
 * the few that need no hub, and puts recording actors in place of those that do. The fixture
 * supplies the parameters, the global settings, a journal of status lines and the actor system.
 * The tests compare the list of steps with the expected order and then look at what is left: which
 * actors exist, whether the metadata is ready, which version and mode were taken. Because the
 * client copies its parameters when it is made, settings, folder and process configuration have to
 * be arranged before MakeClient is called.
 */
#include "Actors/CallableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "ConfigManager/Client/ServerCryptoConfig.h"
#include "Crypto/RSACipher.h"
#include "FileSystem/Client/FileSystemClientFixture.h"
#include "FileSystem/Client/FilespaceStartupCorruption.h"
#include "FileSystem/Client/FilespaceStartupStaleMetadata.h"
#include "MetaStore/Common/BasicSettings.h"
#include "Session/ServerInfoDiscovererBase.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/MapConfiguration.h>

#include <gmock/gmock.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

using namespace FileSystemClientTesting;

namespace {

// The actors a set-up makes, by name.
const std::vector<std::string> EnvironmentActors = {
    "WebServiceFetcherActor", "WebServiceClientActor", "IdServiceActor",
    "ServerSession",          "SessionProxy",          "AuthProxy",
    "RemoteAtomicCounter",    "RemoteEpochService",    "SnapshotProxy",
    "TelemetryActor",         "ClientConfigManager",   "TelemetryClient",
};

// Journals every step. Runs the start-up request, the web-service actors, the identity service
// and the configuration manager for real; the steps that need a hub put a journaling actor under
// the name they would create, or do nothing.
class StepClient : public FileSystemClient
{
public:
    using FileSystemClient::SetupStep;

    // `make` creates a recording actor under a given name. In the initialiser the inner `make` is
    // the parameter, which hides the member of the same name.
    StepClient(FileSystemClientParams params, std::function<ActorRef(const std::string&)> make)
        : FileSystemClient(std::move(params))
        , make(std::move(make))
    {}

    // Filled before a step is run or made to fail, so a failing step is the last one of the set-up
    // in this list.
    std::vector<SetupStep> steps;
    // Left empty, it matches no step and nothing is injected.
    std::optional<SetupStep> failAt;
    // Kept apart from `failAt` so that a set-up step and the clean-up after it can fail in the
    // same run.
    bool heartbeatStopFails = false;

protected:
    // The hook through which the set-up passes each of its steps. It journals the step, throws if
    // told to, and then either runs `work` or replaces its effect. `work` is left uncalled for the
    // steps that would need a hub.
    void RunSetupStep(SetupStep step, const std::function<void()>& work) override
    {
        steps.push_back(step);
        if (failAt == step)
        {
            // Thrown ahead of the work, so the failing step itself has created nothing.
            THROW_EXCEPTION(InvalidStateException("injected"));
        }
        if (step == SetupStep::StopHeartbeat && heartbeatStopFails)
        {
            THROW_EXCEPTION(InvalidStateException("no heartbeat"));
        }
        switch (step)
        {
        case SetupStep::StartupRequest:
        case SetupStep::WebServiceFetcher:
        case SetupStep::WebServiceClient:
        case SetupStep::IdService:
        case SetupStep::ConfigManager:
        case SetupStep::RegisterDefinitions:
            work();
            break;
        case SetupStep::ServerSession:
            // One step accounts for three actors. They are written into the client's own slots, so
            // the client's regular teardown has to stop them, which AnyEnvironmentActor checks
            // afterwards.
            for (const char* name : {"SessionProxy", "AuthProxy", "ServerSession"})
            {
                FileSystemClientProbe::Ref(*this, name) = make(name);
            }
            break;
        case SetupStep::AtomicCounter:
            FileSystemClientProbe::Ref(*this, "RemoteAtomicCounter") = make("RemoteAtomicCounter");
            break;
        case SetupStep::EpochProxy:
            FileSystemClientProbe::Ref(*this, "RemoteEpochService") = make("RemoteEpochService");
            break;
        case SetupStep::SnapshotManager:
            FileSystemClientProbe::Ref(*this, "SnapshotProxy") = make("SnapshotProxy");
            break;
        case SetupStep::TelemetryActor:
            FileSystemClientProbe::Ref(*this, "TelemetryActor") = make("TelemetryActor");
            break;
        case SetupStep::TelemetryClient:
            FileSystemClientProbe::Ref(*this, "TelemetryClient") = make("TelemetryClient");
            break;
        // The remaining steps, such as Login, OpenMetaStore and StopHeartbeat, are journaled and
        // otherwise have no effect here.
        default:
            break;
        }
    }

private:
    std::function<ActorRef(const std::string&)> make;
};

using Step = StepClient::SetupStep;

// Stands for the server discoverer; it is never asked here.
class VersionSourceDiscoverer : public CallableActor<ServerInfoDiscovererBase>
{
public:
    ServerInfo DiscoverServerInfo() override { return {}; }
    ServerInfo GetLastServerInfo() override { return {}; }
    void SetRemoteVersionAccessor(const RemoteVersionAccessor&) override {}
};

class FileSystemClientSetupTest : public FileSystemClientFixture
{
protected:
    // Copies `clientParams` as they are at this moment; later changes do not reach the client. The
    // lambda holds the fixture, so the client must not outlive it.
    std::unique_ptr<StepClient> MakeClient()
    {
        return std::make_unique<StepClient>(
            clientParams, [this](const std::string& name) { return MakeRecorder(name); });
    }

    // The journal mixes status lines with others. Status lines are recognised by the stage number
    // and space in front, as in "0 Starting the metadata services...". It is not emptied between
    // table rows, which is why callers remember the length first.
    std::vector<std::string> Status() const
    {
        std::vector<std::string> status;
        for (const std::string& line : journal.Lines())
        {
            if (line.starts_with("0 ") || line.starts_with("1 "))
            {
                status.push_back(line);
            }
        }
        return status;
    }

    // True as soon as one of the listed names is registered, so a false result means that the
    // teardown was complete for the whole list.
    bool AnyEnvironmentActor()
    {
        return std::any_of(EnvironmentActors.begin(), EnvironmentActors.end(),
                           [this](const std::string& name) { return Exists(name); });
    }

    // Left empty on purpose: the work of the Login step is not run here, so nobody looks at them.
    Auth::UserCredentials credentials;
};

// The steps common to both roads, from the hub's atomic counter to the configuration manager.
std::vector<Step> MiddleSteps()
{
    // Ten steps. FailureTearsDownWhatExists counts on this number and on SnapshotManager being the
    // fifth, so a change here also changes its table.
    return {Step::AtomicCounter,  Step::KeyStackVersion, Step::EpochProxy,
            Step::Node,           Step::SnapshotManager, Step::MetadataServices,
            Step::TelemetryActor, Step::EpochManager,    Step::PreparePrincipalRecords,
            Step::ConfigManager};
}

// Takes `head` by value and extends that copy, so the lists passed in can be used again for the
// next row.
std::vector<Step> Concat(std::vector<Step> head, const std::vector<Step>& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST_F(FileSystemClientSetupTest, RunsTheStepsInOrderOnce)
{
    const std::vector<Step> start = {Step::StartupRequest, Step::WebServiceFetcher,
                                     Step::WebServiceClient, Step::IdService};
    const std::vector<Step> end = {Step::RegisterDefinitions,  Step::CheckFilespaceVersion,
                                   Step::OpenMetaStore,        Step::ConfigureMetaStore,
                                   Step::CheckDatabaseSize,    Step::TelemetryClient,
                                   Step::FileSystemInitManager};
    // Inserted after the identity service when no version is given; with a version given, these
    // two steps are left out altogether.
    const std::vector<Step> login = {Step::ServerSession, Step::Login};
    struct Case
    {
        FilespaceVersion given;
        std::string mode;
        // Stored as the hub side writes a filespace's creation; absent when unset.
        FilespaceVersion stored;
        std::vector<Step> steps;
        FilespaceVersion version;
        std::string modeSet;
    };
    // Expected results for three starting points. In the second row the settings hold version 9
    // and "unencrypted", but version 10 and "encrypted" were passed in and prevail, so stored
    // values fill in only what the caller left open.
    const std::vector<Case> cases = {
        // A start: logged in, the version and the mode read from the settings.
        {FilespaceVersion::Unknown, "", FilespaceVersion::V10,
         Concat(Concat(Concat(Concat(start, login), MiddleSteps()), end), {Step::RequestBuilders}),
         FilespaceVersion::V10, "unencrypted"},
        // An initialisation: no session, no login, what is given wins.
        {FilespaceVersion::V10, "encrypted", FilespaceVersion::V9,
         Concat(Concat(Concat(start, MiddleSteps()), end), {Step::RequestBuilders}),
         FilespaceVersion::V10, "encrypted"},
        // Below version 4 the metadata cache takes no request builders; no mode stored reads as
        // "encrypted".
        {FilespaceVersion::V3, "", FilespaceVersion::Unknown,
         Concat(Concat(start, MiddleSteps()), end), FilespaceVersion::V3, "encrypted"},
    };
    for (const Case& row : cases)
    {
        // Removes the previous row's settings. Otherwise the third row, which expects none, would
        // find the mode stored for the second.
        globalRecords->clear();
        // Unknown serves as the mark for "nothing stored", so neither the version nor the mode is
        // written in that case.
        if (row.stored != FilespaceVersion::Unknown)
        {
            StoreGlobally("FilespaceInit", "filespaceVersion",
                          std::uint32_t{row.stored.GetValue()});
            StoreGlobally("FilespaceInit", "encryptionMode", std::string("unencrypted"));
        }
        LogCapture capture("FileSystemClient");
        const std::size_t linesBefore = Status().size();
        auto client = MakeClient();
        client->SetupMetadataEnv(credentials, row.given, row.mode);
        EXPECT_EQ(client->steps, row.steps);
        EXPECT_TRUE(FileSystemClientProbe::MetadataReady(*client));
        EXPECT_EQ(FileSystemClientProbe::Properties(*client).version, row.version);
        EXPECT_EQ(FileSystemClientProbe::Properties(*client).encryptionMode, row.modeSet);
        EXPECT_EQ(FileSystemClientProbe::Properties(*client).blockSize, 0U);
        EXPECT_EQ(CurrentFilespaceContext().GetFilespaceVersion(), row.version);
        // The first status line added by this run, picked by the count taken before it.
        EXPECT_EQ(Status().at(linesBefore), "0 Starting the metadata services...");
        EXPECT_EQ(capture.Count(LogLevel::Info, "Starting file metadata service..."), 1U);
        EXPECT_EQ(capture.Count(LogLevel::Info, "File metadata service started..."), 1U);
        EXPECT_TRUE(Exists("ClientConfigManager") && Exists("IdServiceActor"));

        // Unknown and an empty mode would lead down the login road if the call did anything. An
        // unchanged step list shows that a ready client returns at once and keeps its values.
        client->SetupMetadataEnv(credentials, FilespaceVersion::Unknown, "");
        EXPECT_EQ(client->steps, row.steps) << "a second set-up does nothing";
        // Destroying the client is itself the teardown under test: no separate stop is called
        // before the actors are looked up.
        client.reset();
        EXPECT_FALSE(AnyEnvironmentActor());
    }
}

TEST_F(FileSystemClientSetupTest, FailureTearsDownWhatExists)
{
    // The start road logs in after the identity service; with no version given nor stored, it
    // fails after the configuration manager. The others fail where injected.
    struct Case
    {
        std::optional<Step> failAt;
        std::string error;
        std::size_t stepsRun;
        bool heartbeatStopFails;
    };
    // `stepsRun` counts the failing step. The start road has 6 steps before the middle ones:
    // SnapshotManager is the fifth of those, so 6 + 5 = 11, and running through all ten gives 16,
    // after which the missing version is noticed.
    const std::vector<Case> cases = {
        {std::nullopt, "Unknown filespace version!", 16, false},
        {Step::WebServiceClient, "injected", 3, false},
        {Step::SnapshotManager, "injected", 11, false},
        // A heartbeat that cannot be stopped neither hides the error nor keeps the rest running.
        {Step::SnapshotManager, "injected", 11, true},
    };
    const std::vector<Step> startRoad =
        Concat({Step::StartupRequest, Step::WebServiceFetcher, Step::WebServiceClient,
                Step::IdService, Step::ServerSession, Step::Login},
               MiddleSteps());
    for (const Case& row : cases)
    {
        LogCapture capture("FileSystemClient");
        auto client = MakeClient();
        client->failAt = row.failAt;
        client->heartbeatStopFails = row.heartbeatStopFails;
        EXPECT_EQ(ThrownMessage<std::exception>([&] {
                      client->SetupMetadataEnv(credentials, FilespaceVersion::Unknown, "");
                  }),
                  row.error);
        std::vector<Step> expected(startRoad.begin(),
                                   startRoad.begin() + static_cast<std::ptrdiff_t>(row.stepsRun));
        // The clean-up asks for the heartbeat to stop in each of these cases, even in the one that
        // fails at step 3, before a hub session exists.
        expected.push_back(Step::StopHeartbeat);
        EXPECT_EQ(client->steps, expected);
        // The error level carries a general sentence, once; the actual reason goes to the debug
        // level.
        EXPECT_EQ(capture.Count(LogLevel::Error, "Cannot set up the file metadata service!"), 1U);
        EXPECT_TRUE(capture.Contains(LogLevel::Debug, row.error));
        EXPECT_FALSE(AnyEnvironmentActor());
        EXPECT_FALSE(FileSystemClientProbe::MetadataReady(*client));

        // Nothing is left in the way of the next set-up.
        client->failAt.reset();
        client->heartbeatStopFails = false;
        client->steps.clear();
        // The same client object is used again, so this also shows that the failed run left no
        // reference or registered name that would block new actors.
        client->SetupMetadataEnv(credentials, FilespaceVersion::V10, "encrypted");
        EXPECT_TRUE(FileSystemClientProbe::MetadataReady(*client));
    }
}

TEST_F(FileSystemClientSetupTest, ReadsTheFilespaceCreationSettings)
{
    const std::string hubKey = RSACipher().WritePublicKey();
    // Three states of the stored key: no record, a record that is empty, and a real public key.
    for (const std::optional<std::string>& stored :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>(hubKey)})
    {
        globalRecords->clear();
        if (stored)
        {
            StoreGlobally("FilespaceInit", "serverRSAPublic", *stored);
            StoreGlobally("FilespaceConfig", "objectStore", std::string("s3"));
        }
        auto client = MakeClient();
        client->SetupMetadataEnv(credentials, FilespaceVersion::V10, "encrypted");
        // An empty key record already counts as an initialised filespace, so this answer alone
        // does not promise that CreateServerCryptoConfig will succeed.
        EXPECT_EQ(client->IsFilespaceInitialized(), stored.has_value());
        if (stored && !stored->empty())
        {
            const auto crypto = client->CreateServerCryptoConfig();
            // Encrypting something proves that the stored text was read back as a working public
            // key, which a mere check for non-null would not.
            EXPECT_FALSE(crypto->EncryptToTuple(MakeTuple(std::string("secret"))).IsEmpty());
        }
        else
        {
            EXPECT_EQ(
                ThrownMessage<InvalidStateException>([&] { client->CreateServerCryptoConfig(); }),
                "Server public key not found!");
        }
    }
}

TEST_F(FileSystemClientSetupTest, StoredStartupFailureStopsBeforeAnyActor)
{
    FilespaceStartupCorruption record("Mismatched database checksum detected!");
    // Puts a corruption marker into the client folder, as a previous start would have left it,
    // before the client is made.
    FilespaceStartupGuard::WriteMarker(0, clientParams.clientDirs.GetPath(), record,
                                       KeyStackVersion::V3);
    LogCapture capture("FileSystemClient");
    auto client = MakeClient();
    EXPECT_ANY_THROW(client->SetupMetadataEnv(credentials, FilespaceVersion::V10, "encrypted"));
    // Not even StopHeartbeat follows, unlike in the failures above: the stop comes before the part
    // of the set-up that has anything to tear down. For the same reason there is no status line
    // and no general error in the log.
    EXPECT_EQ(client->steps, std::vector<Step>{Step::StartupRequest});
    EXPECT_TRUE(Status().empty());
    EXPECT_FALSE(Exists("WebServiceFetcherActor"));
    EXPECT_EQ(capture.Count(LogLevel::Error, "Cannot set up the file metadata service!"), 0U);
}

// The settings' proxy is the override of the fetcher's resolver; one it cannot read is logged
// (with the reason) and leaves the machine's proxies to be discovered.
TEST_F(FileSystemClientSetupTest, WebServiceFetcherTakesTheSettingsProxy)
{
    BasicSettings settings;
    settings.Set("proxy", std::string("socks9://proxy.invalid:1"));
    // The parameters hold a bare pointer, so `settings` is declared ahead of the client and is
    // destroyed after it.
    clientParams.settings = &settings;
    auto client = MakeClient();
    const LogCapture capture("ProxyResolver", LogLevel::Warning);
    // Completes without throwing: an unusable proxy setting costs a warning and does not stop the
    // set-up.
    client->SetupMetadataEnv(credentials, FilespaceVersion::V10, "");
    EXPECT_EQ(client->steps.at(1), Step::WebServiceFetcher);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "webservice | * | Could not parse override "
                                 "socks9://proxy.invalid:1Unsupported tcp proxy scheme: socks9"));
}

// What the set-up does with the start-up recovery request of the process configuration and what
// the last start left in the client folder.
TEST_F(FileSystemClientSetupTest, StartupRecoveryRequestsDecideHowTheSetUpBegins)
{
    enum class Left
    {
        Nothing,
        Corruption,
        StaleMetadata,
    };
    struct Case
    {
        const char* key;
        Left left;
        // The client folder's name; one too long to take the archive suffix fails the reset.
        std::string folderName;
        // Thrown before any actor exists; empty: the set-up completes.
        std::string error;
        bool deletesLocalMetadata;
        bool keyKept;
        CacheResetPolicy cache;
        bool markerKept;
    };
    // At 250 characters the folder itself can still be created where names may have 255, but only
    // five are left for the suffix of the archive.
    const std::string tooLong(250, 'f');
    // The marker outlives the start when the error stands or the reset fails, so the next start
    // meets it again. A "resetLocalFs" request is used up in either case: with the overlong name
    // the key is gone although the marker is kept.
    const std::vector<Case> cases = {
        // A consistent state: the reset is not needed; warned about and ignored.
        {"resetLocalFs", Left::Nothing, "a", "", false, false, CacheResetPolicy::Keep, false},
        // The state is archived, the node's local metadata deleted on the hub, the cache emptied.
        {"resetLocalFs", Left::Corruption, "b", "", true, false, CacheResetPolicy::ResetCache,
         false},
        {"resetLocalFs", Left::Corruption, tooLong, "Error while reindexing the Filespace.", false,
         false, CacheResetPolicy::Keep, true},
        // Stale metadata is synchronised; the key holds for every start until the user clears it.
        {"syncStaleMetadata", Left::StaleMetadata, "c", "", false, true, CacheResetPolicy::Keep,
         false},
        {"syncStaleMetadata", Left::Nothing, "d", "", false, true, CacheResetPolicy::Keep, false},
        // A sync does not answer a corruption: the recorded error stands.
        {"syncStaleMetadata", Left::Corruption, "e",
         "Detected an inconsistent local file index caused by a system failure or a forceful "
         "shutdown. To restore Filespace access, the local file index, data cache and pinned "
         "data will be reset.",
         false, true, CacheResetPolicy::Keep, true},
        {"resetCacheLocation", Left::Nothing, "f", "", false, false,
         CacheResetPolicy::ResetLocation, false},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(std::string(row.key) + " in " + row.folderName.substr(0, 8));
        // Each row has a folder of its own, so a marker kept by one row cannot influence the next.
        const std::filesystem::path folder = scratch.Path() / row.folderName;
        std::filesystem::create_directories(folder);
        const Poco::Path state = Poco::Path::forDirectory(folder.string());
        if (row.left == Left::Corruption)
        {
            FilespaceStartupCorruption record("bad page");
            FilespaceStartupGuard::WriteMarker(0, state, record, KeyStackVersion::V3);
        }
        else if (row.left == Left::StaleMetadata)
        {
            FilespaceStartupStaleMetadata record("too old");
            FilespaceStartupGuard::WriteMarker(0, state, record, KeyStackVersion::V3);
        }
        Poco::AutoPtr<Poco::Util::LayeredConfiguration> configuration(
            new Poco::Util::LayeredConfiguration);
        Poco::AutoPtr<Poco::Util::MapConfiguration> values(new Poco::Util::MapConfiguration);
        values->setBool(row.key, true);
        configuration->add(values, 0, true);
        // Both assignments must come before MakeClient, which copies the parameters. The
        // configuration is passed as a bare pointer and lives only until the end of this row.
        clientParams.processConfig = configuration.get();
        clientParams.clientDirs.SetBase(state);
        const std::size_t statusBefore = Status().size();

        // The warning is counted per row, so what earlier rows logged has to go first.
        actorLog.Clear();
        auto client = MakeClient();
        if (row.error.empty())
        {
            client->SetupMetadataEnv(credentials, FilespaceVersion::V10, "encrypted");
            EXPECT_TRUE(FileSystemClientProbe::MetadataReady(*client));
            // Counted instead of searched for, so that a local metadata deletion sent twice would
            // be noticed as well.
            EXPECT_EQ(
                std::count(client->steps.begin(), client->steps.end(), Step::DeleteLocalMetadata),
                row.deletesLocalMetadata ? 1 : 0);
            EXPECT_EQ(client->ReadCacheSetup().resetPolicy, row.cache);
        }
        else
        {
            EXPECT_EQ(ThrownMessage<std::exception>([&] {
                          client->SetupMetadataEnv(credentials, FilespaceVersion::V10, "encrypted");
                      }),
                      row.error);
            // A refused start ends within the first step: no further step, no status line, no
            // actor.
            EXPECT_EQ(client->steps, std::vector<Step>{Step::StartupRequest});
            EXPECT_EQ(Status().size(), statusBefore);
            EXPECT_FALSE(AnyEnvironmentActor());
        }
        // A one-time request is expected to have been removed from the configuration by the
        // set-up, while "syncStaleMetadata" stays in it.
        EXPECT_EQ(configuration->has(row.key), row.keyKept);
        EXPECT_EQ(FilespaceStartupGuard::MarkerExists(state), row.markerKept);
        EXPECT_EQ(actorLog.Count(LogLevel::Warning,
                                 "The Filespace has a consistent local file "
                                 "index, but flag for reindex passed. Ignoring."),
                  row.left == Left::Nothing && std::string(row.key) == "resetLocalFs" ? 1U : 0U);
        // The client goes before the configuration it was given, and the pointer in the shared
        // parameters is cleared so that the next row does not start with one to a destroyed
        // object.
        client.reset();
        clientParams.processConfig = nullptr;
    }
}

// With a discoverer in the system the set-up ends by giving it the hub's version source; the
// order table above, without one, never takes that step.
TEST_F(FileSystemClientSetupTest, ADiscovererGetsTheVersionSourceLast)
{
    // Registered under the fixed name before the set-up begins, because its presence is what adds
    // the extra step.
    system.CreateActorOf(system.GetDefaultDispatcher(), FileSystemClient::ServerInfoDiscovererName,
                         [] { return std::make_unique<VersionSourceDiscoverer>(); });
    auto client = MakeClient();
    client->SetupMetadataEnv(credentials, FilespaceVersion::V10, "encrypted");
    // Guards the subtraction below: size() is unsigned, and with fewer than two steps the index
    // would wrap round to a huge number.
    ASSERT_GE(client->steps.size(), 2U);
    EXPECT_EQ(client->steps.back(), Step::ServerVersionProvider);
    EXPECT_EQ(client->steps.at(client->steps.size() - 2), Step::RequestBuilders);
}

} // namespace
