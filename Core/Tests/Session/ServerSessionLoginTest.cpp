#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/Utils/Base64.h"
#include "Common/Utils/ProcessTermination.h"
#include "Crypto/CryptoException.h"
#include "DevSupport/DebugPointManager.h"
#include "Session/AuthMessage.pb.h"
#include "Session/AuthProxy.h"
#include "Session/Authentication/ScramException.h"
#include "Session/Authentication/UserCredentials.h"
#include "Session/ServerSessionActor.h"
#include "Session/ServerSessionWorld.h"
#include "Session/SessionProxy.h"
#include "Session/SessionRequest.pb.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Service/CallFailure.h"
#include "Support/Service/ProbeProxy.h"
#include "Support/Service/ScriptedService.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ServerSessionLoginTestLocal {
namespace {

using namespace SessionTest;
using ServiceTest::Answer;
using ServiceTest::FailureOf;
using ServiceTest::IsReady;

// The session service's answer: the session token is "session-" and the token presented (the
// login token, or the first of a pair).
Answer Issuing()
{
    return Answer::Success([](const RequestMessage& request, ResponseMessage& response) {
        const SessionRequestMsg& asked = request.GetContent().GetExtension(session_request);
        SessionResponseMsg& answer = *response.GetContent().MutableExtension(session_response);
        answer.set_type(asked.type());
        answer.set_session_token("session-" + (asked.has_login()
                                                   ? asked.login().access_token()
                                                   : asked.legacy_login().id_token()));
    });
}

// What one session login presented: "LOGIN t" or "LEGACY first/second".
std::string Presented(const ServiceTest::ReceivedRequest& request)
{
    const SessionRequestMsg& asked = request.envelope.GetExtension(session_request);
    if (asked.has_login())
    {
        return "LOGIN " + asked.login().access_token();
    }
    return "LEGACY " + asked.legacy_login().id_token() + "/" + asked.legacy_login().access_token();
}

// A token as an issuer other than the client's JWT library writes it: header keys out of sorted
// order, so that writing it again from its parsed parts would change its signed bytes.
std::string HubJwt(const std::string& subject, const std::string& id)
{
    return Base64UrlEncode<std::string>(R"({"typ":"JWT","alg":"HS256"})") + "." +
           Base64UrlEncode<std::string>(R"({"sub":")" + subject + R"(","jti":")" + id +
                                        R"(","exp":4102444800})") +
           ".c2lnLW9mLQ" + id;
}

// The authentication service's challenge: the method, the client's nonce extended by the hub's
// part (or, with `foreignNonce`, a nonce that does not extend it) and one SCRAM entry.
Answer Challenge(const std::string& method, bool foreignNonce = false)
{
    return Answer::Success([=](const RequestMessage& request, ResponseMessage& response) {
        const std::string& clientNonce =
            request.GetContent().GetExtension(auth_request).init().client_nonce();
        auto& challenge =
            *response.GetContent().MutableExtension(auth_response)->mutable_challenge();
        challenge.set_login_type(method);
        challenge.set_nonce(foreignNonce ? "someone else's nonce" : clientNonce + "hub-part");
        auto& scram = *challenge.add_scram();
        scram.set_salt("salt-of-alice");
        scram.set_iterations(15000);
    });
}

// The answer of a proof (`completed`) or of a renewal (`tokens`) with the pair.
Answer Tokens(const std::string& access, const std::string& refresh, bool renewal = false)
{
    return Answer::Success([=](const RequestMessage&, ResponseMessage& response) {
        AuthResponseMsg& answer = *response.GetContent().MutableExtension(auth_response);
        auto& tokens =
            renewal ? *answer.mutable_tokens() : *answer.mutable_completed()->mutable_tokens();
        tokens.set_access_token(access);
        tokens.set_refresh_token(refresh);
    });
}

