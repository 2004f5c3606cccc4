#include "Actors/ExternalQuery.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/ThrownMessage.h"
#include "Common/Utils/Base64.h"
#include "ConfigManager/Client/ServerCryptoConfig.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "FileSystem/Auth/FilespaceMemberData.h"
#include "FileSystem/Auth/UserSession/IdGuard.h"
#include "FileSystem/Auth/UserSession/WebCryptoHelper.h"
#include "FileSystem/Client/FileSystemClientTestAccess.h"
#include "FileSystem/Common/FileSystemInitHelper.h"
#include "FileSystem/Common/FileSystemInitManager.h"
#include "MetaStore/Common/KeySpace.h"
#include "Support/FileSystem/FileSystemClientHubWorld.h"
#include "Support/Hub/SeedFilespace.h"
#include "Support/Hub/TestHubProcess.h"
#include "Support/ObjectStore/Peers/AzuritePeer.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/WebService/StandInWebService.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileSystemClientSeedTestLocal {
namespace {

using FileSystemClientTesting::FileSystemClientHubWorld;
constexpr auto Setting = &FileSystemClientHubWorld::HubSetting;
using FileSystemClientTesting::HubRoad;

// One seed the "seed" command makes, and the road the tests serve it on (and make it on).
struct SeedRow
{
    std::string name;
    FilespaceVersion version;
    std::string storeType;
    HubRoad road;
};

// Where an S3 or Azure seed keeps its objects, and the secret it must not store in plain.
struct SeedBucket
{
    std::string name;
    std::string accessKeyId;
    std::string secretKey;
};

// The command's arguments of the row's store type; an S3 bucket is made first (the S3 store
// cannot make one yet), an Azure container by the seed.
std::vector<std::string> StoreArguments(const SeedRow& row, SeedBucket* bucket)
{
    const std::string road = row.road == HubRoad::Tls ? "tls" : "direct";
    std::vector<std::string> arguments = {
        "--version", row.version.ToString(), "--store-type", row.storeType, "--road", road};
    if (row.storeType == "s3")
    {
        S3rverPeer& s3 = S3rverPeer::Shared();
        bucket->name = S3rverPeer::FreshBucketName("seed");
        bucket->accessKeyId = S3rverPeer::accessKeyId;
        bucket->secretKey = S3rverPeer::secretKey;
        Boto3(s3.Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey).CreateBucket(bucket->name);
        arguments.insert(arguments.end(),
                         {"--endpoint", "http://" + s3.Endpoint(), "--bucket", bucket->name,
                          "--prefix", "seeded", "--access-key", S3rverPeer::accessKeyId,
                          "--secret-key", S3rverPeer::secretKey});
    }
    else if (row.storeType == "azure")
    {
        AzuritePeer& azurite = AzuritePeer::Shared();
        bucket->name = AzuritePeer::FreshContainerName("seed");
        bucket->accessKeyId = AzuritePeer::accountName;
        bucket->secretKey = AzuritePeer::accountKey;
        arguments.insert(arguments.end(),
                         {"--endpoint", "http://" + azurite.EndpointSuffix(), "--bucket",
                          bucket->name, "--prefix", "seeded", "--access-key",
                          AzuritePeer::accountName, "--secret-key", AzuritePeer::accountKey});
    }
    return arguments;
}

// The objects in the seed's bucket, as the peer's own client lists them, without the marker the
// S3 store keeps to tell that a bucket exists (which its own listings leave out too).
std::vector<std::string> ObjectsIn(const SeedRow& row, const SeedBucket& bucket)
{
    if (row.storeType != "s3")
    {
        return AzureBlobNode(AzuritePeer::Shared()).ListBlobs(bucket.name);
    }
    std::vector<std::string> keys =
        Boto3(S3rverPeer::Shared().Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey)
            .ListKeys(bucket.name);
    std::erase(keys, "seeded/.zelto_00000000-0000-0000-0000-000000000000");
    return keys;
}

std::ostream& operator<<(std::ostream& out, const SeedRow& row)
{
    return out << row.name;
}

// Every seed the suite serves, made once by the command. They share one web-service fixture (a
// fresh one is a handful of RSA key pairs, the larger part of a seed's making): each is served
// by a stand-in and a hub of its own.
class SeedFolders
{
public:
    struct Made
    {
        std::filesystem::path folder;
        SeedBucket bucket;
    };

