/*
 * Checks how the Azure initializer refuses bad input, creates its container and stores its
 * settings. The first fixture has no store behind it: each case must fail early, and the tests
 * then look for leftover settings or a leftover temporary store actor. The second fixture runs
 * against azurite, once per road, with the metadata environment and user session started in its
 * constructor and stopped in its destructor. There the initializer is called from the test's
 * thread, while a separate node looks straight into azurite to confirm what was really made. Both
 * read the stored settings back through the configuration manager.
 */
#include "FileSystem/Common/AzureFileSystemInitializer.h"

#include "Actors/ActorSystem.h"
#include "Actors/CallActor.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Client/FileSystemClientTestAccess.h"
#include "FileSystem/Common/AzureFileSystemInitializerSettings.h"
#include "FileSystem/Common/FileSystemInitHelper.h"
#include "FileSystem/Common/FileSystemInitManager.h"
#include "FileSystem/Common/InitSettingsFixture.h"
#include "ObjectStore/Common/BucketNameHelper.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "Support/FileSystem/FileSystemClientHubWorld.h"
#include "Support/ObjectStore/Peers/AzuritePeer.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace AzureFileSystemInitializerTestLocal {
namespace {

// The storage emulator's well-known connection string. It goes in as the whole endpoint, with no
// protocol, account or key beside it.
constexpr const char* EmulatorEndpoint = "UseDevelopmentStorage=true";

// The initializer over a configuration manager that knows the filespace's settings, called from
// an actor where its calls await. No store is reached: every case here is refused first.
class AzureFileSystemInitializerRefusalTest : public InitSettingsFixture
{
protected:
    // Every global setting, as "<full name>=<value>".
    std::vector<std::string> GlobalSettings()
    {
        // Returned as text rather than a count, so that a comparison with an empty list prints the
        // name and value of whatever was left behind.
        std::vector<std::string> names;
        for (const Config::ExtendedSetting& setting : Call(&ConfigManagerBase::GetGlobalConfig))
        {
            names.push_back(setting.GetFullName() + "=" + setting.ValueToString());
        }
        return names;
    }