class ServerSessionLoginTest : public ::testing::Test
{
protected:
    ServerSessionLoginTest()
    {
        script->SetDefault(Issuing());
        service = system.CreateActorOf(system.GetDefaultDispatcher(), "SessionService", [this] {
            return std::make_unique<ServiceTest::ScriptedService>(script);
        });
        proxy = system.CreateActorOf(system.GetDefaultDispatcher(), "SessionProxy", [this] {
            return std::make_unique<ServiceTest::OnVirtualClock<SessionProxy>>(service);
        });
        authService = system.CreateActorOf(system.GetDefaultDispatcher(), "AuthService", [this] {
            return std::make_unique<ServiceTest::ScriptedService>(authScript);
        });
        authProxy = system.CreateActorOf(system.GetDefaultDispatcher(), "AuthProxy", [this] {
            return std::make_unique<ServiceTest::OnVirtualClock<AuthProxy>>(authService);
        });
        control =
            system.CreateActorOf(system.GetDefaultDispatcher(), "FilespaceLoginControl", [this] {
                return std::make_unique<ScriptedLoginControl>(controlScript);
            });
        system.RunUntilIdle();
    }

    void TearDown() override
    {
        if (session && system.GetActor("ServerSession") == session)
        {
            for (const ActorRef& observer : heartbeatObservers)
            {
                ActorsTest::Call(system, session, &Heartbeat::DeregisterHeartbeatObserver,
                                 observer);
            }
        }
    }

    void StartSession(TcpTransport* transport = nullptr)
    {
        session =
            system.CreateActorOf(system.GetDefaultDispatcher(), "ServerSession", [this, transport] {
                return std::make_unique<VirtualSession>(transport, HubId, ActorRefWeak(), proxy,
                                                        authProxy, control);
            });
        system.RunUntilIdle();
    }

    // A session-token observer (with `heartbeat`, a heartbeat observer too).
    ActorRef AddObserver(const std::string& name, std::shared_ptr<Told> told,
                         bool heartbeat = false)
    {
        ActorRef observer = system.CreateActorOf(system.GetDefaultDispatcher(), name, [told] {
            return std::make_unique<RecordingObserver>(told);
        });
        ActorsTest::Call(system, session, &SessionTokenObservable::RegisterSessionTokenObserver,
                         observer);
        if (heartbeat)
        {
            ActorsTest::Call(system, session, &Heartbeat::RegisterHeartbeatObserver, observer);
            heartbeatObservers.push_back(observer);
        }
        return observer;
    }

    std::future<void> StartWebServiceLogin()
    {
        Auth::CryptoCredentials credentials;
        credentials.token = SecureString("workspace-token");
        std::future<void> login =
            ActorsTest::SendCall(0, session, &ServerSession::WebServiceLogin, credentials);
        system.RunUntilIdle();
        return login;
    }

    std::future<bool> StartSsoLogin(const std::string& first, const std::string& second)
    {
        std::future<bool> login =
            ActorsTest::SendCall(0, session, &ServerSession::SsoLogin,
                                 UserTokens{SecureString(first), SecureString(second)});
        system.RunUntilIdle();
        return login;
    }

    std::future<std::string> StartPasswordLogin(const std::string& user = "alice")
    {
        Auth::UserCredentials credentials;
        credentials.key.name = user;
        credentials.secret = SecureString("correct horse");
        std::future<std::string> login =
            ActorsTest::SendCall(0, session, &ServerSession::PasswordLogin, credentials);
        system.RunUntilIdle();
        return login;
    }

    // The requests the authentication service received, by kind: "INIT", "PROOF" or
    // "RENEW <refresh token>".
    std::vector<std::string> AuthSteps() const
    {
        std::vector<std::string> steps;
        for (const auto& request : authScript->Received())
        {
            const AuthRequestMsg& asked = request.envelope.GetExtension(auth_request);
            steps.push_back(asked.type() == AuthRequestMsg::INIT ? "INIT"
                            : asked.type() == AuthRequestMsg::PROOF
                                ? "PROOF"
                                : "RENEW " + asked.renew_tokens().refresh_token());
        }
        return steps;
    }

    std::vector<std::string> PresentedTokens() const
    {
        std::vector<std::string> presented;
        for (const auto& request : script->Received())
        {
            presented.push_back(Presented(request));
        }
        return presented;
    }

    std::string SessionToken()
    {
        return ActorsTest::Call(system, session, &ServerSession::GetSessionToken);
    }

    TestActorSystem system;
    std::shared_ptr<ServiceTest::ServiceScript> script =
        std::make_shared<ServiceTest::ServiceScript>();
    std::shared_ptr<LoginControlScript> controlScript = std::make_shared<LoginControlScript>();
    std::shared_ptr<ServiceTest::ServiceScript> authScript =
        std::make_shared<ServiceTest::ServiceScript>();
    ActorRef authService;
    ActorRef authProxy;
    ActorRef service;
    ActorRef proxy;
    ActorRef control;
    ActorRef session;
    std::vector<ActorRef> heartbeatObservers;
};