    static const Made& Get(const SeedRow& row)
    {
        static SeedFolders folders;
        auto found = folders.m_made.find(row.name);
        if (found == folders.m_made.end())
        {
            found = folders.m_made.emplace(row.name, folders.Make(row)).first;
        }
        return found->second;
    }

private:
    SeedFolders()
    {
        const StandInWebService fixtureMaker;
        std::filesystem::copy_file(fixtureMaker.FixtureFile(), m_fixture);
    }

    Made Make(const SeedRow& row)
    {
        Made made;
        made.folder = m_scratch.Path() / row.name;
        const std::string folder = made.folder.string();
        std::vector<std::string> arguments = {"seed", "--out", folder, "--web-service-fixture",
                                              m_fixture.string()};
        const std::vector<std::string> store = StoreArguments(row, &made.bucket);
        arguments.insert(arguments.end(), store.begin(), store.end());
        const std::vector<std::string> kept = TestHubProcess::KeptPairArguments();
        arguments.insert(arguments.end(), kept.begin(), kept.end());
        std::string output;
        const int status = TestHubProcess::Run(arguments, &output);
        if (status != 0 || output != "SEED " + folder + "\n")
        {
            throw std::runtime_error("the seed " + row.name + " failed with " +
                                     std::to_string(status) + ": " + output);
        }
        return made;
    }

    ScratchFolder m_scratch;
    const std::filesystem::path m_fixture = m_scratch.Path() / "fixture.json";
    std::map<std::string, Made> m_made;
};

// The sections of the stored settings, of every kind.
std::set<std::string> SectionsOf(const std::map<std::string, std::string>& records)
{
    std::set<std::string> sections;
    for (const auto& [key, value] : records)
    {
        const auto open = key.find('"');
        if (key.starts_with("(7, ") && open != std::string::npos)
        {
            sections.insert(key.substr(open + 1, key.find('"', open + 1) - open - 1));
        }
    }
    return sections;
}

// Whether the principal records (key space 6) hold the root user's: the record of kind 1 of a
// principal whose kind is 0 (a user) and whose name is "root".
bool RootPrincipalRecorded(const std::map<std::string, std::string>& records)
{
    for (const auto& [key, value] : records)
    {
        if (key.starts_with("(6, 1, ") && value.starts_with("((0, \"root\", "))
        {
            return true;
        }
    }
    return false;
}

std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path CopyOf(const std::filesystem::path& folder, const ScratchFolder& into)
{
    std::filesystem::copy(folder, into.Path() / "seed", std::filesystem::copy_options::recursive);
    return into.Path() / "seed";
}

// The row's seed, copied into a fresh folder and served by a new web-service stand-in (over the
// seed's fixture) and a new hub on the row's road; no client set up yet.
struct ServedSeed
{
    explicit ServedSeed(const SeedRow& row)
        : made(SeedFolders::Get(row))
        , seed(CopyOf(made.folder, copy))
        , world(row.road, std::make_unique<ClientDispatcher>(2),
                HubTest::ReadSeedFolder(seed).FixtureFile())
    {
        world.StartSeededHub(seed);
    }

