// The web-service client actor over the real fetcher against the web-service stand-in, over
// HTTPS with a test CA trusted through the configured-CA entry and through tinyproxy: every
// request as the stand-in logged it (method, path, query, bearer, body, product headers, trace
// id), the errors a caller sees, and the identity service over both, end to end.

#include "Actors/LifecycleMessages.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FreshProcess.h"
#include "Common/ThrownMessage.h"
#include "Common/Utils/Base64.h"
#include "Common/Utils/ProcessTermination.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Auth/IdService.h"
#include "FileSystem/Auth/LoginEnvironmentData.h"
#include "FileSystem/Auth/UserSession/FilespaceLoginControl.h"
#include "FileSystem/Auth/UserSession/IdServiceActor.h"
#include "FileSystem/Auth/UserSession/WebCryptoHelper.h"
#include "FileSystem/Auth/UserSession/WebServiceClientActor.h"
#include "FileSystem/Client/ClientWebServiceHeaders.h"
#include "FileSystem/Common/Utils/WebServiceFetcher.h"
#include "Session/Authentication/CryptoCredentials.h"
#include "Session/Http/SessionHttpPeers.h"
#include "Support/ObjectStore/Peers/AwaitingActor.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Peers/TinyproxyPeer.h"
#include "Support/Session/ServerSessionStandIn.h"
#include "Support/WebService/StandInWebService.h"
#include "Telemetry/TelemetryActor.h"

#include <Poco/JWT/Signer.h>
#include <Poco/JWT/Token.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/URI.h>
#include <Poco/Util/MapConfiguration.h>
#include <boost/lexical_cast.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace WebServiceClientStandInTestLocal {

using Auth::WebServiceClientSettings;
using Auth::WebServiceLoginClient;
using Auth::WebServiceMemberClient;

// The same text goes into the key file and into the signer that checks a token's signature later,
// so the trailing newline counts as part of the key.
const std::string tokenKey = "stand-in hub token key\n";

std::string Plain(const SecureString& text)
{
    return std::string(text.data(), text.size());
}

SecureString Secure(const std::string& text)
{
    return SecureString(text.begin(), text.end());
}

std::string Header(const Poco::JSON::Object::Ptr& entry, const std::string& name)
{
    const auto headers = entry->getObject("headers");
    return headers->has(name) ? headers->getValue<std::string>(name) : "<none>";
}

// One logged request as "<method> <path> ?<query> bearer=<token> body=<body>".
std::string Line(const Poco::JSON::Object::Ptr& entry)
{
    // The seven characters of "Bearer " are cut off. A value with another scheme is left whole, so
    // it shows up as a difference in the comparison instead of passing for a bearer token.
    std::string bearer = Header(entry, "Authorization");
    if (bearer.starts_with("Bearer "))
    {
        bearer.erase(0, 7);
    }
    const std::string body = entry->getValue<std::string>("body");
    return entry->getValue<std::string>("method") + " " + entry->getValue<std::string>("path") +
           " ?" + entry->getValue<std::string>("query") + " bearer=" + bearer +
           " body=" + (body.empty() ? "<none>" : body);
}

// The stand-in over HTTPS (its CA in the fetcher's configured-CA entry), a process of its own
// for each test serving the fixture made once for the token key, tinyproxy in front of it as the
// fetcher's proxy, and the fetcher and the client actor on a TestActorSystem whose
// test thread pumps while the fetcher's I/O thread talks to the stand-in.
class WebServiceClientStandInTest : public testing::Test
{
protected:
    // The initialisers rely on the order in which the members are declared: the key file needs the
    // folder, and the service needs the certificates and the key file. The actors follow in the
    // body, once the proxy's port and the service's URL exist.
    WebServiceClientStandInTest()
        : keyFile(WriteKey(folder.Path()))
        , service(tls.server, keyFile, StandInWebService::ProcessFixture(keyFile))
    {
        Poco::AutoPtr<Poco::Util::MapConfiguration> configuration{new Poco::Util::MapConfiguration};
        configuration->setString("tls.caFile", tls.ca.CertificateFile().string());
        configuration->setString("proxy", "http://127.0.0.1:" + std::to_string(proxy.Port()));
        // The configuration is captured as a counted pointer by value, so it lives until the
        // factory has built the fetcher, even if that happens after this constructor's local has
        // gone.
        fetcher = rig.system.CreateActorOf(
            rig.system.GetDefaultDispatcher(), "WebServiceFetcherActor",
            [configuration] { return std::make_unique<WebServiceFetcher>("", *configuration); });
        client = rig.system.CreateActorOf(
            rig.system.GetDefaultDispatcher(), "WebServiceClientActor",
            [this] { return std::make_unique<Auth::WebServiceClientActor>(fetcher); });
        rig.system.RunUntilIdle();
        // The URL is set through the client actor, as a program would do it, and so it also passes
        // the fetcher's own check of URLs.
        rig.Call(client, &WebServiceClientSettings::SetWebServiceUrl, service.BaseUrl());
    }

    // Stops the actors in the destructor's body, while the service and the proxy are still up.
    // Requests made during the stop can therefore still be answered.
    ~WebServiceClientStandInTest() override { rig.system.Stop(30); }

    // Static because it runs in the initialiser list, before the fixture is complete. The stream
    // is a temporary, closed at the end of its statement, so the file is fully written when the
    // service is given its path.
    static std::filesystem::path WriteKey(const std::filesystem::path& folder)
    {
        const auto file = folder / "token.key";
        std::ofstream(file) << tokenKey;
        return file;
    }

    template <typename Method, typename... Args>
    auto Call(Method method, Args&&... args)
    {
        return rig.Call(client, method, std::forward<Args>(args)...);
    }