TEST_F(ServerSessionLoginTest, WebServiceLoginHandsTheTokenToEveryObserverBeforeItReturns)
{
    StartSession();
    auto first = std::make_shared<Told>();
    auto second = std::make_shared<Told>();
    AddObserver("First", first);
    AddObserver("Second", second);
    controlScript->token = SecureString("ft-1");
    EXPECT_EQ(SessionToken(), "");

    LogCapture capture;
    std::future<void> login = StartWebServiceLogin();
    ASSERT_TRUE(IsReady(login));
    login.get();
    EXPECT_EQ(controlScript->logins, 1);
    EXPECT_EQ(PresentedTokens(), std::vector<std::string>{"LOGIN ft-1"});
    EXPECT_EQ(first->tokens, std::vector<std::string>{"session-ft-1"});
    EXPECT_EQ(second->tokens, std::vector<std::string>{"session-ft-1"});
    EXPECT_EQ(SessionToken(), "session-ft-1");
    EXPECT_TRUE(
        capture.Contains(LogLevel::Debug, "Scheduling next token refresh after 10 seconds."));
    for (const auto& request : script->Received())
    {
        EXPECT_EQ(request.priority, 5);
    }

    const UserTokens tokens =
        ActorsTest::Call(system, session, &SessionFilespaceTokenAccessor::GetFilespaceTokens);
    EXPECT_TRUE(tokens.idToken.empty());
    EXPECT_EQ(std::string(tokens.accessToken.data(), tokens.accessToken.size()), "ft-1");
}

// Every 10 s the active filespace token is asked for again; only a changed token (or a session
// without a token) logs in again, and every outcome schedules the next check.
TEST_F(ServerSessionLoginTest, FilespaceTokenCheckEveryTenSeconds)
{
    StartSession();
    auto told = std::make_shared<Told>();
    AddObserver("Observer", told);
    // The first session login fails (not a refusal): no session token, nothing kept.
    script->Push(Answer::Error(2, "hub busy"));
    controlScript->token = SecureString("ft-1");
    {
        LogCapture capture;
        std::future<void> login = StartWebServiceLogin();
        EXPECT_EQ(FailureOf<IoException>(login), "hub busy");
        EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Filespace token renewal failed.hub busy"));
    }
    EXPECT_EQ(SessionToken(), "");

    // Unchanged token, but no session token: the check logs in.
    system.AdvanceTime(10000);
    EXPECT_EQ(PresentedTokens(), (std::vector<std::string>{"LOGIN ft-1", "LOGIN ft-1"}));
    EXPECT_EQ(told->tokens, std::vector<std::string>{"session-ft-1"});

    // Unchanged token with a session token: no login, and the checks go on.
    const int queries = controlScript->tokenQueries;
    system.AdvanceTime(9999);
    EXPECT_EQ(controlScript->tokenQueries, queries);
    system.AdvanceTime(1);
    EXPECT_EQ(controlScript->tokenQueries, queries + 1);
    EXPECT_EQ(script->ReceivedCount(), 2u);

    // A failing control is logged and the chain continues.
    controlScript->failToken = [] { THROW_EXCEPTION(IoException("web service down")); };
    {
        LogCapture capture;
        system.AdvanceTime(10000);
        EXPECT_TRUE(
            capture.Contains(LogLevel::Warning, "Filespace token renewal failed.web service down"));
    }
    controlScript->failToken = nullptr;

    // A changed token logs in at the next check.
    controlScript->token = SecureString("ft-2");
    system.AdvanceTime(10000);
    EXPECT_EQ(PresentedTokens().back(), "LOGIN ft-2");
    EXPECT_EQ(told->tokens, (std::vector<std::string>{"session-ft-1", "session-ft-2"}));
    EXPECT_EQ(SessionToken(), "session-ft-2");
}