    const SeedFolders::Made& made;
    ScratchFolder copy;
    std::filesystem::path seed;
    FileSystemClientHubWorld world;
};

class FileSystemClientSeedTest : public testing::TestWithParam<SeedRow>
{};

TEST_P(FileSystemClientSeedTest, ACopyServedByNewStandInsBringsTheClientsSetUpUp)
{
    const SeedRow& row = GetParam();
    ServedSeed served(row);
    const SeedFolders::Made& made = served.made;
    FileSystemClientHubWorld& world = served.world;

    // The initialisation settings and, for version 10, what else the hub side makes: the
    // administrators' root share. The common config key ("ConfigBootstrap") is made by whoever
    // first stores a value under it: a version 6 filespace's initialisation, the credentials of a
    // version 10 S3 or Azure seed, else the first client.
    const bool version6 = row.version == FilespaceVersion::V6;
    const std::map<std::string, std::string> seeded = [&] {
        // The records are read at the key stack they were written with.
        const ScopedKeyStackVersion keyStack(MakeKeyStackVersion(row.version));
        return world.HubRecords();
    }();
    std::set<std::string> sections = {"FilespaceConfig", "FilespaceInit"};
    if (version6 || row.storeType != "ram")
    {
        sections.insert("ConfigBootstrap");
    }
    if (version6)
    {
        // The client's initialisation writes the initial settings of a new filespace.
        sections.insert({"FileSystem", "SnapshotScheduler"});
    }
    if (row.storeType != "ram")
    {
        // Four credential settings (client and server pair), none of them in plain.
        for (const char* name :
             {"accessKeyId", "secretKey", "serverAccessKeyId", "serverSecretKey"})
        {
            EXPECT_FALSE(Setting(seeded, "FilespaceConfig", name).empty()) << name;
        }
        for (const auto& [key, value] : seeded)
        {
            EXPECT_EQ(value.find(made.bucket.secretKey), std::string::npos) << key;
        }
        // The proof of the credentials left nothing in the bucket.
        EXPECT_EQ(ObjectsIn(row, made.bucket), std::vector<std::string>{});
    }
    EXPECT_EQ(SectionsOf(seeded), sections);
    EXPECT_TRUE(Setting(seeded, "FilespaceInit", "filespaceVersion")
                    .starts_with("((" + row.version.ToString() + "),"));
    EXPECT_TRUE(
        Setting(seeded, "FilespaceInit", "encryptionMode").starts_with("((\"encrypted\"),"));
    EXPECT_TRUE(Setting(seeded, "FilespaceInit", "serverRSAPublic")
                    .starts_with("((\"" + ReadFile(world.seed->ServerPublicKeyFile()) + "\"),"));
    EXPECT_TRUE(Setting(seeded, "FilespaceConfig", "objectStore")
                    .starts_with("((\"" + world.seed->storeType + "\"),"));
    if (version6)
    {
        EXPECT_TRUE(RootPrincipalRecorded(seeded));
    }
    else
    {
        EXPECT_EQ(seeded.count("(16, 2, " + std::string(HubTest::AdminGroupId) + ", 4294967294:0)"),
                  1u);
    }

    // Version 6 logs root in with its password, version 10 the administrator with the web
    // service's credentials.
    FileSystemClient& client = world.Client();
    Auth::UserCredentials credentials = world.WebServiceCredentials();
    if (version6)
    {
        credentials = {};
        credentials.key.name = "root";
        credentials.secret = SecureString(world.seed->rootPassword.c_str());
    }
    else
    {
        // Read at the login.
        world.service.Switch(R"({"isAdmin": true})");
    }
    client.SetupMetadataEnv(credentials, FilespaceVersion::Unknown, {});
    // The version 6 seed's own client drew node 1 and its records are the hub's: a second node
    // 1 would have its writes taken for re-sent ones of the first.
    EXPECT_EQ(FileSystemClientTestAccess::NodeOf(client)->GetIdentity().nodeIndex,
              version6 ? 2u : 1u);
    const FilespaceProperties& properties = FileSystemClientTestAccess::Properties(client);
    EXPECT_EQ(properties.version, row.version);
    EXPECT_EQ(properties.encryptionMode, "encrypted");
    if (!version6)
    {
        // What the administrator check of a reconfiguration asks the identity service, with the
        // workspace tokens the web service hands out: the administrator's token is the logged-in
        // member's, a plain member's is not.
        const ActorRef identity = world.system.GetActor("IdServiceActor");
        auto verify = [&](const std::string& member) {
            return ExternalQuery<>::AwaitCall(
                0, identity, &Auth::IdGuard::VerifyAndGetCurrentMember,
                SecureString(world.service.WorkspaceToken(member).c_str()));
        };
        EXPECT_TRUE(verify("admin").isAdmin);
        EXPECT_EQ(ThrownMessage<UnauthorizedException>([&] { verify("plain"); }),
                  "Invalid workspace token");
    }
    client.TearDownMetadataEnv();
    EXPECT_EQ(world.LeftRunning(), std::vector<std::string>{});
}

// The client's view of the initialisation and object-store settings, section.name to value.
std::map<std::string, std::string> StoredSettings(const ActorRef& configManager)
{
    std::map<std::string, std::string> stored;
    for (const Config::SettingDefinition& definition :
         ExternalQuery<>::AwaitCall(0, configManager, &ConfigManagerBase::GetConfigList))
    {
        Config::Setting setting;
        if ((definition.section == "FilespaceConfig" || definition.section == "FilespaceInit") &&
            ExternalQuery<>::AwaitCall(0, configManager, &ConfigManagerBase::GetSetting,
                                       definition.section, definition.name,
                                       ConfigManagerBase::GetSettingScope::Global, &setting))
        {
            stored.emplace(definition.section + "." + definition.name, setting.ValueToString());
        }
    }
    return stored;
}

// What the web service hands the fixture's plain member, who is no administrator: a workspace
// token of its own (naming the web service) and its member key.
Auth::UserCredentials PlainMemberCredentials(const FileSystemClientHubWorld& world)
{
    const Poco::JSON::Object::Ptr chain =
        world.service.Fixture()->getObject("plainMember")->getObject("chain");
    Auth::UserCredentials credentials;
    credentials.crypto.privateKey = WebCryptoHelper::ToPrivateKeyPem(
        Base64Decode<std::string>(chain->getValue<std::string>("memberPrivateKeyDer")));
    credentials.crypto.secret =
        Base64Decode<SecureString>(chain->getValue<std::string>("workspaceCommonKey"));
    credentials.crypto.token = SecureString(world.service.WorkspaceToken("plain").c_str());
    credentials.crypto.filespaceId = world.hubOptions.filespaceId;
    return credentials;
}

// The requests for a workspace token's member the web service received.
int MemberLookups(const StandInWebService& service)
{
    const Poco::JSON::Array::Ptr log = service.Log();
    int lookups = 0;
    for (unsigned index = 0; index < log->size(); ++index)
    {
        lookups += log->getObject(index)->getValue<std::string>("path").ends_with("/members/me");
    }
    return lookups;
}

class FileSystemReconfigureRefusalTest : public testing::TestWithParam<SeedRow>
{};

// A change of a version 10 filespace's object-store parameters is the logged-in member's, proved
// by its own workspace token, and that member must be an administrator; a refusal comes before
// anything is stored, in the client's settings and in the hub's store.
TEST_P(FileSystemReconfigureRefusalTest, OnlyAnAdministratorsOwnTokenChangesTheParameters)
{
    const SeedRow& row = GetParam();
    ServedSeed served(row);
    FileSystemClientHubWorld& world = served.world;
    auto hubRecords = [&] {
        const ScopedKeyStackVersion keyStack(MakeKeyStackVersion(row.version));
        return world.HubRecords();
    };
    // Started as the daemon starts a member's client, up to the session's services (which give
    // the configuration manager the member's keys), and stopped as the filespace stops.
    auto setUp = [&](const Auth::UserCredentials& credentials) -> FileSystemClient& {
        FileSystemClient& client = world.Client();
        client.SetupMetadataEnv(credentials, FilespaceVersion::Unknown, {});
        const std::shared_ptr<ServerCryptoConfig> serverCrypto = client.CreateServerCryptoConfig();
        client.CreateUserSessionActor(serverCrypto);
        client.UserSessionLogin(credentials);
        client.CreateKeyRangeLockingProxy();
        client.InitializeSessionServices(serverCrypto);
        return client;
    };
    auto stop = [&](FileSystemClient& client) {
        world.system.StopActor(FileSystemClientTestAccess::KeyRangeLocking(client), 30);
        client.StopUserSession();
        client.TearDownMetadataEnv();
    };
    // A new prefix in the bucket the seed proved, with its credentials.
    auto change = [&](std::optional<std::string> token) {
        FileSystemInitParams params = {{"objectPrefix", "changed"},
                                       {"accessKeyId", served.made.bucket.accessKeyId},
                                       {"secretKey", served.made.bucket.secretKey}};
        if (token)
        {
            params.emplace("workspaceAccessToken", *token);
        }
        FileSystemClient& client = world.Client();
        FileSystemClientTestAccess::InitManager(client)->ChangeParams(
            params, FileSystemClientTestAccess::UserSession(client));
    };
    struct Refusal
    {
        std::string name;
        std::optional<std::string> token;
        std::string message;
    };
    const std::vector<Refusal> refusals = {
        {"the plain member's own token", world.service.WorkspaceToken("plain"),
         "Admin access required"},
        {"the administrator's token, not the logged-in member's",
         world.service.WorkspaceToken("admin"), "Invalid workspace token"},
        {"no token", std::nullopt, "Workspace token is missing or invalid."},
        {"an empty token", "", "Workspace token is missing or invalid."},
    };

    FileSystemClient& plain = setUp(PlainMemberCredentials(world));
    EXPECT_FALSE(plain.IsAdminUser());
    const ActorRef configManager = FileSystemClientTestAccess::ConfigManager(plain);
    const std::map<std::string, std::string> stored = StoredSettings(configManager);
    ASSERT_EQ(stored.count("FilespaceConfig.objectPrefix"), 1u);
    EXPECT_NE(stored.at("FilespaceConfig.objectPrefix"), "changed");
    const std::map<std::string, std::string> records = hubRecords();
    for (const Refusal& refusal : refusals)
    {
        world.service.ClearLog();
        EXPECT_EQ(ThrownMessage<std::exception>([&] { change(refusal.token); }), refusal.message)
            << refusal.name;
        EXPECT_EQ(StoredSettings(configManager), stored) << refusal.name;
        EXPECT_EQ(hubRecords(), records) << refusal.name;
        // Only a token is shown to the web service.
        EXPECT_EQ(MemberLookups(world.service), refusal.token && !refusal.token->empty() ? 1 : 0)
            << refusal.name;
    }
    stop(plain);
    world.client.reset();

    // The administrator, in a client folder of its own: a missing token is refused as before,
    // its own token passes the check and the change is stored.
    world.folder = world.scratch.Path() / "administrator";
    std::filesystem::create_directories(world.folder);
    world.service.Switch(R"({"isAdmin": true})");
    FileSystemClient& admin = setUp(world.WebServiceCredentials());
    EXPECT_TRUE(admin.IsAdminUser());
    const ActorRef adminConfig = FileSystemClientTestAccess::ConfigManager(admin);
    EXPECT_EQ(ThrownMessage<std::exception>([&] { change(std::nullopt); }),
              "Workspace token is missing or invalid.");
    EXPECT_EQ(StoredSettings(adminConfig), stored);
    const std::uint64_t sequence = FileSystemInitHelper::GetReconfigureSequence(adminConfig);
    change(world.service.WorkspaceToken("admin"));
    // An Azure change stores the credentials and then reconfigures: a step of the sequence each.
    EXPECT_EQ(FileSystemInitHelper::GetReconfigureSequence(adminConfig),
              sequence + (row.storeType == "azure" ? 2 : 1));
    EXPECT_EQ(StoredSettings(adminConfig).at("FilespaceConfig.objectPrefix"), "changed");
    stop(admin);
    EXPECT_EQ(world.LeftRunning(), std::vector<std::string>{});
}

// A bad argument or fixture ends the command with the reason, and nothing is left in the seed
// folder's place; an existing folder stays as it was.
TEST(FileSystemClientSeedCommandTest, RefusesBadInputAndLeavesNothingBehind)
{
    const StandInWebService fixtureMaker;
    ScratchFolder scratch;
    const std::string out = (scratch.Path() / "seed").string();
    const std::filesystem::path existing = scratch.Path() / "existing";
    std::filesystem::create_directories(existing);
    std::ofstream(existing / "kept") << "kept";
    const std::string fixture = fixtureMaker.FixtureFile().string();
    // A fixture whose filespace id no hub serves fails once the seed's hub is up.
    const std::filesystem::path badIdFixture = scratch.Path() / "bad-id.json";
    {
        const Poco::JSON::Object::Ptr document = fixtureMaker.Fixture();
        Poco::JSON::Object::Ptr first = document->getArray("filespaces")->getObject(0);
        const std::string id = first->getValue<std::string>("id");
        first->set("id", "not-a-uuid");
        std::ofstream file(badIdFixture);
        document->stringify(file);
        first->set("id", id);
    }
    auto with = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "seed");
        return arguments;
    };
    struct Row
    {
        std::vector<std::string> arguments;
        int status;
        std::string reason;
    };
    const std::vector<Row> rows = {
        {with({}), 2, "missing --out"},
        {with({"--out", out, "--version", "10", "--store-type", "ram"}), 2,
         "missing --web-service-fixture"},
        {with({"--out", out, "--version", "8", "--store-type", "ram", "--web-service-fixture",
               fixture}),
         2, "--version needs 6 or 10, not 8"},
        {with({"--out", out, "--version", "10", "--store-type", "S3", "--web-service-fixture",
               fixture}),
         2, "--store-type needs ram, s3 or azure, not S3"},
        {with({"--out", out, "--version", "10", "--store-type", "ram", "--web-service-fixture",
               fixture, "--road", "udp"}),
         2, "--road needs direct or tls, not udp"},
        {with({"--out", out, "--version", "10", "--store-type", "s3", "--web-service-fixture",
               fixture, "--access-key", "id", "--secret-key", "key"}),
         2, "the s3 seed needs its endpoint"},
        {with({"--out", out, "--version", "10", "--store-type", "ram", "--web-service-fixture",
               fixture, "--access-key", "id"}),
         2, "the ram seed takes no access key id"},
        {with({"--out", out, "--version", "10", "--store-type", "ram", "--web-service-fixture",
               fixture, "--cache-size-mib", "0"}),
         2, "--cache-size-mib needs a number of MiB, not 0"},
        {with({"--out", out, "--version", "10", "--store-type", "ram", "--web-service-fixture",
               fixture, "--cache-size-mib", "16M"}),
         2, "--cache-size-mib needs a number of MiB, not 16M"},
        {with({"--out", out, "--version", "6", "--store-type", "ram", "--web-service-fixture",
               fixture, "--cache-size-mib", "16"}),
         2, "a cache size is seeded for filespace version 10 only"},
        {with({"--out", out, "--out", out}), 2, "--out given twice"},
        {with({"--out", out, "--rsa-keys", fixture}), 2,
         "--rsa-keys and --seed-ordinal go together"},
        {with({"--out", out, "--rsa-keys", fixture, "--seed-ordinal", "-1"}), 2,
         "--seed-ordinal needs a number from 0, not -1"},
        {with({"--out", out, "--bogus", "1"}), 2, "unknown argument --bogus"},
        {with({"--out", existing.string(), "--version", "10", "--store-type", "ram",
               "--web-service-fixture", fixture}),
         2, "exists already"},
        {with({"--out", out, "--version", "10", "--store-type", "ram", "--web-service-fixture",
               (scratch.Path() / "absent.json").string()}),
         1, "cannot read the fixture"},
        {with({"--out", out, "--version", "10", "--store-type", "ram", "--web-service-fixture",
               badIdFixture.string()}),
         1, "zeltorane-test-hub seed: "},
    };
    for (const Row& row : rows)
    {
        const std::string line = testing::PrintToString(row.arguments);
        std::string output;
        EXPECT_EQ(TestHubProcess::Run(row.arguments, &output), row.status) << line;
        EXPECT_NE(output.find(row.reason), std::string::npos) << line << ": " << output;
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(scratch.Path()))
        {
            left.push_back(entry.path().filename().string());
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"bad-id.json", "existing"})) << line;
        EXPECT_EQ(ReadFile(existing / "kept"), "kept") << line;
    }
    // A folder named with a trailing separator is the folder itself.
    std::string output;
    EXPECT_EQ(TestHubProcess::Run(with({"--out", out + "/", "--version", "10", "--store-type",
                                        "ram", "--web-service-fixture", fixture}),
                                  &output),
              0)
        << output;
    EXPECT_EQ(HubTest::ReadSeedFolder(out).filespaceId,
              HubTest::ReadSeedFixture(fixture).filespaceId);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.Path()),
                            std::filesystem::directory_iterator()),
              3);
}

