// The client of a hub-connected filespace up to its filespace client: server discovery against
// the stand-in hub as a process (its rendezvous service knows the filespace "hub"), the client
// folder, the discoverer's stop, and the login credentials that the daemon's link hands to the
// client.

#include "Actors/ActorSystem.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "Session/Authentication/UserCredentials.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/TestHubProcess.h"
#include "Support/Peers/ScratchFolder.h"
#include "Zelto/Client/ActivationRequest.h"
#include "Zelto/ClientTestAccess.h"
#include "Zelto/DaemonTestWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace ClientHubTestLocal {

class ClientHubTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        certificates = std::make_unique<HubTestCertificates>("hub");
        hubFolder = std::make_unique<ScratchFolder>();
        hubOptions.tokenKeyFile = HubTest::WriteHubTokenKey(hubFolder->Path());
        hub = std::make_unique<TestHubProcess>(hubOptions, certificates->Hub());
    }

    static void TearDownTestSuite()
    {
        hub.reset();
        hubFolder.reset();
        certificates.reset();
    }

    ClientHubTest()
    {
        world.keys->setString("fileSystemName", hubOptions.filespaceName);
        world.keys->setString("tls.caFile", certificates->CaFile().string());
        world.keys->setString("rendezvousAddress", "127.0.0.1:" + std::to_string(hub->Port()));
    }

    // The daemon's environment with its rendezvous proxy, and a client directory pair below the
    // world's folder as the daemon cuts it: base, then ".zelto/instance_003/".
    SystemContext MakeContext(bool withRendezvous = true)
    {
        TestDaemon& daemon = world.Make();
        SystemContext context;
        context.actorSystem = &daemon.CreateEnvironment(withRendezvous);
        context.transport = daemon.GetTransport();
        context.configuration = world.configuration.get();
        context.clientDirs.SetBase(Poco::Path::forDirectory((world.folder / "root").string()));
        context.clientDirs.AddDirectory(".zelto");
        context.clientDirs.AddDirectory("instance_003");
        context.stageCallback = [this](FileSystemClientBase::Stage stage,
                                       const std::string& message) {
            stages.push_back((stage == FileSystemClientBase::Stage::Starting ? "+" : "-") +
                             message);
        };
        return context;
    }

    void Start(Client& client)
    {
        client.Start(ClientStartParams{&credentials, &mode, nullptr, {}});
    }

    static inline std::unique_ptr<HubTestCertificates> certificates;
    static inline std::unique_ptr<ScratchFolder> hubFolder;
    static inline TestHubOptions hubOptions;
    static inline std::unique_ptr<TestHubProcess> hub;

    DaemonTestWorld world{"zt-client-hub"};
    Auth::UserCredentials credentials;
    FileSystemModeParam mode;
    std::vector<std::string> stages;
};

TEST_F(ClientHubTest, TheClientFolderIsNamedByTheDiscoveredFilespaceWithSnapshotsBelowIt)
{
    const SystemContext context = MakeContext();
    ActorSystem& system = *context.actorSystem;
    const struct
    {
        FileSystemMode mode;
        std::string relative;
    } cases[] = {
        {FileSystemMode::Live, ".zelto/instance_003/" + hubOptions.filespaceId + "/"},
        {FileSystemMode::SingleSnapshot,
         ".zelto/instance_003/" + hubOptions.filespaceId + "/snapshots/"},
        {FileSystemMode::AllSnapshots,
         ".zelto/instance_003/" + hubOptions.filespaceId + "/snapshots/"},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.relative);
        Client client(context, {});
        EXPECT_EQ(client.GetServerVersion(), ExecutableVersion::SemVer());
        mode.mode = row.mode;
        ClientTestAccess::DiscoverAndMakeFolder(client, {}, "", mode);

        EXPECT_EQ(client.GetClientDir().GetRelative().toString(), row.relative);
        EXPECT_TRUE(std::filesystem::is_directory(client.GetClientDir().GetPath().toString()));
        EXPECT_NE(system.GetActor("ServerInfoDiscoverer"), nullptr);
        // The version the hub's rendezvous registration announces.
        EXPECT_EQ(client.GetServerVersion(), ExecutableVersion::current.version);
        if (row.mode == FileSystemMode::Live)
        {
            const std::unique_ptr<FileSystemClientBase> made =
                ClientTestAccess::CreateFileSystemClient(client);
            EXPECT_NE(dynamic_cast<FileSystemClient*>(made.get()), nullptr);
        }

        client.Stop();
        EXPECT_EQ(system.GetActor("ServerInfoDiscoverer"), nullptr);
        EXPECT_EQ(client.GetServerVersion(), ExecutableVersion::SemVer());
        // No filespace client was started, so the stop reports no unmount; a second stop finds
        // nothing to do.
        client.Stop();
        EXPECT_TRUE(std::find(stages.begin(), stages.end(), "-Unmounting the Filespace...") ==
                    stages.end());
    }
}

TEST_F(ClientHubTest, AClientFolderThatCannotBeMadeFailsTheStartWithInitializationError)
{
    SystemContext context = MakeContext();
    // A plain file where the base folder should be: not even root can make folders below it.
    const std::filesystem::path plainFile = world.folder / "plain";
    std::ofstream(plainFile) << "not a folder";
    context.clientDirs.SetBase(Poco::Path::forDirectory(plainFile.string()));
    const std::string expectedPath =
        plainFile.string() + "/.zelto/instance_003/" + hubOptions.filespaceId + "/";

    Client client(context, {});
    LogCapture capture("Client");
    EXPECT_EQ(ThrownMessage<InitException>([&] { Start(client); }), "Initialization error.");
    EXPECT_TRUE(capture.Contains(LogLevel::Error,
                                 "Failed to create the client directory " + expectedPath + ": "));
    EXPECT_EQ(stages, (std::vector<std::string>{"+Discovering the service info...",
                                                "+Setting up the heartbeat..."}));
    EXPECT_EQ(client.GetFileSystemClient(), nullptr);

    // What the failed start left is the stop's to take down.
    client.Stop();
    EXPECT_EQ(context.actorSystem->GetActor("ServerInfoDiscoverer"), nullptr);
}

