#include "Actors/ExternalQuery.h"
#include "Actors/TcpTransport/TcpActorTransport.h"
#include "Actors/TcpTransport/TcpConnectionBase.h"
#include "Actors/TcpTransport/TcpHost.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Eventually.h"
#include "Common/LogCapture.h"
#include "Common/Utils/ProcessTermination.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Auth/IdServiceActorTestSupport.h"
#include "Session/AuthProxy.h"
#include "Session/Authentication/UserCredentials.h"
#include "Session/Hub/SessionOnDirectRoad.h"
#include "Session/ServerSessionActor.h"
#include "Session/ServerSessionWorld.h"
#include "Session/SessionProxy.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Hub/HubCertificatesTest.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubServices.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/TestHub.h"
#include "Support/Hub/TestHubProcess.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Service/CallFailure.h"
#include "Support/Service/ProbeProxy.h"

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ServerSessionHubTestLocal {
namespace {

using namespace std::chrono_literals;
using namespace SessionTest;
using ServiceTest::FailureOf;
using ServiceTest::IsReady;
using ServiceTest::Probe;
using ServiceTest::ProbeProxy;

// The hub session in process on the stand-in hub's direct road, on the virtual clock: the session
// proxy and two service proxies that take their heartbeat and session token from the session.
class ServerSessionOnTestHub : public ::testing::Test
{
protected:
    ServerSessionOnTestHub()
    {
        options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
        options.users = {{"alice", "correct horse", false}, {"guest", "", true}};
        hub = std::make_unique<TestHub>(options, system);
        control =
            system.CreateActorOf(system.GetDefaultDispatcher(), "FilespaceLoginControl", [this] {
                return std::make_unique<ScriptedLoginControl>(controlScript);
            });
        const DirectRoadSession road =
            StartOnDirectRoad(system, *hub, control, {"FirstProxy", "SecondProxy"});
        session = road.session;
        probes = road.probes;
    }

    ~ServerSessionOnTestHub() override { DirectRoadSession{session, probes}.StopProbes(system); }

    std::future<std::uint64_t> StartCall(const ActorRef& probe)
    {
        auto future = ActorsTest::SendCall(0, probe, &Probe::Call, std::int64_t{5000});
        system.RunUntilIdle();
        return future;
    }

    std::future<std::string> StartPasswordLogin(const std::string& user,
                                                const std::string& password)
    {
        Auth::UserCredentials credentials;
        credentials.key.name = user;
        credentials.secret = SecureString(password);
        auto login = ActorsTest::SendCall(0, session, &ServerSession::PasswordLogin, credentials);
        system.RunUntilIdle();
        return login;
    }

    std::string Token(const std::string& subject, std::chrono::seconds lifetime = 1h) const
    {
        return HubTest::HubJwtMaker(options.tokenKeyFile)
            .Make(subject, options.filespaceId, lifetime);
    }

    ScratchFolder folder;
    TestHubOptions options;
    TestActorSystem system;
    std::unique_ptr<TestHub> hub;
    std::shared_ptr<LoginControlScript> controlScript = std::make_shared<LoginControlScript>();
    ActorRef control;
    ActorRef session;
    std::vector<ActorRef> probes;
};

TEST_F(ServerSessionOnTestHub, FilespaceTokenLoginReachesEveryProxyAndIsRenewedWhenItChanges)
{
    // Without a session the hub refuses the proxies' calls.
    std::future<std::uint64_t> early = StartCall(probes[0]);
    EXPECT_FALSE(FailureOf<UnauthorizedException>(early).empty());

    controlScript->token = SecureString(Token("alice"));
    std::future<void> login = ActorsTest::SendCall(0, session, &ServerSession::WebServiceLogin,
                                                   Auth::CryptoCredentials{});
    system.RunUntilIdle();
    ASSERT_TRUE(IsReady(login));
    login.get();
    const std::string first = ActorsTest::Call(system, session, &ServerSession::GetSessionToken);
    EXPECT_TRUE(hub->Sessions().Find(first).has_value());
    for (const ActorRef& probe : probes)
    {
        std::future<std::uint64_t> call = StartCall(probe);
        ASSERT_TRUE(IsReady(call));
        EXPECT_NO_THROW(call.get());
    }

    // A changed filespace token opens a new session within the 10 s check.
    controlScript->token = SecureString(Token("alice", 2h));
    system.AdvanceTime(10000);
    const std::string second = ActorsTest::Call(system, session, &ServerSession::GetSessionToken);
    EXPECT_NE(second, first);
    EXPECT_EQ(hub->Sessions().Count(), 2u);
    std::future<std::uint64_t> call = StartCall(probes[1]);
    EXPECT_NO_THROW(call.get());
}

TEST_F(ServerSessionOnTestHub, SsoLoginOpensASessionTheProxiesUse)
{
    std::future<bool> login =
        ActorsTest::SendCall(0, session, &ServerSession::SsoLogin,
                             UserTokens{SecureString(Token("bob")), SecureString("access")});
    system.RunUntilIdle();
    EXPECT_TRUE(login.get());
    std::future<std::uint64_t> call = StartCall(probes[0]);
    EXPECT_NO_THROW(call.get());

    // A pair the hub refuses reaches the caller; a login the caller made ends no process.
    std::vector<std::string> reasons;
    ScopedProcessTerminationHandler handler(
        [&](const ProcessTerminationRequest& request) { reasons.push_back(request.reason); });
    ScratchFolder other;
    const HubTest::HubJwtMaker forger(HubTest::WriteHubTokenKey(other.Path(), "not the key"));
    std::future<bool> forged = ActorsTest::SendCall(
        0, session, &ServerSession::SsoLogin,
        UserTokens{SecureString(forger.Make("bob", options.filespaceId)), SecureString()});
    system.RunUntilIdle();
    EXPECT_FALSE(FailureOf<UnauthorizedException>(forged).empty());
    EXPECT_TRUE(reasons.empty());
}

// The session logins the hub process has served.
std::uint64_t LoginCalls(TestHubProcess& hub)
{
    Poco::JSON::Parser parser;
    const auto all = parser.parse(hub.Command("counters")).extract<Poco::JSON::Object::Ptr>();
    return all->getObject("services")
        ->getObject(HubTest::SessionServiceName)
        ->getObject("LOGIN")
        ->getValue<std::uint64_t>("calls");
}

TEST_F(ServerSessionOnTestHub, PasswordLoginBySCRAM)
{
    // A user without proof ends at the challenge; a wrong password is refused at the proof.
    EXPECT_EQ(StartPasswordLogin("guest", "").get(), "DEFAULT");
    std::future<std::string> wrong = StartPasswordLogin("alice", "wrong horse");
    EXPECT_FALSE(FailureOf<UnauthorizedException>(wrong).empty());
    std::future<std::string> unknown = StartPasswordLogin("mallory", "correct horse");
    EXPECT_FALSE(FailureOf<UnauthorizedException>(unknown).empty());
    EXPECT_EQ(hub->Sessions().Count(), 0u);

    std::future<std::string> right = StartPasswordLogin("alice", "correct horse");
    EXPECT_EQ(right.get(), "SCRAM");
    const std::string token = ActorsTest::Call(system, session, &ServerSession::GetSessionToken);
    ASSERT_TRUE(hub->Sessions().Find(token).has_value());
    EXPECT_EQ(hub->Sessions().Find(token)->principal, "alice");
    std::future<std::uint64_t> call = StartCall(probes[0]);
    EXPECT_NO_THROW(call.get());

    // A session the hub forgets is renewed by the first call it refuses, long before the 600 s
    // refresh, and the call goes once more.
    hub->Sessions().Clear();
    std::future<std::uint64_t> forgotten = StartCall(probes[0]);
    ASSERT_TRUE(IsReady(forgotten));
    EXPECT_NO_THROW(forgotten.get());
    const std::string renewed = ActorsTest::Call(system, session, &ServerSession::GetSessionToken);
    EXPECT_NE(renewed, token);
    EXPECT_TRUE(hub->Sessions().Find(renewed).has_value());
}

// Both clients' sessions expire while both write: the first refused call of either proxy logs
// in again, once for all of them, and every refused call is sent again and served. A login that
// fails then shows the hub as unreachable, refuses calls at once, and the next check logs in.
TEST_F(ServerSessionOnTestHub, ExpiredSessionIsRenewedOnceAndTheRefusedCallsSentAgain)
{
    controlScript->token = SecureString(Token("alice"));
    std::future<void> login = ActorsTest::SendCall(0, session, &ServerSession::WebServiceLogin,
                                                   Auth::CryptoCredentials{});
    system.RunUntilIdle();
    login.get();
    const std::string first = ActorsTest::Call(system, session, &ServerSession::GetSessionToken);
    const int queriesBefore = controlScript->tokenQueries;

    hub->Sessions().Clear();
    std::vector<std::future<std::uint64_t>> calls;
    for (int round = 0; round < 3; ++round)
    {
        for (const ActorRef& probe : probes)
        {
            calls.push_back(ActorsTest::SendCall(0, probe, &Probe::Call, std::int64_t{5000}));
        }
    }
    system.RunUntilIdle();
    for (auto& call : calls)
    {
        ASSERT_TRUE(IsReady(call));
        EXPECT_NO_THROW(call.get());
    }
    const std::string second = ActorsTest::Call(system, session, &ServerSession::GetSessionToken);
    EXPECT_NE(second, first);
    EXPECT_EQ(hub->Sessions().Count(), 1u) << "one login for every refused call";
    EXPECT_EQ(controlScript->tokenQueries, queriesBefore + 1);
    EXPECT_TRUE(ActorsTest::Call(system, session, &HeartbeatAux::IsConnected));

    // The session service fails the renewal: the refusal reaches the caller, the state says the
    // hub is not reachable and calls are refused without being sent.
    hub->Sessions().Clear();
    hub->Faults().Add("fail SessionService.LOGIN*1 1 down");
    std::future<std::uint64_t> refused = StartCall(probes[0]);
    EXPECT_EQ(FailureOf<UnauthorizedException>(refused),
              "Invalid session: unknown or expired token");
    EXPECT_FALSE(ActorsTest::Call(system, session, &HeartbeatAux::IsConnected));
    std::future<std::uint64_t> offline = StartCall(probes[1]);
    EXPECT_FALSE(FailureOf<TransportException>(offline).empty());

    // The next check, after the failed-login interval, logs in and brings the hub back.
    system.AdvanceTime(59000);
    EXPECT_FALSE(ActorsTest::Call(system, session, &HeartbeatAux::IsConnected));
    system.AdvanceTime(1000);
    EXPECT_TRUE(ActorsTest::Call(system, session, &HeartbeatAux::IsConnected));
    std::future<std::uint64_t> back = StartCall(probes[1]);
    EXPECT_NO_THROW(back.get());
    EXPECT_EQ(hub->Sessions().Count(), 1u);
}

// A client process of the stand-in hub process over loopback TLS, as the daemon reaches its hub:
// the transport, the session proxy, the session with the transport's host for the hub, and a
// service proxy that follows the session.
class ServerSessionOverTls : public HubCertificatesTest
{
protected:
    ServerSessionOverTls()
    {
        options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
        options.usersFile = folder.Path() / "users";
        std::ofstream(options.usersFile) << "password alice correct horse\ndefault guest\n";
    }

    ~ServerSessionOverTls() override
    {
        if (client)
        {
            client->Stop(30);
        }
        if (transport)
        {
            transport->Stop();
        }
    }

    void Connect(std::uint16_t port)
    {
        client = std::make_unique<ActorSystem>(std::make_unique<ClientDispatcher>(2));
        transport = HubTest::ConnectHubTransport(*client, *shared, options.filespaceId, port);
        const std::string base =
            "actor.tcp://" + options.filespaceId + "/" + options.filespaceId + "/";
        const ActorRef sessionService = client->GetActor(base + HubTest::SessionServiceName);
        const ActorRef echoService = client->GetActor(base + HubTest::EchoServiceName);
        const ActorRef proxy =
            client->CreateActorOf(client->GetDefaultDispatcher(), "SessionProxy", [sessionService] {
                return std::make_unique<SessionProxy>(sessionService);
            });
        const ActorRef authService = client->GetActor(base + HubTest::AuthServiceName);
        const ActorRef authProxy =
            client->CreateActorOf(client->GetDefaultDispatcher(), "AuthProxy", [authService] {
                return std::make_unique<AuthProxy>(authService);
            });
        const ActorRef control = StartLoginControl();
        session = client->CreateActorOf(client->GetDefaultDispatcher(), "ServerSession", [=, this] {
            return std::make_unique<ServerSessionActor>(transport.get(), options.filespaceId,
                                                        ActorRefWeak(), proxy, authProxy, control);
        });
        probe = client->CreateActorOf(client->GetDefaultDispatcher(), "EchoProbe", [=, this] {
            return std::make_unique<ProbeProxy>(echoService, session, session);
        });
        otherProbe =
            client->CreateActorOf(client->GetDefaultDispatcher(), "OtherEchoProbe", [=, this] {
                return std::make_unique<ProbeProxy>(echoService, session, session);
            });
    }

    // The session's filespace login control, on the client system.
    virtual ActorRef StartLoginControl()
    {
        return client->CreateActorOf(
            client->GetDefaultDispatcher(), "FilespaceLoginControl",
            [this] { return std::make_unique<ScriptedLoginControl>(controlScript); });
    }

    // Waits for the session's first check to find the hub's connection up.
    void AwaitConnected()
    {
        ASSERT_TRUE(Eventually([&] {
            auto connected = ExternalQuery<>::SendCall(0, session, &HeartbeatAux::IsConnected);
            return HubTest::WaitFor(connected);
        }));
    }

    void WebServiceLogin(const std::string& token)
    {
        controlScript->token = SecureString(token);
        auto login = ExternalQuery<>::SendCall(0, session, &ServerSession::WebServiceLogin,
                                               Auth::CryptoCredentials{});
        HubTest::WaitFor(login);
    }

    std::future<std::uint64_t> StartCall(std::int64_t limitMs = 5000)
    {
        return ExternalQuery<>::SendCall(0, probe, &Probe::Call, limitMs);
    }

    std::string SessionToken()
    {
        auto token = ExternalQuery<>::SendCall(0, session, &ServerSession::GetSessionToken);
        return HubTest::WaitFor(token);
    }

    std::string Token(const std::string& subject) const
    {
        return HubTest::HubJwtMaker(options.tokenKeyFile).Make(subject, options.filespaceId);
    }

    // A capture for a test that reads the client's log. Set before Connect and dropped only
    // after the destructor has stopped the client: the logger's channel is swapped without a
    // lock, so a capture that starts or ends while the client's threads log races with them.
    std::optional<LogCapture> capture;
    ScratchFolder folder;
    TestHubOptions options;
    std::shared_ptr<LoginControlScript> controlScript = std::make_shared<LoginControlScript>();
    std::unique_ptr<ActorSystem> client;
    std::shared_ptr<TcpActorTransport> transport;
    ActorRef session;
    ActorRef probe;
    ActorRef otherProbe;
};

// The identity service over its scripted web service as the session's login control, with the
// filespace tokens the hub's key signs.
class ServerSessionOverTlsWithIdService : public ServerSessionOverTls
{
protected:
    ActorRef StartLoginControl() override
    {
        return IdServiceTest::StartIdActors(*client, script, notifications).idService;
    }

    std::shared_ptr<WebServiceTest::WebServiceScript> script =
        std::make_shared<WebServiceTest::WebServiceScript>();
    std::shared_ptr<std::vector<Auth::PrincipalCryptoMap>> notifications =
        std::make_shared<std::vector<Auth::PrincipalCryptoMap>>();
};

// Every proxy has the session token when the login returns; when the identity service renews the
// filespace token, the session's next check logs in with the new one and tells the proxies.
TEST_F(ServerSessionOverTlsWithIdService, WebServiceLoginReachesEveryProxyAndFollowsTheToken)
{
    using IdServiceTest::IdWorld;
    // The session looks at the filespace token every second rather than every ten, so the
    // renewal below is found by the first check after it is due rather than up to ten seconds
    // later, which under load left too little of the wait for the second login.
    DebugPointManager::Enable();
    const char* const renewCheck = "ServerSessionActor.TokenRenewCheckTime";
    DebugPointManager::Instance().SetCondition(renewCheck);
    const struct ResetCondition
    {
        const char* condition;
        ~ResetCondition() { DebugPointManager::Instance().ResetCondition(condition); }
    } resetRenewCheck{renewCheck};
    TestHubProcess hub(options, shared->Hub());
    Connect(hub.Port());
    AwaitConnected();
    // Due for renewal 2 s after it arrives, so a check of the session soon after finds it
    // changed.
    Auth::FilespaceTokensData first = IdWorld::Tokens(Token("alice"));
    first.accessTokenTtl = 4;
    const std::string renewed = HubTest::HubJwtMaker(options.tokenKeyFile)
                                    .Make("alice", options.filespaceId, std::chrono::hours(2));
    script->filespaceLogin.Then(first);
    script->fetchCurrentPrincipal.Then(IdWorld::Principal({}));
    script->refreshFilespaceToken.Then(IdWorld::Tokens(renewed));

    auto login = ExternalQuery<>::SendCall(
        0, session, &ServerSession::WebServiceLogin,
        IdWorld::Credentials(IdServiceTest::Jwt(IdServiceTest::UserClaims())));
    HubTest::WaitFor(login);
    const auto loggedIn = std::chrono::steady_clock::now();
    const auto callEach = [&] {
        for (const ActorRef& each : {probe, otherProbe})
        {
            auto call = ExternalQuery<>::SendCall(0, each, &Probe::Call, std::int64_t{5000});
            EXPECT_NO_THROW(HubTest::WaitFor(call));
        }
    };
    callEach();
    EXPECT_EQ(LoginCalls(hub), 1u);
    const std::string token = SessionToken();

    const auto deadline = loggedIn + 15s;
    while (LoginCalls(hub) < 2u && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(LoginCalls(hub), 2u);
    EXPECT_LT(std::chrono::steady_clock::now() - loggedIn, 12s);
    EXPECT_EQ(script->CallsOf("RefreshFilespaceToken").size(), 1u);
    // The hub counts the login when it answers; the session takes the new token and tells the
    // proxies only once that answer has come back.
    while (SessionToken() == token && std::chrono::steady_clock::now() < loggedIn + 30s)
    {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(SessionToken(), token);
    callEach();

    // With the session forgotten, the first refused call logs in again and is served.
    const std::string refreshed = SessionToken();
    ASSERT_EQ(hub.Command("expire-sessions"), "OK");
    auto forgotten = StartCall();
    EXPECT_NO_THROW(HubTest::WaitFor(forgotten));
    EXPECT_EQ(LoginCalls(hub), 3u);
    EXPECT_NE(SessionToken(), refreshed);
    callEach();
    EXPECT_EQ(hub.Quit(), 0);
}

// While the hub reads nothing, the session tells the proxies it is gone: calls pending fail and
// new ones are refused. When the hub is back the session logs in again before it says so.
TEST_F(ServerSessionOverTls, APauseLosesTheHeartbeatAndTheReconnectionLogsInAgain)
{
    capture.emplace();
    TestHubProcess hub(options, shared->Hub());
    Connect(hub.Port());
    AwaitConnected();
    WebServiceLogin(Token("alice"));
    auto before = StartCall();
    EXPECT_NO_THROW(HubTest::WaitFor(before));

    capture->Clear();
    ASSERT_EQ(hub.Command("pause 8000"), "OK");
    // The pause closes the hub's end of the connection; a call made before the client has seen
    // that would go out on the closing connection and fail with its close instead of waiting for
    // the session's notice. The reconnections during the pause are held unread, so the host stays
    // unconnected until the pause ends.
    const std::shared_ptr<TcpHost> host =
        transport->GetHost(Poco::URI("actor.tcp://" + options.filespaceId));
    ASSERT_TRUE(Eventually(
        [&] { return host->GetActivePathStatistics().state != ConnectionState::Connected; }));
    auto pending = StartCall(20000);
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(pending.get(), TransportException);
    EXPECT_TRUE(capture->Contains(LogLevel::Warning, "Heartbeat lost."));
    auto refused = StartCall();
    EXPECT_THROW(HubTest::WaitFor(refused), TransportException);
    EXPECT_FALSE(Logged(*capture, "Heartbeat restored."));

    const auto restored = std::chrono::steady_clock::now() + 30s;
    while (!Logged(*capture, "Heartbeat restored.") && std::chrono::steady_clock::now() < restored)
    {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(Logged(*capture, "Heartbeat restored."));
    auto after = StartCall();
    EXPECT_NO_THROW(HubTest::WaitFor(after));
    // The re-login opened a second session before the proxies were told.
    EXPECT_EQ(LoginCalls(hub), 2u);
    EXPECT_EQ(hub.Quit(), 0);
}

TEST_F(ServerSessionOverTls, PasswordLoginBySCRAM)
{
    TestHubProcess hub(options, shared->Hub());
    Connect(hub.Port());
    AwaitConnected();
    const auto login = [&](const std::string& user, const std::string& password) {
        Auth::UserCredentials credentials;
        credentials.key.name = user;
        credentials.secret = SecureString(password);
        auto future =
            ExternalQuery<>::SendCall(0, session, &ServerSession::PasswordLogin, credentials);
        return HubTest::WaitFor(future);
    };
    EXPECT_EQ(login("guest", ""), "DEFAULT");
    EXPECT_THROW(login("alice", "wrong horse"), UnauthorizedException);
    auto before = StartCall();
    EXPECT_THROW(HubTest::WaitFor(before), UnauthorizedException);
    EXPECT_EQ(login("alice", "correct horse"), "SCRAM");
    auto after = StartCall();
    EXPECT_NO_THROW(HubTest::WaitFor(after));
    EXPECT_EQ(hub.Quit(), 0);
}

// A cut connection logs the filespace-token kind in again, however fast the transport reconnects,
// so that sessions the hub forgot with the connection come back without a refused call.
TEST_F(ServerSessionOverTls, ForgottenSessionsComeBackAfterADisconnect)
{
    TestHubProcess hub(options, shared->Hub());
    Connect(hub.Port());
    AwaitConnected();
    WebServiceLogin(Token("alice"));
    ASSERT_EQ(hub.Command("expire-sessions"), "OK");
    ASSERT_EQ(hub.Command("disconnect"), "OK");
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (LoginCalls(hub) < 2u && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(LoginCalls(hub), 2u);
    bool served = false;
    while (!served && std::chrono::steady_clock::now() < deadline)
    {
        auto call = StartCall();
        try
        {
            HubTest::WaitFor(call);
            served = true;
        }
        catch (const std::exception&)
        {
            std::this_thread::sleep_for(100ms);
        }
    }
    EXPECT_TRUE(served);
    EXPECT_EQ(LoginCalls(hub), 2u);
    EXPECT_EQ(hub.Quit(), 0);
}

// A link whose filespace token the hub refuses fails with the refusal; the process goes on.
TEST_F(ServerSessionOverTls, ARefusedFilespaceTokenAtSetUpFailsTheLoginAndEndsNoProcess)
{
    std::vector<std::string> reasons;
    ScopedProcessTerminationHandler handler(
        [&](const ProcessTerminationRequest& request) { reasons.push_back(request.reason); });
    TestHubProcess hub(options, shared->Hub());
    Connect(hub.Port());
    AwaitConnected();
    ScratchFolder other;
    const HubTest::HubJwtMaker forger(HubTest::WriteHubTokenKey(other.Path(), "not the key"));
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        controlScript->token = SecureString(forger.Make("alice", options.filespaceId));
        auto login = ExternalQuery<>::SendCall(0, session, &ServerSession::WebServiceLogin,
                                               Auth::CryptoCredentials{});
        EXPECT_THROW(HubTest::WaitFor(login), UnauthorizedException);
    }
    EXPECT_TRUE(reasons.empty());
    // The runner lives on, and so does the session: a good token logs in.
    WebServiceLogin(Token("alice"));
    auto call = StartCall();
    EXPECT_NO_THROW(HubTest::WaitFor(call));
    EXPECT_EQ(hub.Quit(), 0);
}

} // namespace
} // namespace ServerSessionHubTestLocal