    // The logged requests since the last call, as lines; every one carried the product headers
    // and a trace id of its own.
    std::vector<std::string> TakeLog()
    {
        // Both reads and clears the log, so an assertion sees just the requests of the step before
        // it. Log and ClearLog are separate calls: take the log when no request is under way, or
        // one that arrives between them goes unseen.
        std::vector<std::string> lines;
        const Poco::JSON::Array::Ptr log = service.Log();
        for (std::size_t index = 0; index < log->size(); ++index)
        {
            const auto entry = log->getObject(static_cast<unsigned>(index));
            lines.push_back(Line(entry));
            // These checks are EXPECTs because an ASSERT cannot be used in a function that returns
            // a value; the line is printed so that a failure names its request.
            EXPECT_EQ(Header(entry, "Zeltorane-Application"), "ZeltoDaemon") << lines.back();
            EXPECT_EQ(Header(entry, "Zeltorane-Platform"), "OSX") << lines.back();
            EXPECT_EQ(Header(entry, "Content-Type"), "application/json") << lines.back();
            const std::string traceId = Header(entry, "X-Trace-Id");
            EXPECT_EQ(traceId.size(), 36u) << lines.back();
            // The set belongs to the fixture, so a trace id must be new among all the requests
            // logged by the whole test and not just among those of this call.
            EXPECT_TRUE(traceIds.insert(traceId).second) << "a trace id twice: " << traceId;
        }
        service.ClearLog();
        return lines;
    }

    // The logged requests' paths since the last call.
    std::vector<std::string> TakePaths()
    {
        std::vector<std::string> paths;
        for (const std::string& line : TakeLog())
        {
            paths.push_back(line.substr(0, line.find(" ?")));
        }
        return paths;
    }

    Auth::FilespaceLoginResult Login(const std::string& user, const std::string& secret,
                                     const std::string& workspace, const std::string& filespace)
    {
        return Call(&WebServiceLoginClient::LoginToFilespace, user, Secure(secret), workspace,
                    filespace);
    }

    // The empty user and the token's three fields choose the service account's road. The workspace
    // name can stay empty because the workspace id comes from the account's own record.
    Auth::FilespaceLoginResult ServiceAccountLogin(const std::string& filespace = "alpha")
    {
        return Login("", service.Text("token"), "", filespace);
    }

    Auth::FilespaceLoginResult UserLogin(const std::string& filespace = "alpha")
    {
        return Login(service.Text("email"), service.Text("password"), service.Text("workspaceName"),
                     filespace);
    }

    std::string Workspace() const { return "workspaces/" + service.Text("workspaceId"); }

    // The index is the place in the fixture's list, on which the tests depend: 0 is the filespace
    // named "alpha" and 2 is the one a login to "twin" must choose.
    std::string FilespaceId(std::size_t index) const
    {
        return service.Fixture()
            ->getArray("filespaces")
            ->getObject(static_cast<unsigned>(index))
            ->getValue<std::string>("id");
    }

