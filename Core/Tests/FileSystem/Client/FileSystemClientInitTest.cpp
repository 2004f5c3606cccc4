// A new filespace created through the client against the stand-in hub, and the client's
// parameter map, credential and description calls.

#include "Actors/CallableActor.h"
#include "Actors/ExternalQuery.h"
#include "Common/LogCapture.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/ThrownMessage.h"
#include "ConfigManager/Client/ClientConfigManagerBase.h"
#include "Crypto/RSACryptoHelper.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Client/FileSystemClientFixture.h"
#include "FileSystem/Client/FileSystemClientTestAccess.h"
#include "FileSystem/Client/FileSystemClientWiringWorld.h"
#include "FileSystem/Common/FileSystemInitHelper.h"
#include "FileSystem/Common/InitManagerHubFixture.h"
#include "MetaStore/Common/BasicSettings.h"
#include "ObjectStore/Common/ObjectStoreConfig.h"
#include "Service/ServiceBase/UserTokens.h"
#include "Support/FileSystem/FileSystemClientHubWorld.h"
#include "Support/Hub/SeedFilespace.h"
#include "Support/ObjectStore/Peers/AzuritePeer.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"
#include "Support/ObjectStore/StandInObjectStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileSystemClientInitTestLocal {
namespace {

using FileSystemClientTesting::FileSystemClientHubWorld;
using FileSystemClientTesting::HubRoad;
using Access = FileSystemClientTestAccess;
// Called below as a plain function taking the records, a section and a name. It yields the stored
// tuple as text, such as one starting with ((1), and an empty string where the hub has no such
// record.
constexpr auto Setting = &FileSystemClientHubWorld::HubSetting;

constexpr const char* RootPassword = InitManagerHubWorld::RootPassword;

// A client that fails where a test asks: at one step of the metadata set-up, or at the first
// stop of its store's services.
class InjectingClient : public FileSystemClient
{
public:
    using FileSystemClient::FileSystemClient;
    using FileSystemClient::SetupStep;

    // An empty optional equals no step, so a client on which a test sets nothing runs its whole
    // set-up.
    std::optional<SetupStep> failAt;
    // Read at the moment the services' host is made, so it must be set before the set-up that
    // makes it.
    bool failFirstServicesStop = false;

protected:
    // The check comes before the work, so the chosen step does nothing at all, while the steps
    // before it have really run and are what the clean-up has to undo.
    void RunSetupStep(SetupStep step, const std::function<void()>& work) override
    {
        if (failAt == step)
        {
            THROW_EXCEPTION(IoException("Injected set-up failure"));
        }
        work();
    }

    // Swaps the host for one whose first stop throws. That path bypasses the base method, so the
    // services are created here before the host is handed over.
    std::unique_ptr<MetadataServicesHost>
    MakeMetadataServicesHost(const MetadataServicesParams& hostParams) override
    {
        if (!failFirstServicesStop)
        {
            return FileSystemClient::MakeMetadataServicesHost(hostParams);
        }
        auto host = std::make_unique<FailingStopHost>(hostParams);
        host->CreateServices();
        return host;
    }

private:
    // Throws from the first StopServices and passes later calls on to the real one. A clean-up
    // that tries again, or goes on after the error, can therefore still end the services.
    class FailingStopHost : public MetadataServicesHost
    {
    public:
        using MetadataServicesHost::MetadataServicesHost;

        void StopServices() override
        {
            if (!failed)
            {
                // Set before the throw, because nothing after it runs. Without this order every
                // stop would fail and the services would keep running.
                failed = true;
                THROW_EXCEPTION(IoException("Injected stop failure"));
            }
            MetadataServicesHost::StopServices();
        }

