/*
 * Drives a TestHub through client proxies on one virtual clock and checks logins, session tokens,
 * fault rules, counters and service restarts. Start() builds the hub, attaches it in the wire mode
 * given by the test parameter and creates the session and echo proxies; the other helpers need it
 * to have run. A call goes from SendCall to a proxy actor, on to the hub's service and back into a
 * future, and moves on only while the test runs the actor system. Login() exchanges a signed token
 * for a session token, which StartEcho() then passes along with its calls.
 */
#include "Support/Hub/TestHub.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Session/SessionProxy.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Hub/HubEchoProxy.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Service/CallFailure.h"
#include "Support/Service/ProbeProxy.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace TestHubTestLocal {
namespace {

using namespace std::chrono_literals;
using HubTest::HubEcho;
using HubTest::HubEchoAnswer;
using ServiceTest::FailureOf;
using ServiceTest::IsReady;
using ServiceTest::OnVirtualClock;

// The hub and its clients on one virtual clock; the parameter is the direct road's wire mode.
class TestHubTest : public ::testing::TestWithParam<bool>
{
protected:
    // Must run first in a test: hub, session and echo are empty until then, and Token()
    // dereferences hub. The proxies are given addresses taken from the hub, so the hub is attached
    // before they are created.
    void Start(TestHubOptions options = {})
    {
        // The hub checks tokens against the key file that the tokens member signs with; under
        // another key a well-formed token is refused as badly signed. A key file set by the caller
        // in options is replaced.
        options.tokenKeyFile = keyFile;
        hub = std::make_unique<TestHub>(options, system);
        hub->AttachDirect(system, GetParam());
        Dispatcher* dispatcher = system.GetDefaultDispatcher();
        const ActorRef sessionService =
            system.GetActor(hub->DirectAddress(HubTest::SessionServiceName));
        const ActorRef echoService = system.GetActor(hub->DirectAddress(HubTest::EchoServiceName));
        session = system.CreateActorOf(dispatcher, "SessionProxy", [sessionService] {
            return std::make_unique<OnVirtualClock<SessionProxy>>(sessionService);
        });
        echo = system.CreateActorOf(dispatcher, "EchoProxy", [echoService] {
            return std::make_unique<OnVirtualClock<HubTest::HubEchoProxy>>(echoService);
        });
        system.RunUntilIdle();
    }

    std::string Token(const std::string& principal = "alice")
    {
        // Signed for the filespace this hub runs with, since a token issued for another one is
        // refused.
        return tokens.Make(principal, hub->Options().filespaceId);
    }

    // The future may end in a session token or in a refusal, so the caller chooses whether to read
    // a value or a failure.
    std::future<std::string> StartLogin(const std::string& token)
    {
        auto future =
            ActorsTest::SendCall(5, session, &SessionProxyBase::Login, SecureString(token));
        system.RunUntilIdle();
        return future;
    }

    // The session token of a login with a good token for the principal.
    std::string Login(const std::string& principal = "alice")
    {
        std::future<std::string> login = StartLogin(Token(principal));
        EXPECT_TRUE(IsReady(login));
        return login.get();
    }

    // limitMs goes to Echo as the call's time limit on the virtual clock. A call that gets no
    // answer fails only after the test has advanced the clock past it.
    std::future<HubEchoAnswer> StartEcho(const std::string& payload, const std::string& token,
                                         std::int64_t limitMs = 5000)
    {
        auto future = ActorsTest::SendCall(0, echo, &HubEcho::Echo, payload, token, limitMs);
        system.RunUntilIdle();
        return future;
    }