    // Pumps the actors until `done` holds (at most 30 s).
    void PumpUntil(const std::function<bool()>& done)
    {
        // The limit runs on the real clock, because the wait is for real network traffic. The
        // virtual clock is not moved here, so a condition that depends on a timer needs
        // AdvanceTime first.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done())
        {
            rig.system.RunUntilIdle();
            // A failed ASSERT returns from this function only. The test goes on after the call, so
            // the checks that follow may fail as well once the limit has passed.
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the condition never held";
            // Gives the fetcher's I/O thread and the service's process time to work; without the
            // pause the loop would spin on idle actors.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Keep this order. Members are built from top to bottom and destroyed in reverse, so the actor
    // system goes before the service and the proxy it talks to, and the folder with the key file
    // goes last.
    ScratchFolder folder;
    std::filesystem::path keyFile;
    TestTls tls;
    TinyproxyPeer proxy;
    StandInWebService service;
    AwaitingRig rig;
    ActorRef fetcher;
    ActorRef client;
    std::set<std::string> traceIds;
};

// One session from login to logout: the user's token buys the workspace token, that one buys the
// filespace tokens, and the refresh token buys a new access token. The steps cannot be reordered,
// since the service checks the token of an earlier step in each later one. The invalidations run
// from the innermost token outwards.
TEST_F(WebServiceClientStandInTest, EachOperationSendsTheRequestOfItsRow)
{
    const std::string ws = service.Text("workspaceId");
    const std::string alpha = FilespaceId(0);

    const Auth::UserLoginData user = Call(&WebServiceLoginClient::UserLogin, service.Text("email"),
                                          Secure(service.Text("password")));
    const Auth::WorkspaceLoginData workspace =
        Call(&WebServiceLoginClient::WorkspaceLogin, ws, user.accessToken);
    const Auth::WorkspaceMemberData member =
        Call(&WebServiceMemberClient::FetchWorkspaceMember, ws, workspace.accessToken);
    const Auth::FilespaceTokensData tokens =
        Call(&WebServiceLoginClient::FilespaceLogin, ws, alpha, workspace.accessToken);
    const Auth::CurrentPrincipal principal =
        Call(&WebServiceMemberClient::FetchCurrentPrincipal, ws, alpha, tokens.accessToken);
    const Auth::FilespaceTokensData renewed =
        Call(&WebServiceLoginClient::RefreshFilespaceToken, ws, tokens.refreshToken);
    Call(&WebServiceLoginClient::InvalidateFilespaceToken, ws, renewed.accessToken);
    Call(&WebServiceLoginClient::InvalidateWorkspaceToken, workspace.accessToken);
    Call(&WebServiceLoginClient::InvalidateUserToken, user.accessToken);
    const Auth::ServiceAccountData account =
        Call(&WebServiceMemberClient::FetchServiceAccount, Secure(service.Text("accessToken")));
    const Auth::ServiceAccountLoginData serviceLogin =
        Call(&WebServiceLoginClient::ServiceAccountLogin, Secure(service.Text("token")));

    const std::vector<std::string> log = TakeLog();
    // Eleven calls make twelve requests because UserLogin sends two. It is an ASSERT since the
    // lines below index into the log and take a range that starts at its third entry.
    ASSERT_EQ(log.size(), 12u);
    // The nonces in the two SCRAM messages cannot be foretold, so these lines are compared at
    // their start, and the first also at its end, around the unknown part.
    EXPECT_TRUE(
        log[0].starts_with(R"(POST user-login/first ? bearer=<none> body={"clientNonce":")"))
        << log[0];
    EXPECT_TRUE(log[0].ends_with(R"(","email":")" + service.Text("email") + R"("})")) << log[0];
    EXPECT_TRUE(log[1].starts_with(
        R"(POST user-login/final ?ephemeral=true bearer=<none> body={"fullNonce":")"))
        << log[1];
    const std::vector<std::string> expected = {
        R"(POST workspace-login ?ephemeral=true bearer=)" + Plain(user.accessToken) +
            R"( body={"workspaceId":")" + ws + R"("})",
        "GET " + Workspace() + "/members/me ? bearer=" + Plain(workspace.accessToken) +
            " body=<none>",
        "POST " + Workspace() + "/filespace-login ? bearer=" + Plain(workspace.accessToken) +
            R"( body={"filespaceId":")" + alpha + R"("})",
        "GET " + Workspace() + "/filespaces/" + alpha +
            "/principals/me ? bearer=" + Plain(tokens.accessToken) + " body=<none>",
        "POST " + Workspace() +
            R"(/filespace-login/refresh ? bearer=<none> body={"refreshToken":")" +
            Plain(tokens.refreshToken) + R"("})",
        "PUT " + Workspace() +
            R"(/filespace-login/invalidate ? bearer=<none> body={"accessToken":")" +
            Plain(renewed.accessToken) + R"("})",
        R"(PUT workspace-login/invalidate ? bearer=<none> body={"accessToken":")" +
            Plain(workspace.accessToken) + R"("})",
        R"(PUT user-login/invalidate ? bearer=<none> body={"accessToken":")" +
            Plain(user.accessToken) + R"("})",
        "GET service-accounts/me ? bearer=" + service.Text("accessToken") + " body=<none>",
        "GET service-accounts/me ? bearer=" + service.Text("accessToken") + " body=<none>",
    };
    // The last two lines are equal: FetchServiceAccount was handed the bearer alone and
    // ServiceAccountLogin the whole token, yet the service sees the same request from both. The
    // secret did not leave the client.
    EXPECT_EQ(std::vector<std::string>(log.begin() + 2, log.end()), expected);

    // The replies became their records.
    EXPECT_EQ(user.userEncryptedKey, service.Chain("userEncryptedKey"));
    EXPECT_EQ(workspace.workspaceId, ws);
    EXPECT_EQ(boost::uuids::to_string(member.id), service.Text("memberId"));
    EXPECT_EQ(boost::uuids::to_string(principal.principalId), service.Text("principalId"));
    // ASSERT and not EXPECT, so that a reply without its group stops the test before the later
    // checks.
    ASSERT_EQ(principal.groupCryptos.size(), 1u);
    EXPECT_EQ(account.workspaceId, ws);
    EXPECT_EQ(Plain(serviceLogin.secret), service.Chain("secret"));
    // A filespace token is an HS256 JWT over the token key, as the stand-in hub verifies it.
    Poco::JWT::Token claims;
    // tryVerify checks the signature and fills `claims` on success. Without the ASSERT the next
    // line would read the filespace id from an empty payload.
    ASSERT_TRUE(Poco::JWT::Signer(tokenKey).tryVerify(Plain(renewed.accessToken), claims));
    EXPECT_EQ(claims.payload().getValue<std::string>("filespaceId"), alpha);
    EXPECT_EQ(renewed.accessTokenTtl, 3600u);

    // What was invalidated is refused afterwards.
    EXPECT_THROW(
        Call(&WebServiceMemberClient::FetchCurrentPrincipal, ws, alpha, renewed.accessToken),
        UnauthorizedException);
    // The same tokens were accepted earlier in this test, so the refusals can only stem from the
    // invalidations and not from a malformed token.
    EXPECT_THROW(Call(&WebServiceMemberClient::FetchWorkspaceMember, ws, workspace.accessToken),
                 UnauthorizedException);
    EXPECT_THROW(Call(&WebServiceLoginClient::WorkspaceLogin, ws, user.accessToken),
                 UnauthorizedException);
    // Every request went through the proxy's tunnel.
    EXPECT_NE(proxy.Log().find("localhost:" + std::to_string(service.Port())), std::string::npos)
        << proxy.Log();
}

// A client that logs out and straight back in within the same second must get a token of its own:
// invalidating the first may not take the second with it.
TEST_F(WebServiceClientStandInTest, EachFilespaceLoginGetsATokenOfItsOwn)
{
    const std::string ws = service.Text("workspaceId");
    const std::string alpha = FilespaceId(0);
    // The account's access token serves directly as the bearer of a filespace login; a service
    // account needs no workspace login first.
    const SecureString account = Secure(service.Text("accessToken"));
    const Auth::FilespaceTokensData first =
        Call(&WebServiceLoginClient::FilespaceLogin, ws, alpha, account);
    Call(&WebServiceLoginClient::InvalidateFilespaceToken, ws, first.accessToken);
    const Auth::FilespaceTokensData second =
        Call(&WebServiceLoginClient::FilespaceLogin, ws, alpha, account);

    // If both logins gave the same token text, invalidating the first would refuse the second as
    // well. The fetch below proves it from the other side, for it throws when the second token is
    // refused.
    EXPECT_NE(Plain(second.accessToken), Plain(first.accessToken));
    EXPECT_EQ(boost::uuids::to_string(Call(&WebServiceMemberClient::FetchCurrentPrincipal, ws,
                                           alpha, second.accessToken)
                                          .principalId),
              service.Text("principalId"));
}