    // Must stay above the initializer: members are built in declaration order, and the initializer
    // takes this id in its constructor.
    const boost::uuids::uuid filespaceId = boost::uuids::random_generator()();
    AzureFileSystemInitializer initializer{&system, managerRef, filespaceId};
};

// Each row states only the parameters it is about; the loop fills in the rest with acceptable
// values, so that the row's own parameter is what gets refused. The exception's type and its exact
// text are both compared, since several rows share a type.
TEST_F(AzureFileSystemInitializerRefusalTest, BadParametersAreRefusedBeforeAnythingIsMade)
{
    enum class Kind
    {
        InvalidArgument,
        InternalError,
    };
    struct Row
    {
        const char* name;
        // Holds only what departs from the common set added in the loop, so an empty map stands
        // for the common set itself.
        FileSystemInitParams params;
        Kind kind;
        const char* message;
    };
    // These two strings must outlive the table, because its rows keep bare pointers from c_str().
    const std::string missingEndpoint = "Missing endpoint parameter for Azure initialization";
    // The limit falls between 262143, which passes, and 262144, which is 256 MiB counted in KiB.
    // Below zero, -1 still passes and -2 is refused. 4294967296 is 2^32 and would turn into 0 if
    // cut to 32 bits, so that row shows that the value is not narrowed into an acceptable one.
    const std::string tooLarge = "Block size too large for Azure filespace!";
    // An empty endpoint refuses only once the block size has passed: it tells a passing size
    // from a refused one without reaching a store.
    const Row rows[] = {
        {"version below 3",
         {{"filespaceVersion", "2"}},
         Kind::InvalidArgument,
         "Invalid filespace version 2"},
        {"largest block size",
         {{"blockSize", "262143"}},
         Kind::InternalError,
         missingEndpoint.c_str()},
        {"block size of 256 MiB",
         {{"blockSize", "262144"}},
         Kind::InvalidArgument,
         tooLarge.c_str()},
        {"block size -1", {{"blockSize", "-1"}}, Kind::InternalError, missingEndpoint.c_str()},
        {"block size -2", {{"blockSize", "-2"}}, Kind::InvalidArgument, tooLarge.c_str()},
        {"block size past an int",
         {{"blockSize", "4294967296"}},
         Kind::InvalidArgument,
         tooLarge.c_str()},
        {"block size without a number",
         {{"blockSize", "large"}},
         Kind::InvalidArgument,
         "Invalid block size: large"},
        {"empty endpoint", {}, Kind::InternalError, missingEndpoint.c_str()},
        {"account without protocol",
         {{"endpoint", "core.windows.net"}, {"accessKeyId", "account"}, {"secretKey", "a2V5"}},
         Kind::InternalError,
         "Missing required parameter for Azure initialization"},
        {"account with an empty protocol",
         {{"endpoint", "core.windows.net"}, {"protocol", ""}},
         Kind::InternalError,
         "Missing required parameter for Azure initialization"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        FileSystemInitParams params = row.params;
        // emplace leaves an existing key alone, so the row's own values win: in the first row
        // filespaceVersion stays "2" and the "6" below is dropped. Plain assignment here would
        // wipe out what the row tests.
        params.emplace("objectStore", "azure");
        params.emplace("encryptionMode", "encrypted");
        params.emplace("filespaceVersion", "6");
        params.emplace("password", "Pa55word-of-some-length!");
        // Present but empty, which is not the same as absent: an absent endpoint takes the default
        // suffix and would get past the refusal these rows rely on.
        params.emplace("endpoint", "");
        const auto init = [&] { Run([&] { initializer.Init(ActorRef(), params); }); };
        // The expected type is a template argument, fixed at compile time, so the row's kind has
        // to choose between two calls.
        const std::string message = row.kind == Kind::InvalidArgument
                                        ? ThrownMessage<InvalidArgumentException>(init)
                                        : ThrownMessage<InternalErrorException>(init);
        EXPECT_EQ(message, row.message);
        // Checked for every row, because all rows share one actor system and one configuration: a
        // leftover is then reported under the row that caused it.
        EXPECT_FALSE(system.GetActor("TemporaryObjectStore"));
        EXPECT_EQ(GlobalSettings(), std::vector<std::string>{});
    }
}

// Both calls are made straight from the test body, not through Run as with Init: the expected
// result is a throw, with nothing to wait for.
TEST_F(AzureFileSystemInitializerRefusalTest, CredentialsAloneCannotChange)
{
    const ObjectStoreCredentials credentials{"account", "a2V5"};
    EXPECT_EQ(ThrownMessage<NotImplementedException>(
                  [&] { initializer.ValidateObjectStoreCredentials(credentials); }),
              "This operation is not implemented.");
    EXPECT_EQ(ThrownMessage<NotImplementedException>(
                  [&] { initializer.StoreObjectStoreCredentials(credentials); }),
              "This operation is not implemented.");
    EXPECT_EQ(GlobalSettings(), std::vector<std::string>{});
}

// The manager routes a stored Azure filespace to this initializer: its description and its
// refusal of credentials on their own.
TEST_F(AzureFileSystemInitializerRefusalTest, TheManagerReachesTheAzureInitializer)
{
    // The settings go in before the manager is asked anything, since the stored objectStore value
    // is what leads it to the Azure initializer.
    Run([&] {
        FileSystemInitHelper::WriteInitSettings(
            managerRef, {{"objectStore", "azure"}, {"bucketName", "zt-azure"}},
            FilespaceVersion::V6, {});
    });
    FileSystemInitManager manager(&system, managerRef, filespaceId, FilespaceVersion::V6);
    const FileSystemInitInfo info = Run([&] { return manager.GetInfo(); });
    EXPECT_EQ(info.provider, "Azure");
    EXPECT_EQ(info.bucketName, "zt-azure");
    // The catch sits outside Run, so the refusal is also shown to travel from the actor back to
    // the test.
    EXPECT_EQ(ThrownMessage<NotImplementedException>([&] {
                  Run([&] { manager.StoreObjectStoreCredentials({"account", "a2V5"}); });
              }),
              "This operation is not implemented.");
    // The settings written above hold no accessKeyId, so a value found here could only come from
    // the refused call.
    EXPECT_EQ(Stored("FilespaceConfig", "accessKeyId"), std::nullopt);
}

TEST_F(AzureFileSystemInitializerRefusalTest, TheDefaultSuffixIsThePublicServiceUnlessTuned)
{
    // Asked once before and once after the tuning is set, within one test: a default remembered
    // from the first call would fail the second.
    EXPECT_EQ(Run([&] { return GetDefaultAzureEndpointSuffix(managerRef); }), "core.windows.net");
    Call(&ConfigManagerBase::SetLocalConfig,
         Config::SettingList{Config::Setting("InitializerTuning.AzureEndpointSuffix",
                                             std::string("core.chinacloudapi.cn"))},
         ConfigManagerBase::CallerKind::Internal);
    EXPECT_EQ(Run([&] { return GetDefaultAzureEndpointSuffix(managerRef); }),
              "core.chinacloudapi.cn");
}

// How the tests reach azurite: the storage emulator's development-storage account, or the
// account road with the emulator's published name and key under azurite's endpoint suffix.
enum class AzureRoad
{
    Emulator,
    Account,
};

// The result ends the test's name, as in "OnlyLowerCaseHttpIsPlain/Account". GoogleTest accepts
// only letters, digits and underscores here, and the names must differ within a suite.
std::string AzureRoadName(const testing::TestParamInfo<AzureRoad>& info)
{
    return info.param == AzureRoad::Emulator ? "Emulator" : "Account";
}

// Used both for root's credentials and for the password parameter, so the two agree.
constexpr const char* RootPassword = "Pa55word-of-some-length!";

// A version 6 filespace client on the direct road of the stand-in hub, its metadata environment
// and user session up and its hub key stored, as the initialisation finds them; the initializer
// over its configuration manager, called from the test's thread.
class AzureFileSystemInitializerTest : public testing::TestWithParam<AzureRoad>,
                                       public FileSystemClientTesting::FileSystemClientHubWorld
{
protected:
    // The azurite process is shared between tests, so each takes a container name of its own. The
    // test name passed in includes the road, which makes it differ between the two runs of one
    // test.
    AzureFileSystemInitializerTest()
        : FileSystemClientHubWorld(FileSystemClientTesting::HubRoad::Direct)
        , azurite(AzuritePeer::Shared())
        , node(azurite)
        , container(AzuritePeer::FreshContainerName(
              testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        // Has to come first: the configuration manager and the session actor are fetched from what
        // this call starts, the latter by its name.
        StartVersionSixInitialisation(RootCredentials());
        configManager = FileSystemClientTestAccess::ConfigManager(Client());
        session = system.GetActor("UserSessionActor");
        // The emulator is azurite, at a port of its own.
        AzureStoreOptions options;
        // The development-storage string carries no address, so the emulator road gets azurite's
        // from these options. The account road gets it from the endpoint parameter instead.
        options.emulator.endpoint = azurite.Url();
        initializer = std::make_unique<AzureFileSystemInitializer>(&system, configManager,
                                                                   filespaceId, options);
    }

    ~AzureFileSystemInitializerTest() override
    {
        // The session goes down before the metadata environment. Both calls run in the
        // destructor's body, while the members and the base with its client still exist.
        Client().StopUserSession();
        Client().TearDownMetadataEnv();
    }

    static Auth::UserCredentials RootCredentials()
    {
        Auth::UserCredentials root;
        root.key.name = "root";
        root.key.kind = Auth::UserPrincipalType;
        root.secret = SecureString(RootPassword);
        return root;
    }

    void SetLocal(const std::string& fullName, const std::string& value)
    {
        CallActor(0, configManager, &ConfigManagerBase::SetLocalConfig,
                  Config::SettingList{Config::Setting(fullName, value)},
                  ConfigManagerBase::CallerKind::Internal);
    }

    // What reaches azurite on the test's road.
    FileSystemInitParams StoreParams() const
    {
        if (GetParam() == AzureRoad::Emulator)
        {
            return {{"endpoint", EmulatorEndpoint}};
        }
        return {{"endpoint", azurite.EndpointSuffix()},
                {"protocol", "http"},
                {"accessKeyId", AzuritePeer::accountName},
                {"secretKey", AzuritePeer::accountKey}};
    }

    // Returned by value, so a test may erase or replace entries freely. The keys inserted here do
    // not overlap with those of StoreParams, which insert would otherwise keep.
    FileSystemInitParams InitParams() const
    {
        FileSystemInitParams params = StoreParams();
        params.insert({{"objectStore", "azure"},
                       {"encryptionMode", "encrypted"},
                       {"filespaceVersion", "6"},
                       {"password", RootPassword},
                       {"bucketName", container}});
        return params;
    }

    // The value stored in the global scope, as text; none when nothing is stored.
    std::optional<std::string> Stored(const std::string& section, const std::string& name)
    {
        Config::Setting setting;
        if (!FileSystemInitHelper::TryGetStoredSetting(configManager, section, name, &setting))
        {
            // Tells a setting that was not stored from one stored as empty text.
            return std::nullopt;
        }
        return setting.ValueToString();
    }

    // Tests compare the number before and after a refused change; an equal number means that no
    // reconfiguration was recorded.
    std::uint64_t Sequence() { return FileSystemInitHelper::GetReconfigureSequence(configManager); }

    // Called after successful and failed runs alike: the temporary store has to be gone on both
    // ways out.
    void ExpectNoTemporaryStore() { EXPECT_FALSE(system.GetActor("TemporaryObjectStore")); }

    AzuritePeer& azurite;
    AzureBlobNode node;
    const std::string container;
    const boost::uuids::uuid filespaceId = boost::uuids::random_generator()();
    ActorRef configManager;
    ActorRef session;
    // Held by pointer because it can be built only once the constructor's body has obtained the
    // configuration manager.
    std::unique_ptr<AzureFileSystemInitializer> initializer;
};

TEST_P(AzureFileSystemInitializerTest, InitMakesTheContainerAndStoresWhatAzureUses)
{
    FileSystemInitParams params = InitParams();
    params.insert({{"blockSize", "262143"}, {"region", "westeurope"}, {"storageClass", "hot"}});
    // Set up before Init, so that the lines Init logs are caught.
    LogCapture log("AzureFileSystemInitializer", LogLevel::Info);

    const std::shared_ptr<UserCryptoConfig> root = initializer->Init(session, params);
    EXPECT_TRUE(root);
    ExpectNoTemporaryStore();
    // Made, private, and the probe is gone.
    EXPECT_EQ(node.ContainerPublicAccess(container), "");
    EXPECT_EQ(node.ListBlobs(container), std::vector<std::string>{});

    EXPECT_EQ(Stored("FilespaceConfig", "objectStore"), "azure");
    EXPECT_EQ(Stored("FilespaceConfig", "bucketName"), container);
    // The endpoint is stored exactly as given: on the emulator road that is the whole connection
    // string.
    EXPECT_EQ(Stored("FilespaceConfig", "endpoint"), params.at("endpoint"));
    EXPECT_EQ(Stored("FilespaceConfig", "blockSize"), "262143");
    // Region and storage class were passed above. They are accepted without an error, yet not
    // stored.
    EXPECT_EQ(Stored("FilespaceConfig", "region"), std::nullopt);
    EXPECT_EQ(Stored("FilespaceConfig", "storageClass"), std::nullopt);
    EXPECT_EQ(Stored("FilespaceInit", "filespaceVersion"), "6");

    const FileSystemInitInfo info = initializer->GetInfo();
    EXPECT_EQ(info.provider, "Azure");
    EXPECT_EQ(info.objectStore, "azure");
    EXPECT_TRUE(info.initialized);
    EXPECT_EQ(info.bucketName, container);
    EXPECT_EQ(info.filespaceVersion, FilespaceVersion::V6);

    EXPECT_TRUE(
        log.Contains(LogLevel::Info, "Initializing filespace with Azure blob object store..."));
    const std::vector<LogCapture::Record> records = log.GetRecords();
    if (GetParam() == AzureRoad::Emulator)
    {
        // Counted rather than merely looked for, so a warning repeated within one initialisation
        // fails.
        EXPECT_EQ(std::count_if(records.begin(), records.end(),
                                [](const LogCapture::Record& record) {
                                    return record.level == LogLevel::Warning &&
                                           record.text == "Using emulated Azure blob storage!";
                                }),
                  1);
    }
    else
    {
        EXPECT_TRUE(log.Contains(LogLevel::Info, "Connecting to Azure blob storage via http; "
                                                 "endpoint suffix: " +
                                                     azurite.EndpointSuffix()));
    }
    for (const LogCapture::Record& record : records)
    {
        // The account key must not appear in any captured line, whatever its level.
        EXPECT_EQ(record.text.find(AzuritePeer::accountKey), std::string::npos) << record.text;
    }
}

// The administrator check comes first: with nobody proved an administrator, neither a lone
// secret nor a complete change with a new endpoint gets to the store or the settings.
TEST_P(AzureFileSystemInitializerTest, AChangeWithoutAnAdministratorChangesNothing)
{
    // An existing container is used.
    node.CreateContainer(container);
    initializer->Init(session, InitParams());
    // Taken after the successful Init, so that the comparisons below see only what the refused
    // changes do.
    const std::uint64_t sequence = Sequence();
    const std::optional<std::string> storedEndpoint = Stored("FilespaceConfig", "endpoint");

    FileSystemInitParams loneSecret = StoreParams();
    // Removes something only on the account road; the emulator road's parameters have no account
    // name to begin with. Either way a secret is left without its account.
    loneSecret.erase("accessKeyId");
    loneSecret["secretKey"] = "c2Vjb25k";
    loneSecret["bucketName"] = container;
    loneSecret["password"] = RootPassword;
    FileSystemInitParams newEndpoint = StoreParams();
    // insert adds the account and key on the emulator road and keeps the equal ones already there
    // on the account road, so the change is complete on both.
    newEndpoint.insert({{"accessKeyId", AzuritePeer::accountName},
                        {"secretKey", AzuritePeer::accountKey},
                        {"bucketName", container},
                        {"password", RootPassword}});
    // Assigned, since insert would keep the old endpoint. The reserved "invalid" domain does not
    // resolve, so an attempt to connect first would end in a different error from the one expected
    // below.
    newEndpoint["endpoint"] = "nowhere.invalid";
    for (const FileSystemInitParams& change : {loneSecret, newEndpoint})
    {
        EXPECT_EQ(ThrownMessage<LoggedOutUserException>(
                      [&] { initializer->ChangeParams(change, session, FilespaceVersion::V6); }),
                  "There's no logged in user!");
        ExpectNoTemporaryStore();
        EXPECT_EQ(Sequence(), sequence);
        EXPECT_EQ(Stored("FilespaceConfig", "endpoint"), storedEndpoint);
    }
    EXPECT_EQ(node.ListBlobs(container), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(BothRoads, AzureFileSystemInitializerTest,
                         testing::Values(AzureRoad::Emulator, AzureRoad::Account), AzureRoadName);

using AzureFileSystemInitializerAccountTest = AzureFileSystemInitializerTest;

// Only "http" is plain HTTP: azurite refuses a TLS handshake, so "HTTP" fails where "http" then
// succeeds on the same filespace.
TEST_P(AzureFileSystemInitializerAccountTest, OnlyLowerCaseHttpIsPlain)
{
    FileSystemInitParams params = InitParams();
    params["protocol"] = "HTTP";
    // The failed handshake is reported as a credentials error, so this message does not prove that
    // the account or key was wrong.
    EXPECT_EQ(ThrownMessage<ObjectStoreAuthException>([&] { initializer->Init(session, params); }),
              "Invalid object store credentials or insufficient privileges");
    ExpectNoTemporaryStore();
    EXPECT_EQ(Stored("FilespaceConfig", "objectStore"), std::nullopt);
    // Listing throws when the container does not exist, which shows that the failed attempt made
    // none.
    EXPECT_THROW(node.ListBlobs(container), std::runtime_error);

    // The same initializer and session are used again: a failed Init must leave nothing that
    // blocks a second one.
    params["protocol"] = "http";
    initializer->Init(session, params);
    EXPECT_EQ(Stored("FilespaceConfig", "protocol"), "http");
}

// Without an endpoint the tuned suffix is used; here it is azurite's, so the default is seen to
// reach the store without the public service being contacted. Without a bucket name the
// container is named after the filespace.
TEST_P(AzureFileSystemInitializerAccountTest, AnAbsentEndpointTakesTheTunedSuffix)
{
    // Must be set before Init, which looks up the default while it runs.
    SetLocal("InitializerTuning.AzureEndpointSuffix", azurite.EndpointSuffix());
    FileSystemInitParams params = InitParams();
    // Erased, not emptied: an empty endpoint is refused instead of being replaced by the default.
    params.erase("endpoint");
    params.erase("bucketName");
    params["fileSystemName"] = "azure-init";
    initializer->Init(session, params);
    ExpectNoTemporaryStore();
    // The suffix actually used is written to the settings, although the caller gave none.
    EXPECT_EQ(Stored("FilespaceConfig", "endpoint"), azurite.EndpointSuffix());
    // Computed with the helper rather than written out, because the filespace id is random in each
    // run.
    const std::string named =
        BucketNameHelper::ConstructBucketName("azure-init", boost::uuids::to_string(filespaceId));
    EXPECT_EQ(Stored("FilespaceConfig", "bucketName"), named);
    // An empty list also proves that the container exists under this name, since listing one that
    // does not would throw.
    EXPECT_EQ(node.ListBlobs(named), std::vector<std::string>{});
}

// The account fixture is an alias of the general one. Its own suite name lets these tests run on
// the account road alone, as they change the protocol or the endpoint suffix, which the emulator
// road does not pass.
INSTANTIATE_TEST_SUITE_P(AccountRoad, AzureFileSystemInitializerAccountTest,
                         testing::Values(AzureRoad::Account), AzureRoadName);

} // namespace
} // namespace AzureFileSystemInitializerTestLocal