TEST_F(ServerSessionLoginTest, AnOlderRefreshDoesNothing)
{
    StartSession();
    controlScript->token = SecureString("ft-1");
    StartWebServiceLogin().get();
    // A second login 5 s later starts a new chain; the first one's refresh at 10 s is stale.
    system.AdvanceTime(5000);
    StartWebServiceLogin().get();
    controlScript->token = SecureString("ft-2");
    const int queries = controlScript->tokenQueries;
    system.AdvanceTime(5000);
    EXPECT_EQ(controlScript->tokenQueries, queries);
    EXPECT_EQ(script->ReceivedCount(), 1u);
    system.AdvanceTime(5000);
    EXPECT_EQ(PresentedTokens(), (std::vector<std::string>{"LOGIN ft-1", "LOGIN ft-2"}));
    // One refresh is pending per session: one query every 10 s.
    system.AdvanceTime(10000);
    EXPECT_EQ(controlScript->tokenQueries, queries + 2);
}

// A refusal of the credentials reads "Unauthorized!"; any other failure of the login control
// reaches the caller as it was, so an outage is not reported as wrong credentials.
TEST_F(ServerSessionLoginTest, WebServiceLoginFailuresOfTheLoginControl)
{
    struct Case
    {
        std::string name;
        std::function<void()> refusal;
        std::function<std::string(std::future<void>&)> outcome;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"unauthorized", [] { THROW_EXCEPTION(UnauthorizedException("token expired")); },
         [](auto& f) { return FailureOf<UnauthorizedException>(f); }, "Unauthorized!"},
        {"wrong credentials", [] { THROW_EXCEPTION(WrongCredentialsException()); },
         [](auto& f) { return FailureOf<UnauthorizedException>(f); }, "Unauthorized!"},
        {"time-out", [] { THROW_EXCEPTION(TimeoutException("identity service timed out")); },
         [](auto& f) { return FailureOf<TimeoutException>(f); }, "identity service timed out"},
        {"transport", [] { THROW_EXCEPTION(TransportException("no connection")); },
         [](auto& f) { return FailureOf<TransportException>(f); }, "no connection"},
        {"web service", [] { THROW_EXCEPTION(IoException("HTTP 503")); },
         [](auto& f) { return FailureOf<IoException>(f); }, "HTTP 503"},
    };
    StartSession();
    controlScript->token = SecureString("ft-1");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        controlScript->refuseLogin = c.refusal;
        std::future<void> login = StartWebServiceLogin();
        EXPECT_EQ(c.outcome(login), c.expected);
    }
    // No session login was tried and no check was scheduled.
    system.AdvanceTime(3600 * 1000);
    EXPECT_EQ(script->ReceivedCount(), 0u);
    EXPECT_EQ(controlScript->tokenQueries, 0);
}

// The once flag of the process termination has no reset: every refusal of this binary is here.
TEST_F(ServerSessionLoginTest, ARefusedFilespaceTokenFailsTheLinkAndEndsTheProcessOnlyLater)
{
    std::vector<std::string> reasons;
    ScopedProcessTerminationHandler handler(
        [&](const ProcessTerminationRequest& request) { reasons.push_back(request.reason); });
    StartSession();
    controlScript->token = SecureString("ft-1");

    // The first login of WebServiceLogin is refused: the caller (the link) hears it, the process
    // goes on, and no check is left pending.
    script->Push(Answer::Error(6, "token not accepted"));
    {
        LogCapture capture;
        std::future<void> login = StartWebServiceLogin();
        EXPECT_EQ(FailureOf<UnauthorizedException>(login), "token not accepted");
        EXPECT_TRUE(capture.Contains(LogLevel::Error,
                                     "The filespace token was refused. token not accepted"));
        EXPECT_FALSE(capture.Contains(LogLevel::Fatal, "Unauthorized automatic login."));
    }
    EXPECT_TRUE(reasons.empty());
    const int queries = controlScript->tokenQueries;
    system.AdvanceTime(3600 * 1000);
    EXPECT_EQ(controlScript->tokenQueries, queries);

    // The same session logs in again; a refusal in a later, automatic check ends the chain and
    // asks the process to end, once.
    StartWebServiceLogin().get();
    controlScript->token = SecureString("ft-2");
    script->Push(Answer::Error(6, "changed token refused"));
    {
        LogCapture capture;
        system.AdvanceTime(10000);
        EXPECT_TRUE(capture.Contains(LogLevel::Fatal,
                                     "Unauthorized automatic login. changed token refused"));
    }
    EXPECT_EQ(reasons, std::vector<std::string>{"changed token refused"});
    const int afterRefusal = controlScript->tokenQueries;
    system.AdvanceTime(3600 * 1000);
    EXPECT_EQ(controlScript->tokenQueries, afterRefusal);
    EXPECT_EQ(SessionToken(), "session-ft-1");
}