TEST_F(WebServiceClientStandInTest, LoginToFilespaceTakesBothRoadsToTheSameKeys)
{
    // The fixture keeps the member's key as DER in Base64, whereas the credentials carry a PEM
    // text in Base64. The fixture's key is converted once here so that both roads are compared
    // with the same text.
    const std::string memberKeyPem =
        Plain(WebCryptoHelper::ToPrivateKeyPem(Base64Decode(service.Chain("memberPrivateKeyDer"))));
    const auto expectKeys = [&](const Auth::FilespaceLoginResult& result) {
        EXPECT_EQ(Base64Decode(Plain(result.credentials.privateKey)), memberKeyPem);
        // The secret is compared in its Base64 form on both sides. It is decoded only when the
        // identity service is logged in.
        EXPECT_EQ(Plain(result.credentials.secret), service.Chain("workspaceCommonKey"));
        EXPECT_EQ(result.credentials.filespaceId, FilespaceId(0));
        // LoginToFilespace leaves the web service's URL unset on both roads. Whoever logs in an
        // identity service with a service account's credentials has to fill it in.
        EXPECT_FALSE(result.credentials.webServiceUrl);
        EXPECT_EQ(result.discoveryServiceEndpoint, "https://discovery.invalid/alpha");
        EXPECT_EQ(result.hubDataEndpoints, (std::vector<std::string>{"https://hub-1.invalid:443",
                                                                     "https://hub-2.invalid:443"}));
    };

    const Auth::FilespaceLoginResult account = ServiceAccountLogin();
    expectKeys(account);
    // On this road the credentials' token is the account's own access token, because no workspace
    // login takes place that could issue another.
    EXPECT_EQ(Plain(account.credentials.token), service.Text("accessToken"));
    EXPECT_EQ(TakePaths(), (std::vector<std::string>{"GET service-accounts/me",
                                                     "GET " + Workspace() + "/members/me",
                                                     "GET " + Workspace() + "/filespaces"}));

    const Auth::FilespaceLoginResult user = UserLogin();
    expectKeys(user);
    // The workspace token names the web service it came from.
    const Poco::JWT::Token token(Plain(user.credentials.token));
    EXPECT_EQ(token.payload().getValue<std::string>("iss"), service.BaseUrl());
    const std::vector<std::string> log = TakeLog();
    // Two SCRAM messages, the workspace by name, the workspace login and the list of filespaces.
    // The service account needed three requests for the same keys.
    ASSERT_EQ(log.size(), 5u);
    // The space in the workspace's name arrives as "%20". The scripted tests see the raw value in
    // the query, so the escaping happens in the fetcher.
    EXPECT_EQ(log[2], "GET workspace-login/config ?queryType=name&queryValue=Stand-in%20workspace "
                      "bearer=<none> body=<none>");
    EXPECT_TRUE(log[3].starts_with("POST workspace-login ?ephemeral=true")) << log[3];
    // The filespaces are listed with the workspace token, the same one the result hands to the
    // caller as its credentials' token.
    EXPECT_EQ(log[4], "GET " + Workspace() +
                          "/filespaces ? bearer=" + Plain(user.credentials.token) + " body=<none>");
}

TEST_F(WebServiceClientStandInTest, FailuresReachTheCallerAsWhatTheyAre)
{
    const std::string email = service.Text("email");
    const std::string password = service.Text("password");
    const std::string name = service.Text("workspaceName");
    // A refused proof, and a refused first message (whose reply body is the message).
    EXPECT_EQ(
        ThrownMessage<UnauthorizedException>([&] { Login(email, password + "x", name, "alpha"); }),
        "Invalid email or password.");
    // The first SCRAM message is sent without an error message of its own, so the service's reply
    // text comes through. It is searched for a part because the rest of the wording is the
    // service's.
    EXPECT_NE(ThrownMessage<UnauthorizedException>([&] {
                  Login("nobody@stand-in.invalid", password, name, "alpha");
              }).find("unknown user"),
              std::string::npos);
    EXPECT_EQ(ThrownMessage<ResourceNotFoundException>(
                  [&] { Login(email, password, "No such workspace", "alpha"); }),
              "No workspace with this name.");
    const Auth::UserLoginData user =
        Call(&WebServiceLoginClient::UserLogin, email, Secure(password));
    // The type and the text come from different sources: the exception is the one for a reply of
    // not found, while the words are the message that the workspace login attaches to its request.
    EXPECT_EQ(ThrownMessage<ResourceNotFoundException>([&] {
                  Call(&WebServiceLoginClient::WorkspaceLogin, service.Text("brokenWorkspaceId"),
                       user.accessToken);
              }),
              "You do not have permission to log into this workspace.");
    // A service-account secret that does not unwrap the account key.
    EXPECT_THROW(Login("", service.Text("wrongSecretToken"), "", "alpha"),
                 WrongCredentialsException);

    // The look-up by name: exact, first of twins, and the two not-found cases.
    EXPECT_EQ(ServiceAccountLogin("twin").credentials.filespaceId, FilespaceId(2));
    // "Alpha" differs from the existing "alpha" in case alone and is still not found. The last row
    // has a message of its own: the login has got past the name and fails on the discovery
    // endpoint.
    for (const auto& [filespace, message] : std::vector<std::pair<std::string, std::string>>{
             {"Alpha", "No filespace with this name."},
             {"no-id", "No filespace with this name."},
             {"empty-discovery", "Unable to fetch discovery endpoint."}})
    {
        // The capture copies the name into a variable of the lambda's own, because capturing a
        // structured binding directly is not accepted by all compilers.
        EXPECT_EQ(ThrownMessage<ResourceNotFoundException>(
                      [&, filespace = filespace] { ServiceAccountLogin(filespace); }),
                  message)
            << filespace;
    }
    // Drops the requests of the logins above, so that the path check below sees one request. The
    // header and trace id checks still run on what is dropped.
    TakeLog();

    // An id travels as one segment; one whose "/" would change the route is refused before
    // anything is sent.
    const SecureString token = Secure(service.Text("accessToken"));
    EXPECT_THROW(Call(&WebServiceMemberClient::FetchCurrentPrincipal, service.Text("workspaceId"),
                      std::string("x?y#z"), token),
                 UnauthorizedException);
    // The service got one segment, "x%3Fy%23z". Unescaped, the question mark would have started
    // the query and cut the rest of the path off.
    EXPECT_EQ(TakePaths(), (std::vector<std::string>{"GET " + Workspace() +
                                                     "/filespaces/x%3Fy%23z/principals/me"}));
    // The client escapes such an id and passes it on, as the tests with the scripted fetcher show,
    // so it is the real fetcher that turns it down. The empty log below confirms that it does so
    // without sending.
    EXPECT_THROW(Call(&WebServiceMemberClient::FetchWorkspaceMember, std::string("a/../b"), token),
                 InvalidArgumentException);
    EXPECT_TRUE(TakeLog().empty());
}