// The seeds of one process take kept pairs rather than generating them, each pairs of its own.
TEST(FileSystemClientSeedCommandTest, EachSeedOfAProcessTakesKeptPairsOfItsOwn)
{
    const StandInWebService fixtureMaker;
    ScratchFolder scratch;
    std::vector<std::string> hubKeys;
    std::string keptFile;
    for (const char* name : {"first", "second"})
    {
        const std::filesystem::path folder = scratch.Path() / name;
        std::vector<std::string> arguments = {
            "seed",         "--out", folder.string(), "--version", "10", "--store-type", "ram",
            "--web-service-fixture", fixtureMaker.FixtureFile().string()};
        const std::vector<std::string> kept = TestHubProcess::KeptPairArguments();
        ASSERT_EQ(kept.size(), 4u) << "the build's throw-away pairs were not found";
        arguments.insert(arguments.end(), kept.begin(), kept.end());
        keptFile = kept.at(1);
        std::string output;
        ASSERT_EQ(TestHubProcess::Run(arguments, &output), 0) << output;
        hubKeys.push_back(ReadFile(folder / "hub-key.pem"));
    }
    // Compared, not printed: a failure shows no key.
    EXPECT_TRUE(hubKeys[0] != hubKeys[1]) << "both seeds took the same hub key";
    const std::string kept = ReadFile(keptFile);
    for (const std::string& key : hubKeys)
    {
        ASSERT_FALSE(key.empty());
        EXPECT_TRUE(kept.find(key) != std::string::npos) << "a hub key was not a kept pair";
    }
}