TEST_F(ServerSessionLoginTest, SsoLoginPresentsThePairAndSchedulesNothing)
{
    StartSession();
    auto told = std::make_shared<Told>();
    AddObserver("Observer", told);
    EXPECT_TRUE(ActorsTest::Call(system, session, &ServerSession::GetSsoToken).empty());
    LogCapture capture;
    std::future<bool> login = StartSsoLogin("id", "access");
    ASSERT_TRUE(IsReady(login));
    EXPECT_TRUE(login.get());
    EXPECT_EQ(PresentedTokens(), std::vector<std::string>{"LEGACY id/access"});
    EXPECT_EQ(told->tokens, std::vector<std::string>{"session-id"});
    const SecureString sso = ActorsTest::Call(system, session, &ServerSession::GetSsoToken);
    EXPECT_EQ(std::string(sso.data(), sso.size()), "access");
    EXPECT_EQ(ActorsTest::Call(system, session, &ServerSession::GetHubAccessToken), "");
    EXPECT_FALSE(Logged(capture, "Scheduling next token refresh"));

    // A failing session login changes neither the token nor the observers.
    script->Push(Answer::Error(6, "pair refused"));
    std::future<bool> refused = StartSsoLogin("id2", "access2");
    EXPECT_EQ(FailureOf<UnauthorizedException>(refused), "pair refused");
    EXPECT_EQ(SessionToken(), "session-id");
    EXPECT_EQ(told->tokens.size(), 1u);
}

// The session is opened with the access token exactly as the hub issued it, and the refresh
// token goes back exactly as issued: every 600 s after a success, 30 s after a failure.
TEST_F(ServerSessionLoginTest, PasswordLoginAndItsRenewalChain)
{
    StartSession();
    auto told = std::make_shared<Told>();
    AddObserver("Observer", told);
    const std::string access1 = HubJwt("alice", "a1");
    const std::string refresh1 = HubJwt("alice", "r1");
    const std::string access2 = HubJwt("alice", "a2");
    const std::string refresh2 = HubJwt("alice", "r2");
    const std::string access3 = HubJwt("alice", "a3");
    authScript->Push(Challenge("SCRAM"));
    authScript->Push(Tokens(access1, refresh1));
    {
        LogCapture capture;
        std::future<std::string> login = StartPasswordLogin();
        ASSERT_TRUE(IsReady(login));
        EXPECT_EQ(login.get(), "SCRAM");
        const auto records = capture.GetRecords();
        std::vector<std::string> texts;
        for (const auto& record : records)
        {
            if (record.text.starts_with("Completed ") || record.text.starts_with("Scheduling "))
            {
                texts.push_back(record.text);
            }
        }
        EXPECT_EQ(texts,
                  (std::vector<std::string>{"Completed SCRAM login.",
                                            "Scheduling next token refresh after 600 seconds."}));
    }
    EXPECT_EQ(AuthSteps(), (std::vector<std::string>{"INIT", "PROOF"}));
    const auto proof = authScript->Received()[1].envelope.GetExtension(auth_request).proof();
    EXPECT_EQ(proof.scram_proofs_size(), 1);
    EXPECT_EQ(PresentedTokens(), std::vector<std::string>{"LEGACY " + access1 + "/"});
    EXPECT_EQ(told->tokens, std::vector<std::string>{"session-" + access1});
    EXPECT_EQ(
        std::string_view(ActorsTest::Call(system, session, &ServerSession::GetHubAccessToken)),
        access1);

    authScript->Push(Tokens(access2, refresh2, true));
    system.AdvanceTime(599999);
    EXPECT_EQ(AuthSteps().size(), 2u);
    {
        LogCapture capture;
        system.AdvanceTime(1);
        EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Completed hub token refresh."));
    }
    EXPECT_EQ(AuthSteps().back(), "RENEW " + refresh1);
    EXPECT_EQ(PresentedTokens().back(), "LEGACY " + access2 + "/");
    EXPECT_EQ(
        std::string_view(ActorsTest::Call(system, session, &ServerSession::GetHubAccessToken)),
        access2);

    // A refused renewal is retried after 30 s with the same refresh token.
    authScript->Push(Answer::Error(6, "refresh token expired"));
    {
        LogCapture capture;
        system.AdvanceTime(600000);
        EXPECT_TRUE(
            capture.Contains(LogLevel::Warning, "Token renewal failed: refresh token expired"));
        EXPECT_TRUE(
            capture.Contains(LogLevel::Debug, "Scheduling next token refresh after 30 seconds."));
    }
    authScript->Push(Tokens(access3, HubJwt("alice", "r3"), true));
    system.AdvanceTime(30000);
    EXPECT_EQ(AuthSteps(), (std::vector<std::string>{"INIT", "PROOF", "RENEW " + refresh1,
                                                     "RENEW " + refresh2, "RENEW " + refresh2}));
    EXPECT_EQ(PresentedTokens().back(), "LEGACY " + access3 + "/");
    EXPECT_EQ(told->tokens.back(), "session-" + access3);
    system.AdvanceTime(599999);
    EXPECT_EQ(AuthSteps().size(), 5u);
    system.AdvanceTime(1);
    EXPECT_EQ(AuthSteps().size(), 6u);
}