TEST_F(WebServiceClientStandInTest, TheUrlIsTheFetchersAsItStoredIt)
{
    // Trailing slashes are removed on storing, so reading the URL back gives the service's base
    // URL without them.
    Call(&WebServiceClientSettings::SetWebServiceUrl, service.BaseUrl() + "//");
    EXPECT_EQ(Call(&WebServiceClientSettings::GetWebServiceUrl), service.BaseUrl());
    // No bearer token may cross plain HTTP to another machine: refused, the URL kept.
    EXPECT_THROW(
        Call(&WebServiceClientSettings::SetWebServiceUrl, std::string("http://example.com/api")),
        InvalidArgumentException);
    // A refused URL must leave the former one in place: the setting either succeeds as a whole or
    // changes nothing.
    EXPECT_EQ(Call(&WebServiceClientSettings::GetWebServiceUrl), service.BaseUrl());
    EXPECT_TRUE(TakeLog().empty());
}

// The stand-ins of one process take kept RSA pairs for their fixtures rather than generating
// them: still no pair of one fixture is another's, nor one of another fixture's of the process.
TEST(WebServiceStandInFixtureTest, NoTwoFixturesOfAProcessShareAPair)
{
    // Collects five keys from each of two fixtures: the member's, the plain member's and those of
    // three groups. The keys are copied out as strings, as each service is destroyed at the end of
    // its round.
    std::vector<std::string> keys;
    for (int i = 0; i < 2; ++i)
    {
        const StandInWebService made;
        const Poco::JSON::Object::Ptr& fixture = made.Fixture();
        keys.push_back(made.Chain("memberPrivateKeyDer"));
        keys.push_back(fixture->getObject("plainMember")
                           ->getObject("chain")
                           ->getValue<std::string>("memberPrivateKeyDer"));
        for (const char* group : {"admins", "team", "inner"})
        {
            keys.push_back(fixture->getObject("groups")->getObject(group)->getValue<std::string>(
                "privateKeyDer"));
        }
    }
    // Named by their place, not printed: a failure shows no key.
    for (std::size_t at = 0; at < keys.size(); ++at)
    {
        // The key at `at` counts itself, so 1 means that no other place holds it. A single empty
        // key would also count 1, which is why emptiness is checked separately.
        EXPECT_EQ(std::count(keys.begin(), keys.end(), keys[at]), 1) << "pair " << at;
        EXPECT_FALSE(keys[at].empty()) << "pair " << at;
    }
}

