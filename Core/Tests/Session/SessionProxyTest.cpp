#include "Session/SessionProxy.h"

#include "Actors/ActorStoppedException.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Session/SessionRequest.pb.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Service/CallFailure.h"
#include "Support/Service/ProbeProxy.h"
#include "Support/Service/ScriptedService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace SessionProxyTestLocal {
namespace {

using ServiceTest::Answer;
using LoginFuture = std::future<std::string>;

constexpr const char* ConnectionLost =
    "Failed to establish connection to the Zeltorane Filespaces service.";

using ServiceTest::FailureOf;
using ServiceTest::IsReady;

// A successful answer whose session token is "session-" and the request's login token; with
// `type`, the answer's kind.
Answer Issuing(std::optional<SessionRequestMsg::Type> type = std::nullopt)
{
    return Answer::Success([type](const RequestMessage& request, ResponseMessage& response) {
        const SessionRequestMsg& asked = request.GetContent().GetExtension(session_request);
        SessionResponseMsg& answer = *response.GetContent().MutableExtension(session_response);
        answer.set_type(type.value_or(asked.type()));
        answer.set_session_token("session-" + asked.login().access_token());
    });
}

class SessionProxyTest : public ::testing::Test
{
protected:
    SessionProxyTest()
    {
        service = system.CreateActorOf(system.GetDefaultDispatcher(), "SessionService", [this] {
            return std::make_unique<ServiceTest::ScriptedService>(script);
        });
        proxy = system.CreateActorOf(system.GetDefaultDispatcher(), "SessionProxy", [this] {
            return std::make_unique<ServiceTest::OnVirtualClock<SessionProxy>>(service);
        });
        system.RunUntilIdle();
    }

    // Starts a login at the hub session's priority and runs the actors until idle.
    LoginFuture StartLogin(const std::string& token)
    {
        LoginFuture future =
            ActorsTest::SendCall(5, proxy, &SessionProxyBase::Login, SecureString(token));
        system.RunUntilIdle();
        return future;
    }

    LoginFuture StartLegacyLogin(const std::string& first, const std::string& second)
    {
        LoginFuture future =
            ActorsTest::SendCall(5, proxy, &SessionProxyBase::LegacyLogin,
                                 UserTokens{SecureString(first), SecureString(second)});
        system.RunUntilIdle();
        return future;
    }

    void SetConnected(bool connected)
    {
        ActorsTest::Call(system, proxy, &HeartbeatObserver::OnHeartbeatChanged, connected);
    }

    std::vector<ServiceTest::ReceivedRequest> Received() const { return script->Received(); }

    TestActorSystem system;
    std::shared_ptr<ServiceTest::ServiceScript> script =
        std::make_shared<ServiceTest::ServiceScript>();
    ActorRef service;
    ActorRef proxy;
};

TEST_F(SessionProxyTest, LoginsSendTheirPayloadAndReturnTheSessionToken)
{
    script->SetDefault(Issuing());
    LogCapture capture;
    LoginFuture login = StartLogin("t");
    EXPECT_EQ(login.get(), "session-t");
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Trying to login..."));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Successfully logged in"));
    // The proxy of the hub session is told the session token, and still never sends it.
    ActorsTest::Call(system, proxy, &SessionTokenObserver::OnSessionTokenChanged,
                     std::string("session-t"));
    EXPECT_EQ(StartLegacyLogin("id", "access").get(), "session-");
    EXPECT_EQ(StartLegacyLogin("", "").get(), "session-");
    EXPECT_EQ(StartLogin("").get(), "session-");

    const auto received = Received();
    ASSERT_EQ(received.size(), 4u);
    for (const auto& request : received)
    {
        EXPECT_FALSE(request.envelope.has_session_token());
        EXPECT_EQ(request.envelope.timeout_ms(), 30000u);
        EXPECT_EQ(request.envelope.priority(), 5);
        EXPECT_EQ(request.priority, 5);
        // The tokens are wiped with the message and the frame that carries it.
        EXPECT_TRUE(request.holdsSecret);
    }
    const SessionRequestMsg& first = received[0].envelope.GetExtension(session_request);
    EXPECT_EQ(first.type(), SessionRequestMsg::LOGIN);
    EXPECT_FALSE(first.has_legacy_login());
    EXPECT_EQ(first.login().access_token(), "t");
    const SessionRequestMsg& legacy = received[1].envelope.GetExtension(session_request);
    EXPECT_EQ(legacy.type(), SessionRequestMsg::LEGACY_LOGIN);
    EXPECT_FALSE(legacy.has_login());
    EXPECT_EQ(legacy.legacy_login().id_token(), "id");
    EXPECT_EQ(legacy.legacy_login().access_token(), "access");
    // Empty tokens are sent, present and empty.
    const LegacyLoginMsg& empty = received[2].envelope.GetExtension(session_request).legacy_login();
    EXPECT_TRUE(empty.has_id_token());
    EXPECT_TRUE(empty.has_access_token());
    EXPECT_TRUE(received[3].envelope.GetExtension(session_request).login().has_access_token());
}