TEST_F(ServerSessionLoginTest, PasswordLoginOfADefaultUserEndsAtTheChallenge)
{
    StartSession();
    LogCapture capture;
    authScript->Push(Challenge("DEFAULT"));
    EXPECT_EQ(StartPasswordLogin().get(), "DEFAULT");
    EXPECT_EQ(AuthSteps(), std::vector<std::string>{"INIT"});
    EXPECT_EQ(script->ReceivedCount(), 0u);
    EXPECT_FALSE(Logged(capture, "Scheduling next token refresh"));
    EXPECT_EQ(ActorsTest::Call(system, session, &ServerSession::GetHubAccessToken), "");
}

TEST_F(ServerSessionLoginTest, PasswordLoginFailures)
{
    struct Case
    {
        std::string name;
        std::vector<Answer> answers;
        std::function<std::string(std::future<std::string>&)> outcome;
        std::string expected;
    };
    const std::string good = HubJwt("alice", "a");
    const std::vector<Case> cases = {
        {"hub refuses the proof",
         {Challenge("SCRAM"), Answer::Error(6, "wrong password")},
         [](auto& f) { return FailureOf<UnauthorizedException>(f); },
         "wrong password"},
        {"empty access token",
         {Challenge("SCRAM"), Tokens("", good)},
         [](auto& f) { return FailureOf<UnauthorizedException>(f); },
         "Unauthorized!"},
        {"empty refresh token",
         {Challenge("SCRAM"), Tokens(good, "")},
         [](auto& f) { return FailureOf<UnauthorizedException>(f); },
         "Unauthorized!"},
        {"foreign nonce",
         {Challenge("SCRAM", true)},
         [](auto& f) { return FailureOf<ScramException>(f); },
         "Unacceptable nonce."},
        {"not a JWT",
         {Challenge("SCRAM"), Tokens(good, "not-a-token")},
         [](auto& f) { return FailureOf<InvalidArgumentException>(f); },
         "Not a valid JWT"},
        {"service down",
         {Answer::Error(2, "auth service down")},
         [](auto& f) { return FailureOf<IoException>(f); },
         "auth service down"},
    };
    StartSession();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const Answer& answer : c.answers)
        {
            authScript->Push(answer);
        }
        std::future<std::string> login = StartPasswordLogin();
        EXPECT_EQ(c.outcome(login), c.expected);
    }
    // No session was opened and no token kept.
    EXPECT_EQ(script->ReceivedCount(), 0u);
    EXPECT_EQ(ActorsTest::Call(system, session, &ServerSession::GetHubAccessToken), "");
    const std::size_t steps = AuthSteps().size();
    system.AdvanceTime(3600 * 1000);
    EXPECT_EQ(AuthSteps().size(), steps);
}

// Single sign-on tokens and hub tokens exclude each other.
TEST_F(ServerSessionLoginTest, SingleSignOnAndHubTokensExcludeEachOther)
{
    StartSession();
    authScript->Push(Challenge("SCRAM"));
    authScript->Push(Tokens(HubJwt("alice", "a1"), HubJwt("alice", "r1")));
    StartPasswordLogin().get();
    std::future<bool> sso = StartSsoLogin("id", "access");
    EXPECT_EQ(FailureOf<InvalidStateException>(sso), "Cannot set sso tokens!");
    // The login kind is single sign-on now: the pending password refresh does nothing.
    system.AdvanceTime(3600 * 1000);
    EXPECT_EQ(AuthSteps(), (std::vector<std::string>{"INIT", "PROOF"}));
}