// Telemetry through the same fetcher: posted with the session's filespace token, retried
// through five failures with back-off on the actor system's clock, then delivered once each, in
// order.
TEST_F(WebServiceClientStandInTest, TelemetryEventsArriveOnceEachInOrderAfterFailures)
{
    const std::string ws = service.Text("workspaceId");
    const Auth::FilespaceTokensData tokens =
        Call(&WebServiceLoginClient::FilespaceLogin, ws, FilespaceId(0),
             Secure(service.Text("accessToken")));
    // The session holds the filespace token, the headers actor is given the session, and the
    // telemetry actor gets its headers from that actor. The bearer seen in the log thus shows that
    // the whole chain works. The factory takes `tokens` by reference, which lives until the end of
    // the test.
    const ActorRef session =
        rig.system.CreateActorOf(rig.system.GetDefaultDispatcher(), "ServerSession", [&tokens] {
            auto standIn = std::make_unique<ServerSessionStandIn>();
            standIn->SetFilespaceTokens(UserTokens{Secure("id token"), tokens.accessToken});
            return standIn;
        });
    TelemetryActorParams params;
    params.headers = rig.system.CreateActorOf(
        rig.system.GetDefaultDispatcher(), "ClientWebServiceHeaders",
        [session] { return std::make_unique<ClientWebServiceHeaders>(session); });
    params.fetcher = fetcher;
    params.component = "Daemon";
    params.filespaceId = boost::lexical_cast<boost::uuids::uuid>(FilespaceId(0));
    params.componentVersion = "3.7.8299";
    const ActorRef telemetry =
        rig.system.CreateActorOf(rig.system.GetDefaultDispatcher(), "TelemetryActor",
                                 [params] { return std::make_unique<TelemetryActor>(params); });
    rig.system.RunUntilIdle();
    // Removes the filespace login from the log, so the count of eight further down covers the
    // telemetry posts alone.
    TakeLog();
    // Five failures are queued for this route. After they are used up the service answers as
    // usual, so the sixth post is the first to be accepted.
    service.Script("POST", "telemetry/events",
                   R"([{"status": 500}, {"status": 500}, {"status": 500}, {"status": 500},
                       {"status": 500}])");

    std::vector<std::int64_t> virtualTimes;
    for (const std::string name : {"First", "Second", "Third"})
    {
        const std::int64_t start = rig.system.Now();
        // Sent without waiting, because the reply comes only after the back-off sleeps and those
        // end only when this thread moves the virtual clock.
        std::future<void> sent =
            ActorsTest::SendCall(0, telemetry, &TelemetryActorBase::SendEvent, name,
                                 Poco::JSON::Object::Ptr(), std::optional<std::string>());
        // The back-off sleeps on the virtual clock; the posts take real time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (sent.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        {
            // Each round waits up to 5 ms of real time for a post to return and then moves the
            // virtual clock on by 250 ms. Advancing in small steps lets a post under way finish
            // between them; the first event needs at least 62 rounds, since 15500 / 250 = 62.
            rig.system.AdvanceTime(250);
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << name << " was never sent";
        }
        sent.get();
        // Measured on the virtual clock in milliseconds. For the first event this spans 500 + 1000
        // + 2000 + 4000 + 8000 = 15500 ms of sleeps, the lower bound checked after the loop.
        virtualTimes.push_back(rig.system.Now() - start);
    }
    // Five back-off sleeps of at least 0.5, 1, 2, 4 and 8 s before the first event went out.
    EXPECT_GE(virtualTimes[0], 15500);

    const std::vector<std::string> log = TakeLog();
    // Five refused posts and three accepted ones. More would mean a repeated delivery, fewer a
    // missing retry.
    ASSERT_EQ(log.size(), 8u);
    for (const std::string& line : log)
    {
        EXPECT_TRUE(line.starts_with("POST telemetry/events ? bearer=" + Plain(tokens.accessToken) +
                                     " body="))
            << line;
    }
    // The log holds the refused posts too, so the delivery is judged by the sink. A post carries a
    // list of events, hence the two loops that flatten them in order of arrival.
    const Poco::JSON::Array::Ptr sink = service.Sink();
    std::vector<std::string> delivered;
    for (std::size_t index = 0; index < sink->size(); ++index)
    {
        const auto events = sink->getObject(static_cast<unsigned>(index))->getArray("events");
        for (std::size_t event = 0; event < events->size(); ++event)
        {
            delivered.push_back(events->getObject(static_cast<unsigned>(event))
                                    ->getValue<std::string>("eventName"));
        }
    }
    EXPECT_EQ(delivered, (std::vector<std::string>{"First", "Second", "Third"}));
}

// Set in the environment of the fresh process that checks the termination after three
// unauthorized refreshes, which happens once per process.
constexpr const char* TerminationProcessVariable = "ZT_WEB_SERVICE_TERMINATION_PROCESS";

// The identity service over the client actor, logged in with what LoginToFilespace returned.
class IdentityEndToEndTest : public WebServiceClientStandInTest
{
protected:
    // Logs the identity service in with the result's credentials, decoded; a service account's
    // login names the web service, a user's token does.
    void LoginIdService(const Auth::FilespaceLoginResult& result, bool serviceAccount)
    {
        idService =
            rig.system.CreateActorOf(rig.system.GetDefaultDispatcher(), "IdServiceActor", [this] {
                return std::make_unique<Auth::IdServiceActor>(client);
            });
        rig.system.RunUntilIdle();
        // A copy, as the result is const and its keys have to be changed: LoginToFilespace returns
        // the private key and the secret in Base64, while the identity service takes them decoded.
        Auth::CryptoCredentials credentials = result.credentials;
        credentials.privateKey = Base64Decode<SecureString>(Plain(result.credentials.privateKey));
        credentials.secret = Base64Decode<SecureString>(Plain(result.credentials.secret));
        if (serviceAccount)
        {
            credentials.webServiceUrl = service.BaseUrl();
        }
        // This call makes the filespace login and the first fetch of the principal, so on return
        // the service's log already holds both.
        rig.Call(idService, &Auth::FilespaceLoginControl::Login, credentials);
    }

    // Not a plain read: once the token is inside its renewal window, this call makes the identity
    // service renew it, which sends a request that shows in the log.
    SecureString ActiveToken()
    {
        return rig.Call(idService, &Auth::FilespaceLoginControl::GetActiveFilespaceToken);
    }

    // Stops the identity service, pumping while its stop invalidates the filespace token.
    void StopIdService()
    {
        // The actor sends the invalidation while it stops and must wait for the reply over the
        // network, so one round of pumping would not do. It counts as stopped when its name is no
        // longer found.
        idService->Tell(std::make_unique<StopMessage>(0), nullptr);
        PumpUntil([&] { return !rig.system.GetActor("IdServiceActor"); });
    }

    // Moves the virtual clock on, then pumps until `requests` requests have reached the
    // stand-in since the log was last taken.
    void AdvanceAndAwait(std::int64_t ms, std::size_t requests)
    {
        // Requests logged before the call count too unless the log was taken. The wait ends when a
        // request has reached the service, which is before the actor has handled the reply, so a
        // test that checks the effect has to pump for it as well.
        rig.system.AdvanceTime(ms);
        PumpUntil([&] { return service.Log()->size() >= requests; });
    }

    // The groups whose cryptos the identity service holds, beside the user's own.
    std::size_t GroupCount()
    {
        // Relies on the user's own entry being in the map, as it is after a login. The size is
        // unsigned, so subtracting from an empty map would give a huge number instead of -1.
        return rig.Call(idService, &Auth::IdService::GetPrincipalCryptos).size() - 1;
    }