    // Declaration order matters: members are initialised from top to bottom, so the folder exists
    // before the key is written into it, and the key before the token maker that takes its path.
    // Destruction runs the other way, so the hub goes before the system it was built on.
    ScratchFolder folder;
    const std::filesystem::path keyFile = HubTest::WriteHubTokenKey(folder.Path());
    const HubTest::HubJwtMaker tokens{keyFile};
    TestActorSystem system;
    std::unique_ptr<TestHub> hub;
    ActorRef session;
    ActorRef echo;
};

TEST_P(TestHubTest, ALoginOpensTheSessionThatCallsCarry)
{
    Start();
    const std::string token = Login("alice");
    // A session token is 64 hex digits, room for 32 bytes.
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdefABCDEF"), std::string::npos);
    EXPECT_EQ(StartEcho("ping", token).get(), (HubEchoAnswer{"ping", "alice"}));

    // A legacy login presents its first token; the second is not looked at.
    auto legacy = ActorsTest::SendCall(5, session, &SessionProxyBase::LegacyLogin,
                                       UserTokens{SecureString(Token("bob")), SecureString("x")});
    system.RunUntilIdle();
    const std::string bobs = legacy.get();
    EXPECT_NE(bobs, token);
    // The explicit length keeps the zero byte: built from the bare literal, the string would end
    // before it and the payload would be empty.
    EXPECT_EQ(StartEcho(std::string("\0\1", 2), bobs).get(),
              (HubEchoAnswer{std::string("\0\1", 2), "bob"}));
    // One session each for alice and bob; the echo calls in between opened none.
    EXPECT_EQ(hub->Sessions().Count(), 2u);
}

TEST_P(TestHubTest, BadLoginTokensAndCallsWithoutAValidSessionAreRefusedWithType6)
{
    Start();
    ScratchFolder other;
    // Signs with its own key from a separate folder, so the forged token names the right filespace
    // and fails on the signature alone.
    const HubTest::HubJwtMaker forger(HubTest::WriteHubTokenKey(other.Path(), "another key"));
    const std::string filespace = hub->Options().filespaceId;
    struct Case
    {
        std::string name;
        std::string token;
        std::string text;
    };
    // Each token breaks one condition. The -10s makes a token that the hub already counts as
    // expired when it arrives.
    const std::vector<Case> logins = {
        {"forged", forger.Make("alice", filespace), "Invalid token: bad signature"},
        {"expired", tokens.Make("alice", filespace, -10s), "Invalid token: expired"},
        {"another filespace", tokens.Make("alice", "other"), "Invalid token: issued for"},
        {"no token", "", "Invalid token: not a JWT"},
    };
    for (const Case& c : logins)
    {
        SCOPED_TRACE(c.name);
        std::future<std::string> login = StartLogin(c.token);
        // Part of the text is enough for logins, because a refusal may go on with details; the
        // session errors further down are compared whole.
        EXPECT_NE(FailureOf<UnauthorizedException>(login).find(c.text), std::string::npos);
    }
    // A refused login must not leave a session behind.
    EXPECT_EQ(hub->Sessions().Count(), 0u);

    // A login token does not work in place of the session token it could be exchanged for: the hub
    // answers it like any unknown token.
    const std::vector<Case> calls = {
        {"tokenless", "", "Invalid session: missing token"},
        {"unknown token", std::string(64, 'a'), "Invalid session: unknown or expired token"},
        {"login token instead of a session token", Token(),
         "Invalid session: unknown or expired token"},
    };
    for (const Case& c : calls)
    {
        SCOPED_TRACE(c.name);
        std::future<HubEchoAnswer> call = StartEcho("ping", c.token);
        EXPECT_EQ(FailureOf<UnauthorizedException>(call), c.text);
    }
    EXPECT_EQ(hub->Counters().Get("SessionService", "LOGIN").failures, logins.size());
    // The byte counts are filled in from the counter itself and match by construction; what is
    // really compared is three calls, three failures and no drops.
    EXPECT_EQ(hub->Counters().Get("EchoService", "Echo"),
              (HubTest::OperationCounters{calls.size(), calls.size(), 0,
                                          hub->Counters().Get("EchoService", "Echo").bytesIn,
                                          hub->Counters().Get("EchoService", "Echo").bytesOut}));
}

TEST_P(TestHubTest, SessionPolicyAndLifetimeDecideWhichCallsPass)
{
    TestHubOptions open;
    // Lets calls without a token pass. Such a call is answered with an empty principal.
    open.openSession = true;
    open.sessionLifetime = 0ms;
    Start(open);
    EXPECT_EQ(StartEcho("free", "").get(), (HubEchoAnswer{"free", ""}));
    // A session of no lifetime has expired by the time it is used, and a token still has to be
    // one the hub knows.
    const std::string token = Login();
    std::future<HubEchoAnswer> expired = StartEcho("late", token);
    EXPECT_EQ(FailureOf<UnauthorizedException>(expired),
              "Invalid session: unknown or expired token");
}

TEST_P(TestHubTest, FaultRulesShapeTheAnswers)
{
    Start();
    const std::string token = Login();

    // Both rules carry *1 and match Echo. The first call uses up the first rule, the second call
    // the next one, and the third finds none left. Type 6 arrives as UnauthorizedException and 999
    // as UnknownException.
    hub->Faults().Add("fail EchoService*1 6 go away");
    hub->Faults().Add("fail EchoService.Echo*1 999 from the future");
    std::future<HubEchoAnswer> refused = StartEcho("a", token);
    EXPECT_EQ(FailureOf<UnauthorizedException>(refused), "go away");
    std::future<HubEchoAnswer> unknown = StartEcho("b", token);
    FailureOf<UnknownException>(unknown);
    EXPECT_EQ(StartEcho("c", token).get().payload, "c");

    hub->Faults().Add("cut EchoService*1");
    // A cut answer is no failure to the caller: the call succeeds with a default HubEchoAnswer,
    // without payload or principal.
    EXPECT_EQ(StartEcho("d", token).get(), (HubEchoAnswer{}));

    // A delayed answer holds back the answers made after it on the same connection.
    hub->Faults().Add("delay EchoService*1 2000");
    std::future<HubEchoAnswer> delayed = StartEcho("e", token);
    std::future<HubEchoAnswer> behind = StartEcho("f", token);
    // Stops one millisecond short of the 2000 ms delay, so that the next step pins the exact
    // moment.
    system.AdvanceTime(1999);
    EXPECT_FALSE(IsReady(delayed));
    EXPECT_FALSE(IsReady(behind));
    system.AdvanceTime(1);
    EXPECT_EQ(delayed.get().payload, "e");
    EXPECT_EQ(behind.get().payload, "f");

    // Dropped and late calls time out; the late answer comes after and is ignored.
    hub->Faults().Add("drop EchoService*1");
    hub->Faults().Add("late EchoService*1 100");
    // The rules are taken in order, so g is dropped and h is answered late.
    std::future<HubEchoAnswer> dropped = StartEcho("g", token, 3000);
    std::future<HubEchoAnswer> late = StartEcho("h", token, 3000);
    // The limit is 3000 ms; the further 1000 ms leaves room for the periodic time-out check to
    // notice it.
    system.AdvanceTime(3000 + 1000);
    FailureOf<TimeoutException>(dropped);
    FailureOf<TimeoutException>(late);
    system.AdvanceTime(1000);
    EXPECT_EQ(StartEcho("i", token).get().payload, "i");

    // A rule for one operation leaves the service's others alone.
    hub->Faults().Add("fail SessionService.LOGIN 5 closed");
    std::future<std::string> login = StartLogin(Token());
    EXPECT_EQ(FailureOf<InvalidStateWithErrorException>(login), "closed");
    auto legacy = ActorsTest::SendCall(5, session, &SessionProxyBase::LegacyLogin,
                                       UserTokens{SecureString(Token()), SecureString()});
    system.RunUntilIdle();
    EXPECT_EQ(legacy.get().size(), 64u);

    const HubTest::OperationCounters counted = hub->Counters().Get("EchoService", "Echo");
    // The nine calls are a to i. Only a and b were answered with an error and only g was dropped;
    // a cut, delayed or late answer counts as neither.
    EXPECT_EQ(counted.calls, 9u);
    EXPECT_EQ(counted.failures, 2u);
    EXPECT_EQ(counted.dropped, 1u);
    EXPECT_GT(counted.bytesIn, 0u);
    EXPECT_GT(counted.bytesOut, 0u);
}

TEST_P(TestHubTest, StoppedServicesDropCallsUntilRestarted)
{
    Start();
    const std::string token = Login();
    hub->StopServices();
    // Capturing starts before the call, since the warning is logged when the call finds no actor.
    LogCapture capture;
    std::future<HubEchoAnswer> lost = StartEcho("a", token, 1000);
    // A stopped service sends no refusal, so the caller learns of it only through its own 1000 ms
    // limit.
    system.AdvanceTime(2000);
    FailureOf<TimeoutException>(lost);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "No actor with name " + hub->ActorName(HubTest::EchoServiceName)));
    // The proxy made in Start() is used again below: its address goes by the service's name, so it
    // reaches the restarted service without being created anew.
    hub->RestartServices();
    // The sessions outlive the restart.
    EXPECT_EQ(StartEcho("b", token).get(), (HubEchoAnswer{"b", "alice"}));
}

