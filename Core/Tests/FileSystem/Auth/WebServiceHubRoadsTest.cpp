#include "FileSystem/Auth/UserSession/WebServiceClientActor.h"
#include "FileSystem/Common/Utils/WebServiceFetcher.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/TestHub.h"
#include "Support/ObjectStore/Peers/AwaitingActor.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/WebService/StandInWebService.h"

#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace WebServiceHubRoadsTestLocal {
namespace {

using Auth::WebServiceClientSettings;
using Auth::WebServiceLoginClient;

std::string Text(const SecureString& secret)
{
    return std::string(secret.begin(), secret.end());
}

// The web-service stand-in over HTTPS with the hub's CA, signing with the hub's token key (the
// fixture made once for that key), and a client that trusts that one CA through "tls.caFile".
class WebServiceHubRoadsTest : public ::testing::Test
{
protected:
    WebServiceHubRoadsTest()
        : tokenKey(HubTest::WriteHubTokenKey(folder.Path()))
        , service(certificates.WebService(), tokenKey, StandInWebService::ProcessFixture(tokenKey))
    {
        Poco::AutoPtr<Poco::Util::MapConfiguration> configuration{new Poco::Util::MapConfiguration};
        configuration->setString("tls.caFile", certificates.CaFile().string());
        fetcher = rig.system.CreateActorOf(
            rig.system.GetDefaultDispatcher(), "WebServiceFetcherActor",
            [configuration] { return std::make_unique<WebServiceFetcher>("", *configuration); });
        client = rig.system.CreateActorOf(
            rig.system.GetDefaultDispatcher(), "WebServiceClientActor",
            [this] { return std::make_unique<Auth::WebServiceClientActor>(fetcher); });
        rig.system.RunUntilIdle();
        rig.Call(client, &WebServiceClientSettings::SetWebServiceUrl, service.BaseUrl());
    }

    ~WebServiceHubRoadsTest() override { rig.system.Stop(30); }

    // The filespace token the web service hands the fixture's user for the filespace.
    std::string FilespaceToken(const std::string& filespaceId)
    {
        const std::string workspace = service.Text("workspaceId");
        const Auth::UserLoginData user =
            rig.Call(client, &WebServiceLoginClient::UserLogin, service.Text("email"),
                     SecureString(service.Text("password").c_str()));
        const Auth::WorkspaceLoginData login =
            rig.Call(client, &WebServiceLoginClient::WorkspaceLogin, workspace, user.accessToken);
        return Text(rig.Call(client, &WebServiceLoginClient::FilespaceLogin, workspace, filespaceId,
                             login.accessToken)
                        .accessToken);
    }

    ScratchFolder folder;
    HubTestCertificates certificates;
    std::filesystem::path tokenKey;
    StandInWebService service;
    AwaitingRig rig;
    ActorRef fetcher;
    ActorRef client;
};

TEST_F(WebServiceHubRoadsTest, TheWebServicesFilespaceTokenOpensAHubSessionOnBothRoads)
{
    TestHubOptions options;
    options.tokenKeyFile = tokenKey;
    options.filespaceId =
        service.Fixture()->getArray("filespaces")->getObject(0)->getValue<std::string>("id");
    const std::string token = FilespaceToken(options.filespaceId);
    const std::string principal = service.Text("principalId");

    // The direct road, messages handed over as they are.
    {
        TestHub hub(options);
        HubTest::HubClient direct(hub, false);
        EXPECT_EQ(direct.Echo("ping", direct.Login(token)).principal, principal);
    }
    // Loopback TLS, the hub's certificate from the same CA.
    {
        TestHub hub(options);
        const std::uint16_t port = hub.Listen("127.0.0.1:0", certificates.Hub());
        HubTest::HubClient overTls(certificates, options.filespaceId, port);
        EXPECT_EQ(overTls.Echo("ping", overTls.Login(token)).principal, principal);
    }
    // A token for another filespace of the same workspace opens nothing here.
    TestHub hub(options);
    HubTest::HubClient direct(hub, false);
    const std::string other =
        service.Fixture()->getArray("filespaces")->getObject(2)->getValue<std::string>("id");
    EXPECT_THROW(direct.Login(FilespaceToken(other)), UnauthorizedException);
}

} // namespace
} // namespace WebServiceHubRoadsTestLocal