TEST_F(SessionProxyTest, AnswerIsReadForItsTokenAlone)
{
    // No payload: an empty token, and the login still succeeds.
    script->Push(Answer::Success());
    // The answer's kind is not checked against the request's.
    script->Push(Issuing(SessionRequestMsg::LEGACY_LOGIN));
    {
        LogCapture capture;
        EXPECT_EQ(StartLogin("a").get(), "");
        EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Successfully logged in"));
    }
    EXPECT_EQ(StartLogin("b").get(), "session-b");
}

TEST_F(SessionProxyTest, FailedLoginsReachTheCallerLoggedAndUnchanged)
{
    Answer noError = Answer::Success();
    noError.withError = false;
    Answer noErrorNoVersion = noError;
    noErrorNoVersion.serverVersion = ExecutableVersion::SemVer{0, 0, 0};
    script->Push(Answer::Error(6, "token expired"));
    script->Push(noError);
    script->Push(noErrorNoVersion);

    LogCapture capture;
    LoginFuture refused = StartLogin("a");
    EXPECT_EQ(FailureOf<UnauthorizedException>(refused), "token expired");
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Failed to login: "));
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "token expired"));
    EXPECT_FALSE(capture.Contains(LogLevel::Debug, "Successfully logged in"));
    // Without an error part the type reads as 0, which is not success.
    LoginFuture unknown = StartLegacyLogin("a", "b");
    EXPECT_EQ(FailureOf<UnknownException>(unknown), "");
    // Version 0.0 is older than the client.
    LoginFuture older = StartLogin("a");
    FailureOf<ClientVersionException>(older);
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Incompatible versions! Server version: "));
}

TEST_F(SessionProxyTest, LoginsInFlightAreMatchedByRequestId)
{
    script->Push(Answer::Delayed(2000, Issuing()));
    script->Push(Answer::Delayed(1000, Issuing()));
    LoginFuture first = StartLogin("1");
    LoginFuture second = StartLogin("2");
    system.AdvanceTime(1000);
    ASSERT_TRUE(IsReady(second));
    EXPECT_FALSE(IsReady(first));
    EXPECT_EQ(second.get(), "session-2");
    system.AdvanceTime(1000);
    EXPECT_EQ(first.get(), "session-1");
    const auto received = Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].envelope.request_id(), received[0].envelope.request_id() + 1);
}

TEST_F(SessionProxyTest, UnansweredLoginTimesOutAfterThirtySeconds)
{
    script->SetDefault(Answer::Drop());
    LoginFuture login = StartLogin("a");
    system.AdvanceTime(29999);
    EXPECT_FALSE(IsReady(login));
    system.AdvanceTime(1001);
    EXPECT_EQ(FailureOf<TimeoutException>(login),
              "SessionProxy: Call to the Zeltorane Filespaces service timed out.");
}

TEST_F(SessionProxyTest, LostConnectionFailsPendingLoginsAndRefusesNewOnesUntilBack)
{
    script->SetDefault(Answer::Hold());
    LoginFuture pending = StartLogin("a");
    SetConnected(false);
    EXPECT_EQ(FailureOf<TransportException>(pending), ConnectionLost);

    LoginFuture refused = StartLegacyLogin("a", "b");
    EXPECT_EQ(FailureOf<TransportException>(refused), ConnectionLost);
    EXPECT_EQ(script->ReceivedCount(), 1u) << "nothing is sent while the connection is down";

    SetConnected(true);
    script->SetDefault(Issuing());
    EXPECT_EQ(StartLogin("c").get(), "session-c");
}

TEST_F(SessionProxyTest, StopFailsPendingLogins)
{
    script->SetDefault(Answer::Hold());
    LoginFuture pending = StartLogin("a");
    system.StopActor(proxy, 5);
    FailureOf<ActorStoppedException>(pending);
}

} // namespace
} // namespace SessionProxyTestLocal