INSTANTIATE_TEST_SUITE_P(Roads, TestHubTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& road) {
                             return road.param ? "Wire" : "Direct";
                         });

// Wire mode carries only what has a wire form: a method call reaches the hub's actor over the
// plain direct road and is dropped in wire mode.
TEST(TestHubWireTest, WireModeCarriesOnlyWhatTheTransportCould)
{
    ScratchFolder folder;
    TestHubOptions options;
    options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
    TestActorSystem system;
    TestHub hub(options, system);
    for (const bool wire : {false, true})
    {
        SCOPED_TRACE(wire);
        hub.AttachDirect(system, wire);
        const ActorRef manager = system.GetActor(hub.DirectAddress("SessionInfoManager"));
        // Sent as a method call straight to the actor instead of through a proxy; that is the kind
        // of message that has no wire form.
        auto policy = ActorsTest::SendCall(0, manager, &SessionInfoManager::GetSessionPolicy);
        system.RunUntilIdle();
        // Fatal in both modes, because get() on a call that never completes would block the test.
        ASSERT_TRUE(IsReady(policy));
        if (wire)
        {
            // Dropped: the caller hears that nothing will answer.
            EXPECT_ANY_THROW(policy.get());
        }
        else
        {
            EXPECT_EQ(policy.get(), (SessionPolicy{true, false}));
        }
    }
}

} // namespace
} // namespace TestHubTestLocal