// A seed's cache size is the filespace-wide "DataCache.Size" its members' clients read, and what
// their data cache takes.
TEST(FileSystemClientSeedCommandTest, ACacheSizeIsTheFilespaceWideSettingOfItsClients)
{
    const StandInWebService fixtureMaker;
    ScratchFolder scratch;
    const std::filesystem::path folder = scratch.Path() / "seed";
    std::string output;
    ASSERT_EQ(TestHubProcess::Run({"seed", "--out", folder.string(), "--version", "10",
                                   "--store-type", "ram", "--web-service-fixture",
                                   fixtureMaker.FixtureFile().string(), "--cache-size-mib", "16"},
                                  &output),
              0)
        << output;
    FileSystemClientHubWorld world(HubRoad::Direct, std::make_unique<ClientDispatcher>(2),
                                   HubTest::ReadSeedFolder(folder).FixtureFile());
    world.StartSeededHub(folder);
    world.service.Switch(R"({"isAdmin": true})");
    const Auth::UserCredentials credentials = world.WebServiceCredentials();
    FileSystemClient& client = world.Client();
    client.SetupMetadataEnv(credentials, FilespaceVersion::Unknown, {});
    const std::shared_ptr<ServerCryptoConfig> serverCrypto = client.CreateServerCryptoConfig();
    client.CreateUserSessionActor(serverCrypto);
    client.UserSessionLogin(credentials);
    client.CreateKeyRangeLockingProxy();
    client.InitializeSessionServices(serverCrypto);
    const ActorRef configManager = FileSystemClientTestAccess::ConfigManager(client);
    for (const auto scope : {ConfigManagerBase::GetSettingScope::Global,
                             ConfigManagerBase::GetSettingScope::Effective})
    {
        Config::Setting size;
        ASSERT_TRUE(ExternalQuery<>::AwaitCall(0, configManager, &ConfigManagerBase::GetSetting,
                                               std::string("DataCache"), std::string("Size"), scope,
                                               &size));
        EXPECT_EQ(size.AsUint32(), 16u);
    }
    world.system.StopActor(FileSystemClientTestAccess::KeyRangeLocking(client), 30);
    client.StopUserSession();
    client.TearDownMetadataEnv();
    EXPECT_EQ(world.LeftRunning(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, FileSystemClientSeedTest,
    testing::Values(SeedRow{"RamV10Direct", FilespaceVersion::V10, "ram", HubRoad::Direct},
                    SeedRow{"RamV10Tls", FilespaceVersion::V10, "ram", HubRoad::Tls},
                    SeedRow{"S3V10Direct", FilespaceVersion::V10, "s3", HubRoad::Direct},
                    SeedRow{"S3V10Tls", FilespaceVersion::V10, "s3", HubRoad::Tls},
                    SeedRow{"AzureV10Direct", FilespaceVersion::V10, "azure", HubRoad::Direct},
                    SeedRow{"AzureV10Tls", FilespaceVersion::V10, "azure", HubRoad::Tls},
                    SeedRow{"RamV6Direct", FilespaceVersion::V6, "ram", HubRoad::Direct},
                    SeedRow{"RamV6Tls", FilespaceVersion::V6, "ram", HubRoad::Tls},
                    SeedRow{"S3V6Direct", FilespaceVersion::V6, "s3", HubRoad::Direct},
                    SeedRow{"S3V6Tls", FilespaceVersion::V6, "s3", HubRoad::Tls},
                    SeedRow{"AzureV6Direct", FilespaceVersion::V6, "azure", HubRoad::Direct},
                    SeedRow{"AzureV6Tls", FilespaceVersion::V6, "azure", HubRoad::Tls}),
    [](const testing::TestParamInfo<SeedRow>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Seeds, FileSystemReconfigureRefusalTest,
    testing::Values(SeedRow{"S3V10Direct", FilespaceVersion::V10, "s3", HubRoad::Direct},
                    SeedRow{"AzureV10Direct", FilespaceVersion::V10, "azure", HubRoad::Direct}),
    [](const testing::TestParamInfo<SeedRow>& info) { return info.param.name; });

} // namespace
} // namespace FileSystemClientSeedTestLocal