    boost::uuids::uuid Group(const std::string& name) const
    {
        return boost::lexical_cast<boost::uuids::uuid>(
            service.Fixture()->getObject("groups")->getObject(name)->getValue<std::string>(
                "principalId"));
    }

    ActorRef idService;
};

TEST_F(IdentityEndToEndTest, AServiceAccountsShortTokenIsRenewedOnceForThreeCallers)
{
    // A lifetime of 4 s is renewed from 2 s before its end: min(300 s, TTL / 2).
    service.Switch(R"({"accessTokenTtl": 4})");
    // The short lifetime was set before this line, so the filespace token that the identity
    // service obtains later is issued with it.
    const Auth::FilespaceLoginResult result = ServiceAccountLogin();
    TakeLog();
    // Taken before the login, so the token cannot be older than this moment. The end of the login
    // gives the other bound: by then it has been issued, and 2050 ms later its window has opened
    // with 50 ms to spare.
    const auto loggedInAt = std::chrono::steady_clock::now();
    LoginIdService(result, true);
    // The token was issued somewhere in the login: its renewal window has surely begun 2 s after
    // the login returned, whatever a loaded machine made the login take.
    const auto renewableBy =
        std::max(loggedInAt + std::chrono::milliseconds(2300),
                 std::chrono::steady_clock::now() + std::chrono::milliseconds(2050));
    const Auth::LoginEnvironmentData who =
        rig.Call(idService, &Auth::IdService::GetLoginEnvironment);
    EXPECT_EQ(boost::uuids::to_string(*who.serviceAccountId), service.Text("accountId"));
    EXPECT_EQ(boost::uuids::to_string(who.principalId), service.Text("memberId"));
    EXPECT_EQ(who.filespaceId, FilespaceId(0));
    const std::vector<std::string> login = TakeLog();
    // The account, the filespace login and the principal; the member is not fetched again, since
    // the credentials already hold its keys.
    ASSERT_EQ(login.size(), 3u);
    EXPECT_EQ(login[0],
              "GET service-accounts/me ? bearer=" + service.Text("accessToken") + " body=<none>");
    EXPECT_TRUE(login[1].starts_with("POST " + Workspace() +
                                     "/filespace-login ? bearer=" + service.Text("accessToken")))
        << login[1];
    // Asked for well before the window opens, so it is still the token of the login. The
    // comparison with the bearer of the third request confirms it.
    const SecureString first = ActiveToken();
    EXPECT_TRUE(login[2].starts_with("GET " + Workspace() + "/filespaces/" + FilespaceId(0) +
                                     "/principals/me ? bearer=" + Plain(first)))
        << login[2];
    EXPECT_EQ(GroupCount(), 1u);

    // A sleep in real time, because this test does not move the virtual clock itself and the
    // service issues its tokens by real time.
    std::this_thread::sleep_until(renewableBy);
    std::vector<std::future<SecureString>> callers;
    for (int caller = 0; caller < 3; ++caller)
    {
        // All three calls are queued before the first is pumped, so the second and third arrive
        // while the first one's renewal is still open. Calling one after the other would test
        // merely that a fresh token is kept.
        callers.push_back(ActorsTest::SendCall(
            0, idService, &Auth::FilespaceLoginControl::GetActiveFilespaceToken));
    }
    std::vector<std::string> tokens;
    for (auto& caller : callers)
    {
        tokens.push_back(Plain(rig.Pump(caller)));
    }
    EXPECT_NE(tokens[0], Plain(first));
    // All three callers get the new token. Along with the single request in the log, this shows
    // that the later callers joined the renewal already running and did not start their own.
    EXPECT_EQ(tokens, std::vector<std::string>(3, tokens[0]));
    const std::vector<std::string> renewal = TakeLog();
    ASSERT_EQ(renewal.size(), 1u);
    EXPECT_TRUE(renewal[0].starts_with("POST " + Workspace() +
                                       "/filespace-login/refresh ? bearer=<none> body="))
        << renewal[0];

    // The stop must invalidate the renewed token, tokens[0]. Sending the first one would leave the
    // live token valid after the logout.
    StopIdService();
    EXPECT_EQ(TakeLog(),
              (std::vector<std::string>{
                  "PUT " + Workspace() +
                  R"(/filespace-login/invalidate ? bearer=<none> body={"accessToken":")" +
                  tokens[0] + R"("})"}));
}

TEST_F(IdentityEndToEndTest, PrincipalKeyChainsAreRefreshedEveryTwentySeconds)
{
    LoginIdService(ServiceAccountLogin(), true);
    TakeLog();
    EXPECT_EQ(GroupCount(), 1u);
    EXPECT_FALSE(rig.Call(idService, &Auth::IdService::GetLoginEnvironment).isAdmin);

    // Changes what the service will answer from now on. The identity service cannot know until its
    // next refresh, which is what the 19 s step below relies on.
    service.Switch(R"({"groups": ["team", "inner"], "isAdmin": true})");
    // 19000 ms is just short of the period and must send nothing; the further 1000 ms reach 20000
    // and must send one request. Together they pin the period from both sides.
    rig.system.AdvanceTime(19000);
    EXPECT_TRUE(TakeLog().empty());
    AdvanceAndAwait(1000, 1);
    // The request has been logged by now, but its reply may still be on the way, so the test pumps
    // until the new groups are in place.
    PumpUntil([&] { return GroupCount() == 2; });
    const Auth::PrincipalCryptoMap cryptos =
        rig.Call(idService, &Auth::IdService::GetPrincipalCryptos);
    EXPECT_TRUE(cryptos.contains(Group("team")) && cryptos.contains(Group("inner")));
    EXPECT_TRUE(rig.Call(idService, &Auth::IdService::GetLoginEnvironment).isAdmin);

    // An empty list must remove the groups held so far. This shows that a refresh replaces the key
    // chains and does not add to them.
    service.Switch(R"({"groups": []})");
    // The log still holds the first refresh, so the count of 1 is met at once. The wait for the
    // second refresh is done by the GroupCount condition on the next line.
    AdvanceAndAwait(20000, 1);
    PumpUntil([&] { return GroupCount() == 0; });
    const std::vector<std::string> refreshes = TakeLog();
    // Two periods, two requests. The calls made in between to read the cryptos and the login
    // environment are answered from what is held and send nothing.
    ASSERT_EQ(refreshes.size(), 2u);
    EXPECT_TRUE(refreshes[1].starts_with("GET " + Workspace() + "/filespaces/" + FilespaceId(0) +
                                         "/principals/me ? bearer=" + Plain(ActiveToken())))
        << refreshes[1];
    StopIdService();
}