TEST_F(ServerSessionLoginTest, PasswordLoginAfterSingleSignOnFailsOnceTheExchangeCompleted)
{
    StartSession();
    StartSsoLogin("id", "access").get();
    authScript->Push(Challenge("SCRAM"));
    authScript->Push(Tokens(HubJwt("alice", "a1"), HubJwt("alice", "r1")));
    std::future<std::string> login = StartPasswordLogin();
    EXPECT_EQ(FailureOf<InvalidStateException>(login), "Cannot set hub tokens!");
    EXPECT_EQ(AuthSteps(), (std::vector<std::string>{"INIT", "PROOF"}));
    EXPECT_EQ(PresentedTokens(), std::vector<std::string>{"LEGACY id/access"});
    EXPECT_EQ(ActorsTest::Call(system, session, &ServerSession::GetHubAccessToken), "");
}

TEST_F(ServerSessionLoginTest, WithoutSessionProxyALoginFailsClearly)
{
    ActorRef alone = system.CreateActorOf(system.GetDefaultDispatcher(), "Alone", [this] {
        return std::make_unique<VirtualSession>(nullptr, HubId, ActorRefWeak(), ActorRef(),
                                                ActorRef(), control);
    });
    system.RunUntilIdle();
    std::future<bool> login = ActorsTest::SendCall(0, alone, &ServerSession::SsoLogin,
                                                   UserTokens{SecureString("id"), SecureString()});
    system.RunUntilIdle();
    EXPECT_EQ(FailureOf<InvalidStateException>(login), "No session proxy!");
}