    private:
        // Counted per host: a host made by a later set-up of the same client fails its own first
        // stop again.
        bool failed = false;
    };
};

// An empty version 6 hub with open sessions, where the hub side has stored its public key, as
// it does before a new filespace's first client initialises it; the hub keeps its store and the
// private half of its key in the scratch folder for a later hub (StartAgainAsRoot).
class InitWorld : public InitManagerHubWorld
{
public:
    InitWorld()
        : InitManagerHubWorld(HubRoad::Direct)
    {
        StartEmptyHub(FilespaceVersion::V6, scratch.Path() / "hub");
    }

    // Plays the hub side's part before the first initialisation: it makes an RSA key pair, keeps
    // the private half in a file and publishes the public half as the serverRSAPublic setting.
    // Without this call an initialisation ends with "Server public key not found!", which one row
    // of the failure test relies on.
    void StoreHubKey()
    {
        // Both scopes last until the function returns. The settings client is declared after them
        // and so is destroyed first, which means that its writes, its synchronisation and its own
        // teardown all run under version 6 and key stack 2.
        const ScopedFilespaceVersion version(FilespaceVersion::V6);
        const ScopedKeyStackVersion keyStack(KeyStackVersion::V2);
        const auto [publicKey, privateKey] = RSACryptoHelper(FilespaceVersion::V6).ExportKeys();
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before anything else runs. Binary mode keeps the key's bytes unchanged.
        std::ofstream(HubKeyFile(), std::ios::binary) << privateKey;
        // A folder of its own, apart from "hub", where the hub keeps its store.
        std::filesystem::create_directories(scratch.Path() / "hub-side");
        HubTest::HubSettingsClient hubSide(*hub, HubTest::SeedWriterNode, keys, publicKey,
                                           scratch.Path() / "hub-side");
        FileSystemInitHelper::WriteInitSettings(
            hubSide.ConfigManager(), {{"serverRSAPublic", publicKey}}, FilespaceVersion::V6, {});
        // Writing the setting is not enough: the client under test learns of the key through the
        // hub, so it has to be sent there before this function returns.
        hubSide.Synchronize();
    }

    // Later calls of world.Client() hand out this same object, which is how the switches set here
    // reach the initialisation. The reference cast throws std::bad_cast if the world's client is
    // of another type, so ask for this one before the plain client is made.
    InjectingClient& Injecting()
    {
        return dynamic_cast<InjectingClient&>(Client([](FileSystemClientParams params) {
            return std::make_unique<InjectingClient>(std::move(params));
        }));
    }

    // Reads the hub under the same key stack version that StoreHubKey writes with. The map is a
    // snapshot, so two of them can be compared to show that a refused call wrote nothing.
    std::map<std::string, std::string> Records()
    {
        const ScopedKeyStackVersion keyStack(KeyStackVersion::V2);
        return HubRecords();
    }