TEST_F(IdentityEndToEndTest, AUserLogsInBySCRAMThroughTheWholeRoad)
{
    // Passing false leaves the URL unset, so the identity service has to take the web service from
    // the token's issuer.
    LoginIdService(UserLogin(), false);
    const Auth::LoginEnvironmentData who =
        rig.Call(idService, &Auth::IdService::GetLoginEnvironment);
    EXPECT_EQ(who.email, service.Text("email"));
    EXPECT_EQ(boost::uuids::to_string(*who.userId), service.Text("userId"));
    EXPECT_EQ(boost::uuids::to_string(who.principalId), service.Text("memberId"));
    // A user's login fills the email and the user id, a service account's login the account id;
    // the one field must stay unset when the other kind logs in.
    EXPECT_FALSE(who.serviceAccountId);
    EXPECT_EQ(GroupCount(), 1u);
    // The token's issuer is the URL the client already has.
    EXPECT_EQ(Call(&WebServiceClientSettings::GetWebServiceUrl), service.BaseUrl());
    StopIdService();
    const std::vector<std::string> paths = TakePaths();
    // Only the tail is compared. The log was not taken after UserLogin, so the five requests of
    // the user's road come before these three: the filespace login, the principal and the
    // invalidation by the stop.
    EXPECT_EQ(std::vector<std::string>(paths.end() - 3, paths.end()),
              (std::vector<std::string>{"POST " + Workspace() + "/filespace-login",
                                        "GET " + Workspace() + "/filespaces/" + FilespaceId(0) +
                                            "/principals/me",
                                        "PUT " + Workspace() + "/filespace-login/invalidate"}));
}

// The process ends itself once, the first time, so this runs in a process of its own.
TEST_F(IdentityEndToEndTest, ThreeUnauthorizedRefreshesInARowEndTheProcessOnce)
{
    // Runs the disabled test below by its full name, so renaming either one means changing this
    // string. The expected 0 is the result of a run whose checks all passed.
    EXPECT_EQ(RunInFreshProcess("IdentityEndToEndTest.DISABLED_ThreeUnauthorizedRefreshes",
                                TerminationProcessVariable),
              0);
}

// The DISABLED_ prefix keeps GoogleTest from running this in the normal pass, where it would use
// up the process's one termination. The check on the variable catches a run that was asked for
// disabled tests directly.
TEST_F(IdentityEndToEndTest, DISABLED_ThreeUnauthorizedRefreshes)
{
    ASSERT_NE(std::getenv(TerminationProcessVariable), nullptr)
        << "runs in the fresh process that ThreeUnauthorizedRefreshesInARowEndTheProcessOnce "
           "starts";
    std::vector<ProcessTerminationRequest> requests;
    // The handler records the request in place of ending the process, so the test can go on and
    // look at it. `requests` is declared first because the handler holds a reference to it and
    // must be gone before it is destroyed.
    const ScopedProcessTerminationHandler handler(
        [&requests](const ProcessTerminationRequest& request) { requests.push_back(request); });
    LoginIdService(ServiceAccountLogin(), true);
    const std::string principalPath = "workspaces/" + service.Text("workspaceId") + "/filespaces/" +
                                      FilespaceId(0) + "/principals/me";
    // Scripted after the login, because the login fetches the same path. Scripted earlier, its
    // first 401 would have hit the login and not a refresh.
    service.Script("GET", principalPath,
                   R"([{"status": 401, "body": {"message": "revoked"}},
                       {"status": 401, "body": {"message": "revoked"}},
                       {"status": 401, "body": {"message": "member removed"}}])");
    TakeLog();
    // Two refreshes, 20 s apart, are refused without consequence. The log is taken after each so
    // that the wait for one request in the next round starts from zero.
    for (int refresh = 1; refresh <= 2; ++refresh)
    {
        AdvanceAndAwait(20000, 1);
        TakeLog();
        EXPECT_TRUE(requests.empty()) << "after refresh " << refresh;
    }
    AdvanceAndAwait(20000, 1);
    // The third refusal has been sent by the service but perhaps not yet handled, so the test
    // pumps until the termination is requested.
    PumpUntil([&] { return !requests.empty(); });
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, ProcessTerminationRequest::Kind::Signal);
    // The third reply has a text of its own, "member removed", while the first two say "revoked".
    // Finding it shows that the reason reports the refusal that tipped the count.
    EXPECT_NE(requests[0].reason.find("member removed"), std::string::npos) << requests[0].reason;
    // No refresh follows.
    TakeLog();
    // Long enough for three more refreshes at 20 s each, had they not been stopped.
    rig.system.AdvanceTime(60000);
    // The absence of a request cannot be awaited, so the I/O thread gets a fixed time in which a
    // wrongly sent one would reach the service's log.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    rig.system.RunUntilIdle();
    EXPECT_TRUE(TakeLog().empty());
    EXPECT_EQ(requests.size(), 1u);
    StopIdService();
}

} // namespace WebServiceClientStandInTestLocal
