#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "ConfigManager/Client/ClientConfigManager.h"
#include "FileSystem/Auth/UserCredentials.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/FileSystemClientTestAccess.h"
#include "FileSystem/Client/Helpers/FileSystemActorBuilder.h"
#include "FileSystem/Client/MetadataServicesHost.h"
#include "Node/Node.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/SeedFilespace.h"
#include "Support/Hub/TestHub.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/WebService/StandInWebService.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileSystemClientEndToEndTestLocal {
namespace {

namespace fs = std::filesystem;

// Every actor the client makes on its own system for the metadata environment.
const std::vector<std::string> EnvironmentActors = {
    "WebServiceFetcherActor",
    "WebServiceClientActor",
    "IdServiceActor",
    "ServerSession",
    "SessionProxy",
    "AuthProxy",
    "RemoteAtomicCounter",
    "RemoteEpochService",
    "SnapshotProxy",
    "TelemetryActor",
    "ClientConfigManager",
    "TelemetryClient",
    MetadataServicesHost::KeyStoreName,
    MetadataServicesHost::RemoteKeyStoreName,
    FileSystemClient::ServerInfoDiscovererName,
};

std::string ReadText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A client with the addressing flag clear over a hub started from the version 10 "ram" seed,
// beside the web-service stand-in that signs the hub's filespace tokens.
class FileSystemClientEndToEndTest : public testing::Test
{
protected:
    FileSystemClientEndToEndTest()
        : tokenKey(HubTest::WriteHubTokenKey(scratch.Path()))
        , service(std::nullopt, tokenKey)
        , system(std::make_unique<ClientDispatcher>(2))
        , configuration(new Poco::Util::LayeredConfiguration)
    {
        configuration->add(
            Poco::AutoPtr<Poco::Util::MapConfiguration>(new Poco::Util::MapConfiguration), 0, true);
        HubTest::SeedFilespaceParams seedParams;
        seedParams.fixtureFile = service.FixtureFile();
        const HubTest::SeedFolder seed = HubTest::SeedFilespace(seedParams);
        keys = HubTest::ReadSeedFixture(service.FixtureFile());
        {
            // The hub opens the seed's records at the key stack they were written with.
            const ScopedFilespaceVersion seedVersion(FilespaceVersion::V10);
            const ScopedKeyStackVersion seedKeyStack(KeyStackVersion::V3);
            hubOptions = HubTest::PrepareSeededHub(seed, scratch.Path() / "hub", tokenKey);
            hub = std::make_unique<TestHub>(hubOptions);
        }
        hub->AttachDirect(system, true);
        folder = scratch.Path() / "client";
        fs::create_directories(folder);
    }

    ~FileSystemClientEndToEndTest() override
    {
        client.reset();
        system.Stop(30);
    }

    FileSystemClient& Client()
    {
        FileSystemClientParams params = FileSystemClientTesting::HubClientParams(
            system, folder, hubOptions.filespaceId, configuration.get(), mutex, statusMessages);
        // What the daemon hands every client.
        params.configManagerFactory = [](Config::ConfigManagerParams managerParams) {
            return std::unique_ptr<Actor>(
                Config::CreateClientConfigManager(std::move(managerParams)));
        };
        params.telemetryActorFactory = DefaultTelemetryActorBuilder;
        params.fileSystemActorFactory = DefaultFileSystemActorBuilder;
        client = std::make_unique<FileSystemClient>(std::move(params));
        return *client;
    }

    // What the web service hands the fixture's administrator: its service-account token and the
    // member's keys.
    Auth::UserCredentials WebServiceCredentials() const
    {
        Auth::UserCredentials credentials;
        credentials.crypto.privateKey = keys.memberKey;
        credentials.crypto.secret = keys.commonKey;
        credentials.crypto.token = SecureString(service.Text("accessToken").c_str());
        credentials.crypto.filespaceId = hubOptions.filespaceId;
        credentials.crypto.webServiceUrl = service.BaseUrl();
        return credentials;
    }

    std::vector<std::string> TakeStatus()
    {
        const std::lock_guard lock(mutex);
        return std::exchange(statusMessages, {});
    }

    std::vector<std::string> LeftRunning()
    {
        std::vector<std::string> running;
        std::copy_if(EnvironmentActors.begin(), EnvironmentActors.end(),
                     std::back_inserter(running),
                     [this](const std::string& name) { return system.GetActor(name) != nullptr; });
        return running;
    }

    std::uint32_t NodeIndex()
    {
        return FileSystemClientTestAccess::NodeOf(*client)->GetIdentity().nodeIndex;
    }

    ScratchFolder scratch;
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespaceVersion{FilespaceVersion::Unknown};
    fs::path tokenKey;
    StandInWebService service;
    HubTest::SeedFixtureKeys keys;
    TestHubOptions hubOptions;
    ActorSystem system;
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> configuration;
    std::unique_ptr<TestHub> hub;
    fs::path folder;
    std::unique_ptr<FileSystemClient> client;
    std::mutex mutex;
    std::vector<std::string> statusMessages;
};

TEST_F(FileSystemClientEndToEndTest, TheStartRoadSetsUpTheSeededFilespaceTearsDownAndSetsUpAgain)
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

    // Once set up, a second call neither starts nor reports anything.
    fileSystemClient.SetupMetadataEnv(credentials, FilespaceVersion::Unknown, {});
    EXPECT_TRUE(TakeStatus().empty());

    fileSystemClient.TearDownMetadataEnv();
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

} // namespace
} // namespace FileSystemClientEndToEndTestLocal