TEST_F(ClientHubTest, AFailedDiscoveryIsLoggedAndThrownOnUnchanged)
{
    const SystemContext context = MakeContext();
    Client client(context, {});
    ASSERT_EQ(hub->Command("fail RendezvousService.QUERY*1 4 lookup refused"), "OK");
    LogCapture capture("Client");
    const std::string message = ThrownMessage<std::exception>([&] { Start(client); });
    EXPECT_EQ(message, "lookup refused");
    // The detailed report: the throw site's lines (one record each), then the message.
    std::string warnings;
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        if (record.level == LogLevel::Warning)
        {
            warnings += record.text + "\n";
        }
    }
    EXPECT_TRUE(warnings.starts_with("Unable to discover server Exception in ")) << warnings;
    EXPECT_NE(warnings.find("\nFunction: "), std::string::npos) << warnings;
    EXPECT_NE(warnings.find(message), std::string::npos) << warnings;
    EXPECT_EQ(stages, std::vector<std::string>{"+Discovering the service info..."});
    EXPECT_EQ(client.GetClientDir().GetRelative().toString(), "");
    EXPECT_FALSE(std::filesystem::exists(world.folder / "root"));

    client.Stop();
    EXPECT_EQ(context.actorSystem->GetActor("ServerInfoDiscoverer"), nullptr);
    client.Stop();
}

TEST_F(ClientHubTest, WithoutTheRendezvousProxyNoDiscovererIsMade)
{
    const SystemContext context = MakeContext(false);
    Client client(context, {});
    EXPECT_EQ(ThrownMessage<InternalErrorException>([&] { Start(client); }),
              "Cannot find Rendezvous actor");
    EXPECT_EQ(context.actorSystem->GetActor("ServerInfoDiscoverer"), nullptr);
    client.Stop();
}

// The DNS road takes the node's UUID from the credentials' filespace id: a folder of that name
// that cannot be made shows that the link's fields reached the client's start.
TEST_F(ClientHubTest, TheLinksFilespaceIdAndHubEndpointsReachTheClientsDiscovery)
{
    const std::string filespaceId = "0a1b2c3d-0000-4000-8000-00000000abcd";
    const std::filesystem::path root = world.folder / "link-root";
    std::filesystem::create_directories(root);
    std::ofstream(root / filespaceId) << "not a folder";
    TestDaemon& daemon = world.Make();
    daemon.Start();

    LinkToFileSystemParams params;
    params.fileSystemName = hubOptions.filespaceName;
    params.principal.name = "ann";
    params.noMount = true;
    params.rootPath = root.string();
    params.hubEndpoints = {"127.0.0.1:" + std::to_string(hub->Port())};
    params.crypto.filespaceId = filespaceId;
    LogCapture capture("Client");
    EXPECT_THROW(daemon.LinkToFS(params).get(), InitException);
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Failed to create the client directory " +
                                                      root.string() + "/" + filespaceId + "/: "));
    EXPECT_EQ(daemon.GetLinkStatus().state, LinkState::Unlinked);
    EXPECT_EQ(daemon.GetClient(), nullptr);
}

TEST(ClientLoginCredentialsTest, EveryFieldOfTheRequestReachesTheCredentials)
{
    ActivationRequest request;
    request.principal = {"requested", "local", Auth::UserPrincipalType};
    request.tokens.idToken = SecureString("id-token");
    request.tokens.accessToken = SecureString("access-token");
    request.fsKey = SecureString("filespace-key");
    request.crypto.privateKey = SecureString("private-key");
    request.crypto.secret = SecureString("common-key");
    request.crypto.token = SecureString("workspace-token");
    request.crypto.filespaceId = "5d1e0a52-7c3b-4f0e-9a57-2f4b8f7c1d10";
    request.crypto.webServiceUrl = "https://ws.example";
    const Auth::PrincipalKey login{"ann", "sso", Auth::UserPrincipalType};
    const SecureString password("link-password");

    const Auth::UserCredentials made = MakeLoginCredentials(request, login, &password);
    EXPECT_EQ(made.key.name, "ann");
    EXPECT_EQ(made.key.provider, "sso");
    EXPECT_EQ(std::string(made.secret.c_str()), "link-password");
    EXPECT_EQ(std::string(made.tokens.idToken.c_str()), "id-token");
    EXPECT_EQ(std::string(made.tokens.accessToken.c_str()), "access-token");
    EXPECT_EQ(std::string(made.filespaceKey.c_str()), "filespace-key");
    EXPECT_EQ(std::string(made.crypto.privateKey.c_str()), "private-key");
    EXPECT_EQ(std::string(made.crypto.secret.c_str()), "common-key");
    EXPECT_EQ(std::string(made.crypto.token.c_str()), "workspace-token");
    EXPECT_EQ(made.crypto.filespaceId, request.crypto.filespaceId);
    EXPECT_EQ(made.crypto.webServiceUrl, request.crypto.webServiceUrl);

    EXPECT_TRUE(MakeLoginCredentials(request, login, nullptr).secret.empty());
}

} // namespace ClientHubTestLocal