    // What an initialisation must leave behind: no actor of the environment, no user session
    // nor logged-in user, no metadata services.
    void ExpectNothingLeft()
    {
        // These are EXPECT checks, so one leftover does not hide the next. They dereference the
        // world's client, which must have been made by then.
        EXPECT_EQ(LeftRunning(), std::vector<std::string>{});
        EXPECT_FALSE(Access::UserSession(*client));
        EXPECT_EQ(client->GetLoggedInUser(), nullptr);
        EXPECT_EQ(Access::Host(*client), nullptr);
        EXPECT_FALSE(FileSystemClientProbe::MetadataReady(*client));
    }
};

// The smallest complete set for a version 6 filespace, and the base that StoreParams and the
// failure rows alter. Numbers are given as text, because the initialisation parses them itself:
// "6" is accepted where "six" is refused.
FileSystemInitParams RamParams()
{
    return {{"objectStore", "ram"},    {"password", RootPassword}, {"encryptionMode", "encrypted"},
            {"filespaceVersion", "6"}, {"bucketName", "bucket"},   {"blockSize", "1024"}};
}

// The store type's parameters: an S3 bucket is made first, an Azure container by the
// initialisation.
FileSystemInitParams StoreParams(const std::string& storeType)
{
    // For "ram" just the store type, protocol and prefix are set on top of the base, and the
    // bucket name stays "bucket". The other two types replace the bucket name and add an endpoint
    // and credentials.
    FileSystemInitParams params = RamParams();
    params["objectStore"] = storeType;
    params["protocol"] = "http";
    params["objectPrefix"] = "initialised";
    if (storeType == "s3")
    {
        S3rverPeer& s3 = S3rverPeer::Shared();
        // The peer is shared between tests, so each call takes a fresh bucket name to keep one
        // test's objects out of another's.
        params["bucketName"] = S3rverPeer::FreshBucketName("clientinit");
        params["endpoint"] = s3.Endpoint();
        params["accessKeyId"] = S3rverPeer::accessKeyId;
        params["secretKey"] = S3rverPeer::secretKey;
        Boto3(s3.Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey)
            .CreateBucket(params["bucketName"]);
    }
    else if (storeType == "azure")
    {
        AzuritePeer& azurite = AzuritePeer::Shared();
        params["bucketName"] = AzuritePeer::FreshContainerName("clientinit");
        params["endpoint"] = azurite.EndpointSuffix();
        // The Azure account's name and key travel under the same two parameter names as the S3 key
        // pair.
        params["accessKeyId"] = AzuritePeer::accountName;
        params["secretKey"] = AzuritePeer::accountKey;
    }
    return params;
}

class FileSystemClientInitStoreTest : public testing::TestWithParam<std::string>
{};

TEST_P(FileSystemClientInitStoreTest, StoresTheInitialSettingsAndLeavesNothingRunning)
{
    InitWorld world;
    world.StoreHubKey();
    const FileSystemInitParams params = StoreParams(GetParam());
    LogCapture capture("FileSystemClient");
    world.Client().InitializeFileSystem(params);

    // What the initialisation wrote reached the hub with its synchronisation.
    const std::map<std::string, std::string> records = world.Records();
    // A record is a tuple whose first element is the value, hence the prefix match: for "s3" the
    // text must begin with (("s3"), and whatever follows is ignored.
    EXPECT_TRUE(Setting(records, "FilespaceConfig", "objectStore")
                    .starts_with("((\"" + GetParam() + "\"),"));
    // The scheme and the special-character switch are stored encrypted for the filespace's
    // users: their values are read back after a login (below).
    for (const char* name : {"DefaultMountPointScheme", "ForbidSpecialCharacters"})
    {
        EXPECT_FALSE(Setting(records, "FileSystem", name).empty()) << name;
    }
    // A number stands in the tuple without quotes, so a value stored as the text "1" would not
    // match.
    EXPECT_TRUE(Setting(records, "FileSystem", "MultiLoginEnabled").starts_with("((1),"));
    EXPECT_TRUE(
        Setting(records, "SnapshotScheduler", "DefaultSchedulesState").starts_with("((2),"));
    // Failures of the synchronisation and of the clean-up are logged and not thrown. A call that
    // returns normally therefore proves neither, and the log has to be checked for both.
    EXPECT_FALSE(capture.Contains(LogLevel::Error, "Failed to"));
    EXPECT_FALSE(capture.Contains(LogLevel::Warning, "Failed to synchronize"));
    world.ExpectNothingLeft();
    // The mechanism chosen without any debug condition; the legacy condition's test below gets
    // "DEFAULT" instead.
    EXPECT_EQ(world.Client().GetLoginMode(), "SCRAM");
}

INSTANTIATE_TEST_SUITE_P(StoreTypes, FileSystemClientInitStoreTest,
                         testing::Values("ram", "s3", "azure"));

// Root's next start reads the initial settings back through its keys.
TEST(FileSystemClientInitTest, TheNextLoginReadsTheInitialSettings)
{
    InitWorld world;
    world.StoreHubKey();
    world.Client().InitializeFileSystem(RamParams());
    world.StartAgainAsRoot();
    world.LogInAsRoot();
    // Stored gives the bare value as the logged-in root reads it, not the tuple text of the hub's
    // records: "1" and "2" here are the ((1), and ((2), of the test above.
    EXPECT_EQ(world.Stored("FileSystem", "DefaultMountPointScheme"), "SystemPath");
    EXPECT_EQ(world.Stored("FileSystem", "MultiLoginEnabled"), "1");
    EXPECT_EQ(world.Stored("FileSystem", "ForbidSpecialCharacters"), "1");
    EXPECT_EQ(world.Stored("SnapshotScheduler", "DefaultSchedulesState"), "2");
    EXPECT_EQ(world.TearDownClient(), std::vector<std::string>{});
}

TEST(FileSystemClientInitTest, ASecondInitialisationIsRefusedAndLeavesNothing)
{
    InitWorld world;
    world.StoreHubKey();
    world.Client().InitializeFileSystem(RamParams());
    // Taken after the first initialisation, so the comparison at the end covers the second attempt
    // alone.
    const std::map<std::string, std::string> before = world.Records();

    EXPECT_EQ(ThrownMessage<InvalidStateException>(
                  [&] { world.Client().InitializeFileSystem(RamParams()); }),
              "The filespace is already initialized!");
    world.ExpectNothingLeft();
    EXPECT_EQ(world.Records(), before);
}

TEST(FileSystemClientInitTest, AStartedClientIsRefusedBeforeAnythingIsMade)
{
    InitWorld world;
    world.StoreHubKey();
    const std::map<std::string, std::string> before = world.Records();
    FileSystemClient& client = world.Client();
    // Just the flag is forced; no filespace was started. That is enough to show that the refusal
    // comes first, with no actor made and no record written.
    FileSystemClientProbe::Started(client) = true;

    EXPECT_EQ(
        ThrownMessage<InvalidStateException>([&] { client.InitializeFileSystem(RamParams()); }),
        "A started filespace cannot be initialized!");
    EXPECT_EQ(world.LeftRunning(), std::vector<std::string>{});
    EXPECT_FALSE(FileSystemClientProbe::MetadataReady(client));
    EXPECT_EQ(world.Records(), before);
    // Must be put back before the world goes: the destructor of a client marked as started runs a
    // stop, and here there is nothing to stop.
    FileSystemClientProbe::Started(client) = false;
}

TEST(FileSystemClientInitTest, TheLegacyAuthenticationConditionSelectsTheDefaultMechanism)
{
    DebugPointManager::Enable();
    // The condition belongs to the process-wide instance and outlives this test. It is reset by
    // the clean-up below, or later initialisations in the same process would choose the legacy
    // mechanism too.
    DebugPointManager::Instance().SetCondition("InitializeLegacyAuthentication");
    InitWorld world;
    world.StoreHubKey();
    ExecuteWithAwaitingCleanup(
        [&] { world.Client().InitializeFileSystem(RamParams()); },
        [] { DebugPointManager::Instance().ResetCondition("InitializeLegacyAuthentication"); });
    EXPECT_EQ(world.Client().GetLoginMode(), "DEFAULT");
    world.ExpectNothingLeft();
}

TEST(FileSystemClientInitTest, AFailingSynchronisationIsOnlyAWarning)
{
    InitWorld world;
    world.StoreHubKey();
    // Added after StoreHubKey, so that the rule meets the initialisation's own traffic and not the
    // hub side's write of the key.
    world.hub->Faults().Add("fail KeyStoreService.ApplyData 1 Refused for the test");
    LogCapture capture("FileSystemClient");
    world.Client().InitializeFileSystem(RamParams());

    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "Failed to synchronize the filespace initialization! Reason: "));
    // Nothing reached the hub, but the local store kept it for the next start.
    EXPECT_EQ(Setting(world.Records(), "FilespaceConfig", "objectStore"), "");
    world.ExpectNothingLeft();
}