// After a loss the session logs in again when it may have expired: the filespace-token kind
// always, the single sign-on kind once the renewal interval has passed since its last login.
TEST_F(ServerSessionLoginTest, ReloginOnReconnectionPerLoginKind)
{
    HubLink link;
    StartSession(link.transport.get());
    auto told = std::make_shared<Told>();
    AddObserver("Observer", told, true);
    link.Up();
    system.AdvanceTime(2000);
    EXPECT_EQ(told->heartbeats, std::vector<bool>{true});

    // Single sign-on: a short loss logs in no more.
    StartSsoLogin("id", "access").get();
    link.Down();
    system.AdvanceTime(2000);
    link.Up();
    system.AdvanceTime(2000);
    EXPECT_EQ(told->heartbeats, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(script->ReceivedCount(), 1u);

    // A loss past the renewal interval logs in again, before the observers hear of it.
    link.Down();
    system.AdvanceTime(2000);
    system.AdvanceTime(600 * 1000);
    link.Up();
    system.AdvanceTime(2000);
    EXPECT_EQ(PresentedTokens(),
              (std::vector<std::string>{"LEGACY id/access", "LEGACY id/access"}));
    EXPECT_EQ(told->heartbeats, (std::vector<bool>{true, false, true, false, true}));

    // A failed re-login keeps the state down and slows the checks to 60 s.
    link.Down();
    system.AdvanceTime(2000);
    system.AdvanceTime(600 * 1000);
    script->Push(Answer::Error(2, "session service down"));
    link.Up();
    {
        LogCapture capture;
        system.AdvanceTime(2000);
        EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Session login failed: "));
        EXPECT_FALSE(Logged(capture, "Heartbeat restored."));
    }
    EXPECT_FALSE(ActorsTest::Call(system, session, &HeartbeatAux::IsConnected));
    system.AdvanceTime(59999);
    EXPECT_EQ(script->ReceivedCount(), 3u);
    system.AdvanceTime(1);
    EXPECT_EQ(script->ReceivedCount(), 4u);
    EXPECT_TRUE(ActorsTest::Call(system, session, &HeartbeatAux::IsConnected));
    EXPECT_EQ(told->heartbeats.back(), true);
}

// The password kind logs in again on reconnection once its last login is older than the
// renewal interval, which a failed renewal has shortened to 30 s.
TEST_F(ServerSessionLoginTest, PasswordReloginOnReconnection)
{
    HubLink link;
    StartSession(link.transport.get());
    link.Up();
    system.AdvanceTime(2000);
    authScript->Push(Challenge("SCRAM"));
    authScript->Push(Tokens(HubJwt("alice", "a1"), HubJwt("alice", "r1")));
    StartPasswordLogin().get();
    link.Down();
    authScript->Push(Answer::Error(2, "auth service busy"));
    system.AdvanceTime(601000);
    EXPECT_EQ(AuthSteps().size(), 3u);
    EXPECT_EQ(script->ReceivedCount(), 1u);

    const std::string access2 = HubJwt("alice", "a2");
    authScript->Push(Tokens(access2, HubJwt("alice", "r2"), true));
    LogCapture capture;
    link.Up();
    system.AdvanceTime(2000);
    EXPECT_EQ(AuthSteps().back(), "RENEW " + HubJwt("alice", "r1"));
    EXPECT_EQ(PresentedTokens().back(), "LEGACY " + access2 + "/");
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Heartbeat restored."));
}

TEST_F(ServerSessionLoginTest, FilespaceTokenReloginOnReconnection)
{
    HubLink link;
    StartSession(link.transport.get());
    link.Up();
    system.AdvanceTime(2000);
    controlScript->token = SecureString("ft-1");
    StartWebServiceLogin().get();

    // The loss makes the pending check stale: a changed token waits for the reconnection.
    link.Down();
    system.AdvanceTime(2000);
    controlScript->token = SecureString("ft-2");
    const int queries = controlScript->tokenQueries;
    system.AdvanceTime(10000);
    EXPECT_EQ(controlScript->tokenQueries, queries);
    // The reconnection always logs in again (here with the changed token) and starts a new
    // chain of checks.
    LogCapture capture;
    link.Up();
    system.AdvanceTime(2000);
    EXPECT_EQ(PresentedTokens(), (std::vector<std::string>{"LOGIN ft-1", "LOGIN ft-2"}));
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Heartbeat restored."));
    controlScript->token = SecureString("ft-3");
    system.AdvanceTime(10000);
    EXPECT_EQ(PresentedTokens().back(), "LOGIN ft-3");

    // The hub may have dropped the session while it was gone: an unchanged token logs in too.
    link.Down();
    system.AdvanceTime(2000);
    link.Up();
    system.AdvanceTime(2000);
    EXPECT_EQ(PresentedTokens(),
              (std::vector<std::string>{"LOGIN ft-1", "LOGIN ft-2", "LOGIN ft-3", "LOGIN ft-3"}));
}

// The debug conditions shorten the filespace-token check and the wait after a failed re-login,
// and make every reconnection log in.
TEST_F(ServerSessionLoginTest, DebugConditions)
{
    const std::vector<std::string> conditions = {"ServerSessionActor.TokenRenewCheckTime",
                                                 "ServerSessionActor.FailedLoginConnCheckInterval",
                                                 "ServerSessionActor.DontSkipLogin"};
    DebugPointManager::Enable();
    DebugPointManager& points = DebugPointManager::Instance();
    struct Reset
    {
        DebugPointManager& points;
        const std::vector<std::string>& conditions;
        ~Reset()
        {
            for (const std::string& condition : conditions)
            {
                points.ResetCondition(condition);
            }
        }
    } reset{points, conditions};
    for (const std::string& condition : conditions)
    {
        points.SetCondition(condition);
    }
    HubLink link;
    StartSession(link.transport.get());
    link.Up();
    system.AdvanceTime(2000);
    StartSsoLogin("id", "access").get();

    // A short loss logs the single sign-on kind in again, and after a failure the next check
    // follows 1 s later.
    link.Down();
    system.AdvanceTime(2000);
    script->Push(Answer::Error(2, "session service down"));
    link.Up();
    system.AdvanceTime(2000);
    EXPECT_EQ(script->ReceivedCount(), 2u);
    system.AdvanceTime(1000);
    EXPECT_EQ(script->ReceivedCount(), 3u);
    EXPECT_TRUE(ActorsTest::Call(system, session, &HeartbeatAux::IsConnected));

    // The filespace token is checked every second.
    controlScript->token = SecureString("ft-1");
    {
        LogCapture capture;
        StartWebServiceLogin().get();
        EXPECT_TRUE(
            capture.Contains(LogLevel::Debug, "Scheduling next token refresh after 1 seconds."));
    }
    controlScript->token = SecureString("ft-2");
    system.AdvanceTime(1000);
    EXPECT_EQ(PresentedTokens().back(), "LOGIN ft-2");
}

} // namespace
} // namespace ServerSessionLoginTestLocal