// Each row fails the initialisation at another step; whichever it is, the caller gets that step's
// error and nothing of the initialisation is left.
struct FailureRow
{
    const char* name;
    // Runs before the initialisation and may change both the world and the parameters. A row that
    // needs the hub's key stores it here itself, which lets other rows leave it out.
    std::function<void(InitWorld&, FileSystemInitParams&)> arrange;
    // The error the caller gets; "" for an initialisation that succeeds.
    const char* error;
    // A line the client logs at error level.
    const char* logged = nullptr;
};

TEST(FileSystemClientInitTest, AFailureAtAnyStepLeavesNoSessionUserOrEnvironment)
{
    const FailureRow rows[] = {
        {"set-up",
         [](InitWorld& world, FileSystemInitParams&) {
             // No hub key is stored in this row. That the caller still gets the injected error,
             // and not the one about the key, shows that the set-up fails before the key is looked
             // for.
             world.Injecting().failAt = InjectingClient::SetupStep::ConfigManager;
         },
         "Injected set-up failure"},
        {"unreadable version",
         [](InitWorld& world, FileSystemInitParams& params) {
             // With the key in place, the version text is the one thing left that can fail.
             world.StoreHubKey();
             params["filespaceVersion"] = "six";
         },
         "Invalid argument \"filespaceVersion\"!"},
        {"no hub key", [](InitWorld&, FileSystemInitParams&) {}, "Server public key not found!"},
        {"manager",
         [](InitWorld& world, FileSystemInitParams& params) {
             world.StoreHubKey();
             params["objectStore"] = "tape";
         },
         "Cannot find initializer for object store tape"},
        // A clean-up that fails is logged; the first error is the one the caller gets.
        {"failing clean-up",
         [](InitWorld& world, FileSystemInitParams& params) {
             world.StoreHubKey();
             // Two failures in one run: the unknown store type fails the initialisation, then the
             // first stop of the services fails the clean-up. The second must not replace the
             // first.
             world.Injecting().failFirstServicesStop = true;
             params["objectStore"] = "tape";
         },
         "Cannot find initializer for object store tape",
         "Failed to tear the metadata environment down after the filespace initialization! "
         "Reason: Injected stop failure"},
        {"failing clean-up after success",
         [](InitWorld& world, FileSystemInitParams&) {
             // Nothing but the clean-up fails here, so the call returns normally and the log line
             // is the sole sign of it.
             world.StoreHubKey();
             world.Injecting().failFirstServicesStop = true;
         },
         "",
         "Failed to tear the metadata environment down after the filespace initialization! "
         "Reason: Injected stop failure"},
    };
    for (const FailureRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        // A fresh hub, scratch folder and client for each row, since an initialised hub would
        // refuse the next row with another error.
        InitWorld world;
        FileSystemInitParams params = RamParams();
        row.arrange(world, params);
        LogCapture capture("FileSystemClient");
        std::string error;
        try
        {
            world.Client().InitializeFileSystem(params);
        }
        catch (const std::exception&)
        {
            // The exception is turned into text inside the handler, where std::current_exception()
            // still refers to it. If nothing was thrown, the string stays empty and matches the ""
            // of a row that succeeds.
            error = ExceptionToString(std::current_exception(), "", ExceptionDetails::Brief);
        }
        EXPECT_EQ(error, row.error);
        if (row.logged != nullptr)
        {
            EXPECT_TRUE(capture.Contains(LogLevel::Error, row.logged));
        }
        // Holds for the rows with a failing stop as well: an error in one clean-up step must not
        // keep the others from running.
        world.ExpectNothingLeft();
    }
}

// The description of a filespace set up after its initialisation: the manager's record, its
// endpoint the scheduler's once there is one.
TEST(FileSystemClientInitTest, TheDescriptionTakesTheSchedulersEndpoint)
{
    InitWorld world;
    world.StoreHubKey();
    FileSystemClient& client = world.Client();
    // The same client object is set up right after its initialisation, which works because the
    // initialisation tears its own environment down.
    client.InitializeFileSystem(RamParams());
    Auth::UserCredentials root;
    root.key.name = "root";
    // The password the initialisation was given in RamParams, so this login matches the root user
    // it created.
    root.secret = SecureString(RootPassword);
    client.SetupMetadataEnv(root, FilespaceVersion::V6, "encrypted");

    // The node drew its index from the hub's counter at the set-up.
    const NodeInfo node = client.GetNodeIdentity();
    EXPECT_NE(node.nodeIndex, NodeId::MaxValue());
    EXPECT_EQ(node.nodeIndex, Access::NodeOf(client)->GetIdentity().nodeIndex);

    FilespaceClientInfo info = client.GetFilespaceInfo();
    EXPECT_EQ(info.filespaceId, world.keys.filespaceId);
    EXPECT_TRUE(info.initInfo.initialized);
    EXPECT_EQ(info.initInfo.filespaceVersion, FilespaceVersion::V6);
    // RamParams names no endpoint, so the manager's record has none until the scheduler supplies
    // one.
    EXPECT_EQ(info.initInfo.endpoint, "");
    // Kept to show later that the scheduler changes the endpoint and leaves the store type as the
    // manager reported it.
    const std::string objectStore = info.initInfo.objectStore;
    EXPECT_FALSE(info.loginEnvironment.empty());

    StandInObjectStore scheduler(world.system, nullptr, "TestScheduler");
    // Waits for the reconfiguration to finish before the actor enters the client's layers, so the
    // next description cannot see a scheduler that has no endpoint yet.
    ExternalQuery<>::AwaitCall(
        0, scheduler.GetActor(), &ObjectStoreConfig::Reconfigure,
        ConnectionParams{{"bucketName", "bucket"}, {"endpoint", "objects.example:9000"}});
    FileSystemClientWiringPeer::Layers(client).Set(BlockStoreLayer::ObjectScheduler,
                                                   scheduler.GetActor());
    info = client.GetFilespaceInfo();
    EXPECT_EQ(info.initInfo.endpoint, "objects.example:9000");
    EXPECT_EQ(info.initInfo.objectStore, objectStore);

    // Emptied before the teardown, so that the client no longer refers to the test's own actor.
    // The scheduler is a local declared after the world and is destroyed before it.
    FileSystemClientWiringPeer::Layers(client).Set(BlockStoreLayer::ObjectScheduler, ActorRef());
    client.TearDownMetadataEnv();
    // Without the manager the description has the client's own fields only.
    info = client.GetFilespaceInfo();
    EXPECT_EQ(info.filespaceId, world.keys.filespaceId);
    EXPECT_FALSE(info.initInfo.initialized);
    EXPECT_EQ(info.loginEnvironment, "");
}

// The calls that need no hub, on a client that is not set up (or is made to look started).
class FileSystemClientCallsTest : public FileSystemClientTesting::FileSystemClientFixture
{
protected:
    // Each call replaces the previous client, so a reference from an earlier call is dangling
    // afterwards. The version and the started flag are written straight into the members, because
    // no set-up runs that would settle them.
    FileSystemClient& Client(FilespaceVersion version, bool started, bool withProxy = true)
    {
        if (withProxy)
        {
            settings.Set("proxy", std::string("http://proxy.example:3128"));
        }
        // The proxy stays in the settings from one call to the next. Passing no provider at all is
        // what hides it from a client made without one.
        clientParams.settings = withProxy ? &settings : nullptr;
        client = std::make_unique<FileSystemClient>(clientParams);
        Access::Properties(*client).version = version;
        FileSystemClientProbe::Started(*client) = started;
        return *client;
    }

    void TearDown() override
    {
        if (client)
        {
            // Clears the forced flag so that the destructor does not try to stop a filespace that
            // never ran. The client may already be gone, as in the last test, which destroys it
            // itself.
            FileSystemClientProbe::Started(*client) = false;
        }
    }

    // Declared before the client and so destroyed after it, because the client is given a pointer
    // to these settings.
    BasicSettings settings;
    std::unique_ptr<FileSystemClient> client;
};

TEST_F(FileSystemClientCallsTest, TheChangeMapTakesTheCredentialAndTheStoreParameters)
{
    struct Row
    {
        const char* name;
        FilespaceVersion version;
        bool withProxy;
        FileSystemInitParams given;
        FileSystemInitParams expected;
    };
    // The rows show three rules. The credential is the password below version 7 and the token from
    // 7 on, where a given password is dropped. Unknown names such as "label" are dropped too. The
    // settings' proxy joins in when just keys are given: in the first row four entries go in,
    // "label" falls out, the proxy comes in, and four remain. With an endpoint and bucket given no
    // proxy is added, and an empty "virtualAddressing" is passed on as it is.
    const Row rows[] = {
        {"keys only, below 7",
         FilespaceVersion::V6,
         true,
         {{"password", "p"}, {"accessKeyId", "id"}, {"secretKey", "s"}, {"label", "x"}},
         {{"password", "p"},
          {"accessKeyId", "id"},
          {"secretKey", "s"},
          {"proxy", "http://proxy.example:3128"}}},
        {"keys only, from 7",
         FilespaceVersion::V10,
         true,
         {{"workspaceAccessToken", "t"}, {"password", "p"}, {"secretKey", "s"}},
         {{"workspaceAccessToken", "t"},
          {"secretKey", "s"},
          {"proxy", "http://proxy.example:3128"}}},
        {"keys only, no settings provider",
         FilespaceVersion::V10,
         false,
         {{"workspaceAccessToken", "t"}, {"accessKeyId", "id"}, {"secretKey", "s"}},
         {{"workspaceAccessToken", "t"}, {"accessKeyId", "id"}, {"secretKey", "s"}}},
        {"other store parameters",
         FilespaceVersion::V6,
         true,
         {{"password", "p"},
          {"endpoint", "e:1"},
          {"bucketName", "b"},
          {"accessKeyId", "id"},
          {"virtualAddressing", ""},
          {"label", "x"}},
         {{"password", "p"},
          {"endpoint", "e:1"},
          {"bucketName", "b"},
          {"accessKeyId", "id"},
          {"virtualAddressing", ""}}},
        // A proxy given is a store parameter: the settings' proxy does not replace it.
        {"a proxy given",
         FilespaceVersion::V6,
         true,
         {{"password", "p"}, {"proxy", "DIRECT"}, {"secretKey", "s"}},
         {{"password", "p"}, {"proxy", "DIRECT"}, {"secretKey", "s"}}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Client(row.version, false, row.withProxy).MakeObjectStoreParams(row.given),
                  row.expected);
    }
    // Each version gets the other one's credential: a token for 6, a password for 10. Neither is
    // accepted in place of its own.
    for (const auto& [version, given] :
         {std::pair{FilespaceVersion::V6, FileSystemInitParams{{"workspaceAccessToken", "t"}}},
          std::pair{FilespaceVersion::V10, FileSystemInitParams{{"password", "p"}}}})
    {
        // The error comes from a plain map lookup, so the expected text, double space included, is
        // the standard library's wording and depends on which library is used.
        EXPECT_EQ(ThrownMessage<std::out_of_range>(
                      [&] { Client(version, false).MakeObjectStoreParams(given); }),
                  "map::at:  key not found")
            << version.ToString();
    }
}

TEST_F(FileSystemClientCallsTest, ChangesAndCredentialsNeedAStartedFilespace)
{
    FileSystemClient& client = Client(FilespaceVersion::V6, false);
    // The arguments are complete and well formed, including the password that version 6 takes as
    // its credential, so the state of the filespace is the reason each call is refused.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"ChangeObjectStoreParams",
         [&] {
             client.ChangeObjectStoreParams({{"password", "p"}, {"secretKey", "s"}});
         }},
        {"ChangePassword",
         [&] { client.ChangePassword(SecureString("old"), SecureString("New-pa55word!")); }},
        {"UpdateSsoTokens",
         [&] {
             client.UpdateSsoTokens(UserTokens{SecureString("id"), SecureString("a")});
         }},
    };
    for (const auto& [name, call] : calls)
    {
        EXPECT_EQ(ThrownMessage<InvalidStateException>(call), "The filespace is not started!")
            << name;
    }
    // This query answers false on a client that is not started, where the calls above throw.
    EXPECT_FALSE(client.IsPasswordChangeRequired());
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { client.GetNodeIdentity(); }),
              "The node identity is not set up.");
}

TEST_F(FileSystemClientCallsTest, PasswordCallsOfAStartedFilespaceByVersion)
{
    // From version 7 on the web service keeps the passwords.
    FileSystemClient& ten = Client(FilespaceVersion::V10, true);
    EXPECT_FALSE(ten.IsPasswordChangeRequired());
    EXPECT_EQ(ThrownMessage<NotImplementedException>(
                  [&] { ten.ChangePassword(SecureString("old"), SecureString("New-pa55word!")); }),
              "This operation is not implemented.");

    // Making this client destroys the version 10 one, so "ten" must not be used from here on.
    FileSystemClient& six = Client(FilespaceVersion::V6, true);
    // The blank password is reported although this client has no user session, so the check must
    // come before any use of one.
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                  [&] { six.ChangePassword(SecureString("old"), SecureString()); }),
              "The new password cannot be blank!");
}

TEST_F(FileSystemClientCallsTest, HalfATokenPairLogsNobodyIn)
{
    // No hub session: a login attempt would fail.
    FileSystemClient& client = Client(FilespaceVersion::V10, true);
    // Either half alone makes the call return quietly. The full pair below goes on to a login and
    // fails for want of a session, which proves that these two calls attempted none.
    EXPECT_NO_THROW(client.UpdateSsoTokens(UserTokens{SecureString("id"), SecureString()}));
    EXPECT_NO_THROW(client.UpdateSsoTokens(UserTokens{SecureString(), SecureString("access")}));
    EXPECT_ANY_THROW(
        client.UpdateSsoTokens(UserTokens{SecureString("id"), SecureString("access")}));
}

// A configuration manager whose release of the session's keys fails as an internal error does.
class InternalErrorConfigManager : public CallableActor<ClientConfigManagerBase>
{
public:
    // The empty overrides let the client's other calls pass, so that the release of the keys is
    // the one that fails.
    void InitializeCommonConfigKey() override {}
    void SetCryptoConfig(ActorRef, std::shared_ptr<UserCryptoConfig>,
                         std::shared_ptr<ServerCryptoConfig>) override
    {}
    void ResetCryptoConfig() override
    {
        THROW_EXCEPTION(InternalErrorException("Injected internal error"));
    }
};

TEST_F(FileSystemClientCallsTest, ADestructorWhoseStopFailsInternallyLogsBothLines)
{
    LogCapture clientLog("FileSystemClient");
    // Started waits until the actor is running, because the client's stop leaves alone an actor
    // that is not, and the injected error would then not be raised.
    const ActorRef manager =
        Started(system.CreateActorOf(system.GetDefaultDispatcher(), "ClientConfigManager", [] {
            return std::make_unique<InternalErrorConfigManager>();
        }));
    {
        FileSystemClient& started = Client(FilespaceVersion::V6, true);
        FileSystemClientProbe::Ref(started, "ClientConfigManager") = manager;
        // Runs the destructor, and with it the stop, while the flag is still set. The error must
        // end in the log, since an exception leaving a destructor would end the process.
        client.reset();
    }
    // The fixture's capture covers every logger and shows the error under its type's name; the
    // client's own log must then hold both the summary line and the injected message.
    EXPECT_TRUE(actorLog.Contains(LogLevel::Error, "InternalErrorException: "));
    EXPECT_TRUE(clientLog.Contains(LogLevel::Error, "Failed to stop filespace client: *** "));
    EXPECT_TRUE(clientLog.Contains(LogLevel::Error, "Injected internal error"));
}

} // namespace
} // namespace FileSystemClientInitTestLocal
