#include "Service/ServiceBase/ProxyBase.h"

#include "Actors/ActorStoppedException.h"
#include "Actors/ActorSystem.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/Utils/ExecutableVersion.h"
#include "Common/Utils/ProcessTermination.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Allocations/AllocationCounter.h"
#include "Support/Service/CallFailure.h"
#include "Support/Service/ProbeProxy.h"
#include "Support/Service/ScriptedService.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ProxyBaseTestLocal {
namespace {

using ServiceTest::Answer;
using ServiceTest::OnVirtualClock;
using ServiceTest::Probe;
using ServiceTest::ProbeProxy;
using ServiceTest::ScriptedService;
using ServiceTest::ServiceScript;
using CallFuture = std::future<std::uint64_t>;

constexpr const char* ConnectionLost =
    "Failed to establish connection to the Zeltorane Filespaces service.";
constexpr const char* TimedOut = "Probe: Call to the Zeltorane Filespaces service timed out.";

using ServiceTest::FailureOf;
using ServiceTest::IsReady;

class ProxyBaseTest : public ::testing::Test
{
protected:
    ProxyBaseTest()
    {
        ActorRef sessions = system.CreateActorOf(system.GetDefaultDispatcher(), "Sessions", [] {
            return std::make_unique<ServiceTest::AcceptingSessionManager>();
        });
        service = system.CreateActorOf(system.GetDefaultDispatcher(), "Service", [this, sessions] {
            return std::make_unique<ScriptedService>(script, sessions);
        });
        system.RunUntilIdle();
    }

    ActorRef MakeProxy(const ActorRef& heartbeat = {}, const ActorRef& token = {},
                       std::uint64_t maxInFlight = 4294967295ULL, const std::string& name = "Probe")
    {
        ActorRef proxy = system.CreateActorOf(
            system.GetDefaultDispatcher(), name, [this, heartbeat, token, maxInFlight] {
                return std::make_unique<OnVirtualClock<ProbeProxy>>(service, heartbeat, token, 1000,
                                                                    maxInFlight);
            });
        system.RunUntilIdle();
        return proxy;
    }

    ActorRef MakeSession()
    {
        ActorRef session = system.CreateActorOf(system.GetDefaultDispatcher(), "ServerSession", [] {
            return std::make_unique<ServerSessionStandIn>();
        });
        system.RunUntilIdle();
        return session;
    }

    template <typename Function>
    auto OnSession(const ActorRef& session, Function function)
    {
        return ActorsTest::RunInActor<ServerSessionStandIn>(system, session, function);
    }

    // Starts a call of the probe and runs the actors until idle.
    CallFuture Start(const ActorRef& proxy, std::int64_t limitMs, MessagePriority priority = 0)
    {
        CallFuture future = ActorsTest::SendCall(priority, proxy, &Probe::Call, limitMs);
        system.RunUntilIdle();
        return future;
    }

    std::size_t ReleaseHeld(const Answer& answer)
    {
        return ActorsTest::RunInActor<ScriptedService>(
            system, service, [&answer](ScriptedService& self) { return self.ReleaseHeld(answer); });
    }

    // Sends the proxy an answer to `requestId` as the actor `from` would.
    void Impersonate(const ActorRef& proxy, std::uint64_t requestId, const Answer& answer,
                     const ActorRef& from)
    {
        RequestMessage request;
        request.GetContent().set_request_id(requestId);
        proxy->Tell(ServiceTest::MakeResponse(request, answer, from), nullptr);
        system.RunUntilIdle();
    }

    TestActorSystem system;
    std::shared_ptr<ServiceScript> script = std::make_shared<ServiceScript>();
    ActorRef service;
};

TEST_F(ProxyBaseTest, RequestsCarryIdVersionLimitPriorityAndToken)
{
    ActorRef session = MakeSession();
    OnSession(session, [](ServerSessionStandIn& s) { s.SetSessionToken("token-at-start"); });
    ActorRef bare = MakeProxy({}, {}, 4294967295ULL, "Bare");
    ActorRef withToken = MakeProxy({}, session, 4294967295ULL, "WithToken");

    EXPECT_NE(Start(bare, 5000).get(), 0u);
    Start(bare, 0, -5).get();
    Start(bare, 30000, 10).get();
    Start(withToken, 7000).get();
    OnSession(session, [](ServerSessionStandIn& s) { s.SetSessionToken(""); });
    Start(withToken, 7000).get();
    OnSession(session, [](ServerSessionStandIn& s) { s.SetSessionToken("token-1"); });
    Start(withToken, 7000).get();

    const auto received = script->Received();
    ASSERT_EQ(received.size(), 6u);
    struct Expected
    {
        std::uint64_t idOffset;
        MessagePriority priority;
        std::uint64_t limit;
        const char* token; // null: field 6 absent
    };
    const std::vector<Expected> expected = {
        {0, 0, 5000, nullptr},          {1, -5, 0, nullptr}, {2, 10, 30000, nullptr},
        {0, 0, 7000, "token-at-start"}, {1, 0, 7000, ""},    {2, 0, 7000, "token-1"},
    };
    const std::uint64_t firstIds[] = {received[0].envelope.request_id(),
                                      received[3].envelope.request_id()};
    for (const std::uint64_t first : firstIds)
    {
        EXPECT_EQ(first & 0xffffffffULL, 0u) << "the low half counts from 0";
    }
    EXPECT_NE(firstIds[0], firstIds[1]) << "each proxy draws its own first id";
    const ExecutableVersion::SemVer& client = ExecutableVersion::current.version;
    for (std::size_t i = 0; i < received.size(); ++i)
    {
        SCOPED_TRACE(i);
        const auto& envelope = received[i].envelope;
        EXPECT_EQ(envelope.request_id(), firstIds[i / 3] + expected[i].idOffset);
        EXPECT_EQ(envelope.client_major(), client.major);
        EXPECT_EQ(envelope.client_minor(), client.minor);
        EXPECT_EQ(envelope.client_build(), client.patch);
        EXPECT_EQ(envelope.timeout_ms(), expected[i].limit);
        EXPECT_EQ(received[i].priority, expected[i].priority);
        EXPECT_EQ(envelope.has_priority(), expected[i].priority != 0);
        if (expected[i].priority != 0)
        {
            EXPECT_EQ(envelope.priority(), expected[i].priority);
        }
        EXPECT_EQ(envelope.has_session_token(), expected[i].token != nullptr);
        if (expected[i].token != nullptr)
        {
            EXPECT_EQ(envelope.session_token(), expected[i].token);
        }
        EXPECT_EQ(received[i].sender, i < 3 ? bare : withToken);
    }
}

TEST_F(ProxyBaseTest, EachErrorTypeBecomesItsException)
{
    ActorRef proxy = MakeProxy();
    using Check = std::function<std::string(CallFuture&)>;
    struct Row
    {
        std::int32_t type;
        Check failure; // the exception's text; empty Check for success
        std::string text;
    };
    const std::vector<Row> rows = {
        {0, FailureOf<UnknownException, std::uint64_t>, "hub text"},
        {1, FailureOf<InternalErrorException, std::uint64_t>, "Proxy error"},
        {2, FailureOf<IoException, std::uint64_t>, "hub text"},
        {3, FailureOf<InvalidKeyException, std::uint64_t>, "Invalid key."},
        {4, FailureOf<InvalidArgumentException, std::uint64_t>, "hub text"},
        {5, FailureOf<InvalidStateWithErrorException, std::uint64_t>, "hub text"},
        {6, FailureOf<UnauthorizedException, std::uint64_t>, "hub text"},
        {7, FailureOf<EpochServiceException, std::uint64_t>, "hub text"},
        // Types this client does not know arrive without their type and still fail the call.
        {9, FailureOf<UnknownException, std::uint64_t>, "hub text"},
        {999, FailureOf<UnknownException, std::uint64_t>, "hub text"},
        {1000, {}, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.type);
        script->Push(Answer::Error(row.type, "hub text"));
        CallFuture call = Start(proxy, 5000);
        ASSERT_TRUE(IsReady(call));
        if (!row.failure)
        {
            EXPECT_EQ(call.get(), script->Received().back().envelope.request_id());
            continue;
        }
        EXPECT_EQ(row.failure(call), row.text);
    }

    // Type 5 keeps the whole answer for the caller.
    script->Push(Answer::Error(5, "state"));
    CallFuture invalidState = Start(proxy, 5000);
    try
    {
        invalidState.get();
        ADD_FAILURE() << "the call succeeded";
    }
    catch (const InvalidStateWithErrorException& error)
    {
        ASSERT_NE(error.GetResponse(), nullptr);
        EXPECT_EQ(error.GetResponse()->GetContent().error().message(), "state");
    }

    // An answer without an error record is no success under the default rule.
    Answer bare = Answer::Success();
    bare.withError = false;
    script->Push(bare);
    CallFuture withoutError = Start(proxy, 5000);
    EXPECT_EQ(FailureOf<UnknownException>(withoutError), "");
    EXPECT_EQ(system.PendingDelayedCount(), 1u) << "one time-out check at a time";
    system.AdvanceTime(1000);
    EXPECT_EQ(system.PendingDelayedCount(), 0u) << "no time-out check once nothing is pending";
}

// A refusal of the session itself makes the session log in again and the request go once more
// with the new token; a refusal of anything else, a second refusal or a renewal that gives no
// session reaches the caller.
TEST_F(ProxyBaseTest, RefusedSessionIsRenewedAndTheRequestSentOnceMore)
{
    constexpr const char* Expired = "Invalid session: unknown or expired token";
    struct Row
    {
        const char* name;
        std::vector<Answer> answers;
        std::string renewalToken;
        std::string failure;                 // empty: the call succeeds
        std::vector<std::string> tokensSent; // by request, in order
        bool renews;
    };
    const std::vector<Row> rows = {
        {"renewed",
         {Answer::Error(6, Expired), Answer::Success()},
         "new",
         "",
         {"old", "new"},
         true},
        {"refused again",
         {Answer::Error(6, Expired), Answer::Error(6, "Invalid session: missing token")},
         "new",
         "Invalid session: missing token",
         {"old", "new"},
         true},
        {"no new session", {Answer::Error(6, Expired)}, "", Expired, {"old"}, true},
        {"not the session",
         {Answer::Error(6, "The session belongs to node 2, not 1")},
         "new",
         "The session belongs to node 2, not 1",
         {"old"},
         false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        ActorRef session = MakeSession();
        OnSession(session, [&](ServerSessionStandIn& s) {
            s.SetSessionToken("old");
            s.renewalToken = row.renewalToken;
        });
        ActorRef proxy = MakeProxy({}, session, 4294967295ULL, std::string("Probe ") + row.name);
        const std::size_t before = script->ReceivedCount();
        for (const Answer& answer : row.answers)
        {
            script->Push(answer);
        }
        CallFuture call = Start(proxy, 5000);
        ASSERT_TRUE(IsReady(call));
        const auto received = script->Received();
        ASSERT_EQ(received.size() - before, row.tokensSent.size());
        for (std::size_t i = 0; i < row.tokensSent.size(); ++i)
        {
            EXPECT_EQ(received[before + i].envelope.session_token(), row.tokensSent[i]);
            EXPECT_EQ(received[before + i].envelope.timeout_ms(), 5000u);
        }
        if (row.tokensSent.size() == 2)
        {
            EXPECT_EQ(received[before + 1].envelope.request_id(),
                      received[before].envelope.request_id() + 1);
        }
        if (row.failure.empty())
        {
            EXPECT_EQ(call.get(), received.back().envelope.request_id());
        }
        else
        {
            EXPECT_EQ(FailureOf<UnauthorizedException>(call), row.failure);
        }
        const auto calls = OnSession(session, [](ServerSessionStandIn& s) { return s.calls; });
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "RenewRefusedSession old"),
                  row.renews ? 1 : 0);
        system.StopActor(proxy, 30);
        system.StopActor(session, 30);
    }
}

TEST_F(ProxyBaseTest, ServerOlderThanTheClientIsRefused)
{
    ActorRef proxy = MakeProxy();
    const ExecutableVersion::SemVer& client = ExecutableVersion::current.version;
    ASSERT_EQ(client, ExecutableVersion::SemVer(3, 7, 8299));
    struct Row
    {
        ExecutableVersion::SemVer server;
        bool compatible;
    };
    const std::vector<Row> rows = {
        {{3, 7, 0}, true},     {{3, 7, 99999}, true}, {{4, 0, 0}, true},
        {{3, 6, 9000}, false}, {{2, 9, 1}, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.server);
        LogCapture capture;
        Answer answer = Answer::Success();
        answer.serverVersion = row.server;
        script->Push(answer);
        CallFuture call = Start(proxy, 5000);
        if (row.compatible)
        {
            EXPECT_NO_THROW(call.get());
            EXPECT_FALSE(capture.Contains(LogLevel::Error, "Incompatible versions!"));
            continue;
        }
        try
        {
            call.get();
            ADD_FAILURE() << "the call succeeded";
        }
        catch (const ClientVersionException& error)
        {
            EXPECT_STREQ(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat(),
                         "Incompatible client version.");
            EXPECT_EQ(error.GetServerVersion(),
                      ExecutableVersion::SemVer(row.server.major, row.server.minor, 0));
            EXPECT_EQ(error.GetClientVersion(), client);
        }
        std::ostringstream line;
        line << "Incompatible versions! Server version: " << row.server
             << ", your version: 3.7.8299!";
        EXPECT_TRUE(capture.Contains(LogLevel::Error, line.str()));
    }
}

TEST_F(ProxyBaseTest, UnansweredCallTimesOutWithinOneCheckAndLateAnswerIsDropped)
{
    ActorRef proxy = MakeProxy();
    script->SetDefault(Answer::Hold());
    CallFuture call = Start(proxy, 5500);
    system.AdvanceTime(5999);
    EXPECT_FALSE(IsReady(call));
    system.AdvanceTime(1);
    EXPECT_EQ(FailureOf<TimeoutException>(call), TimedOut);
    EXPECT_EQ(system.PendingDelayedCount(), 0u);

    // A limit of 0 fails at the first check, unless the answer comes first.
    CallFuture immediate = Start(proxy, 0);
    system.AdvanceTime(999);
    EXPECT_FALSE(IsReady(immediate));
    system.AdvanceTime(1);
    EXPECT_EQ(FailureOf<TimeoutException>(immediate), TimedOut);

    LogCapture capture;
    const auto received = script->Received();
    ASSERT_EQ(ReleaseHeld(Answer::Success()), 2u);
    std::ostringstream line;
    line << "Response received by Service with an invalid id "
         << static_cast<std::int64_t>(received[0].envelope.request_id()) << ", current id is "
         << received[1].envelope.request_id() + 1;
    EXPECT_TRUE(capture.Contains(LogLevel::Info, line.str()));

    // The proxy goes on serving.
    script->SetDefault(Answer::Success());
    EXPECT_EQ(Start(proxy, 5000).get(), received[1].envelope.request_id() + 1);
}

TEST_F(ProxyBaseTest, DelayedAnswersArriveOnTheVirtualClockAndDroppedOnesTimeOut)
{
    ActorRef proxy = MakeProxy();
    script->Push(Answer::Delayed(3000, Answer::Success()));
    script->Push(Answer::Delayed(8000, Answer::Error(6, "late refusal")));
    script->Push(Answer::Drop());
    CallFuture quick = Start(proxy, 5000);
    CallFuture slow = Start(proxy, 5000);
    CallFuture dropped = Start(proxy, 5000);
    system.AdvanceTime(2999);
    EXPECT_FALSE(IsReady(quick));
    system.AdvanceTime(1);
    EXPECT_EQ(quick.get(), script->Received()[0].envelope.request_id());

    LogCapture capture;
    system.AdvanceTime(2000);
    EXPECT_EQ(FailureOf<TimeoutException>(slow), TimedOut);
    EXPECT_EQ(FailureOf<TimeoutException>(dropped), TimedOut);
    system.AdvanceTime(3000);
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "with an invalid id"))
        << "the late refusal is dropped";
}

TEST_F(ProxyBaseTest, AnswersArrivingTogetherOutOfOrderEachCompleteTheirOwnCall)
{
    // Without an in-flight cap a call waits on its answer directly; with one it waits through
    // the throttler's call to the proxy itself. The second wave's calls take the places the
    // first wave's answers freed; an answer repeated for a call of the first wave then finds
    // nothing.
    for (const std::uint64_t maxInFlight : {4294967295ULL, 3ULL})
    {
        SCOPED_TRACE(maxInFlight);
        ActorRef proxy = MakeProxy({}, {}, maxInFlight, "Probe" + std::to_string(maxInFlight));
        std::uint64_t firstWaveId = 0;
        for (const std::vector<std::size_t>& order :
             {std::vector<std::size_t>{2, 0, 1}, std::vector<std::size_t>{1, 2, 0}})
        {
            script->SetDefault(Answer::Hold());
            const std::size_t before = script->ReceivedCount();
            std::vector<CallFuture> calls;
            for (int i = 0; i < 3; ++i)
            {
                calls.push_back(Start(proxy, 60000));
            }
            const std::vector<ServiceTest::ReceivedRequest> received = script->Received();
            ASSERT_EQ(received.size(), before + 3);
            LogCapture capture;
            if (firstWaveId != 0)
            {
                RequestMessage request;
                request.GetContent().set_request_id(firstWaveId);
                proxy->Tell(ServiceTest::MakeResponse(request, Answer::Success(), service),
                            nullptr);
                system.RunUntilIdle();
                EXPECT_TRUE(capture.Contains(LogLevel::Info, "with an invalid id"));
                for (std::size_t i = 0; i < calls.size(); ++i)
                {
                    EXPECT_FALSE(IsReady(calls[i])) << "a repeated answer completed call " << i;
                }
            }
            for (const std::size_t answered : order)
            {
                RequestMessage request;
                request.GetContent().set_request_id(
                    received[before + answered].envelope.request_id());
                proxy->Tell(ServiceTest::MakeResponse(request, Answer::Success(), service),
                            nullptr);
            }
            system.RunUntilIdle();
            for (std::size_t i = 0; i < calls.size(); ++i)
            {
                ASSERT_TRUE(IsReady(calls[i])) << i;
                EXPECT_EQ(calls[i].get(), received[before + i].envelope.request_id()) << i;
            }
            firstWaveId = received[before].envelope.request_id();
            script->SetDefault(Answer::Success());
            ReleaseHeld(Answer::Success());
        }
    }
}

// Calls of a steady run, many at once, through a proxy without a cap and one whose throttler has
// room: their messages, the answer's future and the pending-table nodes come from what the
// calls before gave back. Left to the allocator: the answer's error record (a protobuf
// sub-message) and now and then a mailbox's buffer. A proxied call made eleven blocks before.
TEST_F(ProxyBaseTest, CallsOfASteadyRunAllocateLittleBeyondTheAnswersErrorRecord)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's builds keep no blocks";
#endif
    script->SetRecording(false);
    for (const std::uint64_t maxInFlight : {4294967295ULL, 1000ULL})
    {
        SCOPED_TRACE(maxInFlight);
        ActorRef proxy = MakeProxy({}, {}, maxInFlight, "Probe" + std::to_string(maxInFlight));
        ActorRef caller = system.CreateActorOf(system.GetDefaultDispatcher(),
                                               "Caller" + std::to_string(maxInFlight),
                                               [] { return std::make_unique<ScriptedActor>(); });
        constexpr int Tasks = 16;
        constexpr int CallsEach = 20;
        std::uint64_t answered = 0;
        auto run = [&] {
            const std::uint64_t before = ActorsTest::AllocationsOnThisThread();
            for (int task = 0; task < Tasks; ++task)
            {
                caller->Tell(std::make_unique<ScriptMessage>([&](ResumableActor& self) {
                                 for (int call = 0; call < CallsEach; ++call)
                                 {
                                     self.AwaitCall(0, proxy, &Probe::Call, std::int64_t{60000});
                                     ++answered;
                                 }
                             }),
                             nullptr);
            }
            system.RunUntilIdle();
            return ActorsTest::AllocationsOnThisThread() - before;
        };
        run();
        const std::uint64_t allocations = run();
        EXPECT_EQ(answered, 2u * Tasks * CallsEach);
        // The scripts' own messages and closures are counted too.
        EXPECT_LE(allocations, 2u * Tasks * CallsEach);
    }
}

TEST_F(ProxyBaseTest, LimitTimeoutsBringsDeadlinesForwardAndCapsLaterCalls)
{
    ActorRef proxy = MakeProxy();
    script->SetDefault(Answer::Hold());
    auto limit = [&](std::int64_t ms) {
        ActorsTest::Call(system, proxy, &TimeoutMonitor::LimitTimeouts,
                         std::chrono::milliseconds(ms));
    };
    CallFuture longCall = Start(proxy, 60000);
    CallFuture shortCall = Start(proxy, 10000);
    system.AdvanceTime(1000);
    limit(30000);
    system.AdvanceTime(9000);
    EXPECT_EQ(FailureOf<TimeoutException>(shortCall), TimedOut) << "10 s left: not moved";
    system.AdvanceTime(20999);
    EXPECT_FALSE(IsReady(longCall));
    system.AdvanceTime(1);
    EXPECT_EQ(FailureOf<TimeoutException>(longCall), TimedOut) << "60 s left: within 31 s";

    CallFuture capped = Start(proxy, 100000); // at 31 s
    system.AdvanceTime(29999);
    EXPECT_FALSE(IsReady(capped));
    system.AdvanceTime(1);
    EXPECT_EQ(FailureOf<TimeoutException>(capped), TimedOut) << "capped at 30 s";

    limit(120000);
    CallFuture raised = Start(proxy, 100000); // at 61 s
    system.AdvanceTime(99000);
    EXPECT_FALSE(IsReady(raised));
    system.AdvanceTime(1000);
    EXPECT_EQ(FailureOf<TimeoutException>(raised), TimedOut);
}

TEST_F(ProxyBaseTest, BadInputIsRefusedAndLosesNothing)
{
    ActorRef proxy = MakeProxy();
    script->SetDefault(Answer::Hold());
    CallFuture pending = Start(proxy, 5000);
    EXPECT_THROW(ActorsTest::Call(system, proxy, &TimeoutMonitor::LimitTimeouts,
                                  std::chrono::milliseconds(-1)),
                 InvalidArgumentException);
    CallFuture negative = Start(proxy, -1);
    EXPECT_FALSE(FailureOf<InvalidArgumentException>(negative).empty());
    EXPECT_EQ(script->ReceivedCount(), 1u);

    // The refusals left the pending call and its deadline alone.
    system.AdvanceTime(4999);
    EXPECT_FALSE(IsReady(pending));
    ASSERT_EQ(ReleaseHeld(Answer::Success()), 1u);
    EXPECT_EQ(pending.get(), script->Received()[0].envelope.request_id());

    ActorRef orphan = system.CreateActorOf(system.GetDefaultDispatcher(), "Orphan", [] {
        return std::make_unique<OnVirtualClock<ProbeProxy>>(ActorRef(), ActorRef(), ActorRef());
    });
    system.RunUntilIdle();
    CallFuture nowhere = Start(orphan, 5000);
    EXPECT_EQ(FailureOf<InvalidStateException>(nowhere),
              "The proxy has no service to send requests to");
}

TEST_F(ProxyBaseTest, LostHeartbeatFailsPendingAndHeldCallsAndRefusesNewOnes)
{
    ActorRef session = MakeSession();
    // One call in flight at most: the second waits in the throttler.
    ActorRef proxy = MakeProxy(session, {}, 1);
    script->SetDefault(Answer::Hold());
    CallFuture sent = Start(proxy, 60000);
    CallFuture throttled = Start(proxy, 60000);
    ASSERT_EQ(script->ReceivedCount(), 1u);
    EXPECT_FALSE(IsReady(sent));
    EXPECT_FALSE(IsReady(throttled));

    OnSession(session, [](ServerSessionStandIn& s) { s.SetOnline(false); });
    EXPECT_EQ(FailureOf<TransportException>(sent), ConnectionLost);
    EXPECT_EQ(FailureOf<TransportException>(throttled), ConnectionLost);
    CallFuture refused = Start(proxy, 60000);
    EXPECT_EQ(FailureOf<TransportException>(refused), ConnectionLost);
    EXPECT_EQ(script->ReceivedCount(), 1u);

    OnSession(session, [](ServerSessionStandIn& s) { s.SetOnline(true); });
    script->SetDefault(Answer::Success());
    // Every request built counts, the refused one included.
    EXPECT_EQ(Start(proxy, 60000).get(), script->Received()[0].envelope.request_id() + 3);
    EXPECT_EQ(script->ReceivedCount(), 2u);
}

TEST_F(ProxyBaseTest, CallTimingOutInTheThrottlerIsNeverSent)
{
    ActorRef proxy = MakeProxy({}, {}, 1);
    script->SetDefault(Answer::Hold());
    CallFuture sent = Start(proxy, 60000);
    CallFuture held = Start(proxy, 2000);
    system.AdvanceTime(2000);
    EXPECT_EQ(FailureOf<TimeoutException>(held), TimedOut);
    EXPECT_FALSE(IsReady(sent));

    // The slot frees: the timed-out request must not go out late.
    ASSERT_EQ(ReleaseHeld(Answer::Success()), 1u);
    EXPECT_EQ(sent.get(), script->Received()[0].envelope.request_id());
    EXPECT_EQ(script->ReceivedCount(), 1u);
    script->SetDefault(Answer::Success());
    EXPECT_EQ(Start(proxy, 60000).get(), script->Received()[0].envelope.request_id() + 2);
}

// A capped proxy sends a call itself while the cap has room; each way such a call ends (its
// answer, its time-out, a lost connection) must give its slot back.
TEST_F(ProxyBaseTest, CallsSentUnderTheCapGiveTheirSlotBackHoweverTheyEnd)
{
    ActorRef session = MakeSession();
    ActorRef proxy = MakeProxy(session, {}, 1);
    script->SetDefault(Answer::Hold());

    // Answered: the held call goes out once the first is answered.
    CallFuture first = Start(proxy, 60000);
    CallFuture second = Start(proxy, 60000);
    ASSERT_EQ(script->ReceivedCount(), 1u);
    ASSERT_EQ(ReleaseHeld(Answer::Success()), 1u);
    EXPECT_EQ(first.get(), script->Received()[0].envelope.request_id());
    ASSERT_EQ(script->ReceivedCount(), 2u);
    EXPECT_FALSE(IsReady(second));

    // Timed out in one check with the call held behind it: the held one never goes out, and the
    // slot frees for the next.
    ASSERT_EQ(ReleaseHeld(Answer::Success()), 1u);
    EXPECT_EQ(second.get(), script->Received()[1].envelope.request_id());
    CallFuture sent = Start(proxy, 2000);
    CallFuture held = Start(proxy, 2000);
    ASSERT_EQ(script->ReceivedCount(), 3u);
    system.AdvanceTime(2000);
    EXPECT_EQ(FailureOf<TimeoutException>(sent), TimedOut);
    EXPECT_EQ(FailureOf<TimeoutException>(held), TimedOut);
    EXPECT_EQ(script->ReceivedCount(), 3u);
    CallFuture afterTimeout = Start(proxy, 60000);
    EXPECT_EQ(script->ReceivedCount(), 4u);

    // Failed by the lost connection: the slot frees too.
    OnSession(session, [](ServerSessionStandIn& s) { s.SetOnline(false); });
    EXPECT_EQ(FailureOf<TransportException>(afterTimeout), ConnectionLost);
    OnSession(session, [](ServerSessionStandIn& s) { s.SetOnline(true); });
    script->SetDefault(Answer::Success());
    CallFuture afterReconnect = Start(proxy, 60000);
    ASSERT_TRUE(IsReady(afterReconnect));
    EXPECT_EQ(afterReconnect.get(), script->Received()[4].envelope.request_id());
}

TEST_F(ProxyBaseTest, StopFailsPendingCallsAndDeregistersTokenFirst)
{
    for (const bool failDeregistration : {false, true})
    {
        SCOPED_TRACE(failDeregistration);
        ActorRef session = MakeSession();
        ActorRef proxy = MakeProxy(session, session);
        OnSession(session, [failDeregistration](ServerSessionStandIn& s) {
            EXPECT_EQ(s.Observers().size(), 1u);
            EXPECT_EQ(s.TokenObservers().size(), 1u);
            s.failDeregistration = failDeregistration;
            s.calls.clear();
        });
        script->SetDefault(Answer::Hold());
        CallFuture first = Start(proxy, 60000);
        CallFuture second = Start(proxy, 60000);

        LogCapture capture;
        system.StopActor(proxy, 5);
        FailureOf<ActorStoppedException>(first);
        FailureOf<ActorStoppedException>(second);
        OnSession(session, [failDeregistration](ServerSessionStandIn& s) {
            EXPECT_EQ(s.calls, (std::vector<std::string>{"DeregisterSessionTokenObserver",
                                                         "DeregisterHeartbeatObserver"}));
            EXPECT_EQ(s.Observers().empty(), !failDeregistration);
        });
        EXPECT_EQ(capture.Contains(LogLevel::Warning,
                                   "Failed to deregister the session token observer: token "
                                   "deregistration refused"),
                  failDeregistration);
        EXPECT_EQ(capture.Contains(LogLevel::Warning,
                                   "Failed to deregister the hearbeat observer: heartbeat "
                                   "deregistration refused"),
                  failDeregistration);
        system.StopActor(session, 5);
        ReleaseHeld(Answer::Success());
    }
}

TEST(ProxyBaseHandOffTest, CallsToAServiceOfTheSameSystemStayOnTheCallersThread)
{
    // The proxy parks right after sending the request and the service answers as its request's
    // last act, so the caller's thread runs the whole call: another thread would only be woken
    // to race for the proxy or the service.
    for (const std::uint64_t maxInFlight : {4294967295ULL, 1000ULL})
    {
        SCOPED_TRACE(maxInFlight);
        std::mutex mutex;
        std::thread::id served;
        auto script = std::make_shared<ServiceScript>();
        script->SetRecording(false);
        script->SetDefault(Answer::Success([&](const RequestMessage&, ResponseMessage&) {
            const std::lock_guard lock(mutex);
            served = std::this_thread::get_id();
        }));
        ActorSystem system(std::make_unique<ClientDispatcher>(4));
        Dispatcher* dispatcher = system.GetDefaultDispatcher();
        ActorRef service = system.CreateActorOf(
            dispatcher, "Service", [script] { return std::make_unique<ScriptedService>(script); });
        ActorRef proxy = system.CreateActorOf(dispatcher, "Probe", [service, maxInFlight] {
            // No time-out checks: a check's wake-up would bring in another thread.
            return std::make_unique<ProbeProxy>(service, ActorRef(), ActorRef(), 0, maxInFlight);
        });
        ActorRef caller = system.CreateActorOf(dispatcher, "Caller",
                                               [] { return std::make_unique<ScriptedActor>(); });
        // Let the threads park, so that none still busy with the starts takes a host by chance.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int servedElsewhere = 0;
        int resumedElsewhere = 0;
        std::promise<void> done;
        caller->Tell(std::make_unique<ScriptMessage>([&](ResumableActor& self) {
                         for (int call = 0; call < 500; ++call)
                         {
                             const std::thread::id here = std::this_thread::get_id();
                             self.AwaitCall(0, proxy, &Probe::Call, std::int64_t{60000});
                             {
                                 const std::lock_guard lock(mutex);
                                 servedElsewhere += served != here ? 1 : 0;
                             }
                             resumedElsewhere += std::this_thread::get_id() != here ? 1 : 0;
                         }
                         done.set_value();
                     }),
                     nullptr);
        done.get_future().wait();
        EXPECT_EQ(servedElsewhere, 0);
        EXPECT_EQ(resumedElsewhere, 0);
        system.Stop(30);
    }
}

// The process-wide once flag of the termination request: every answer of type 8 of this binary
// is in this one test.
TEST_F(ProxyBaseTest, TerminationIsRequestedOnceAndOnlyByTheService)
{
    std::vector<ProcessTerminationRequest> requests;
    const ScopedProcessTerminationHandler handler(
        [&requests](const ProcessTerminationRequest& request) { requests.push_back(request); });
    ActorRef proxy = MakeProxy();
    ActorRef impostor = system.CreateActorOf(system.GetDefaultDispatcher(), "Impostor",
                                             [] { return std::make_unique<ScriptedActor>(); });
    script->SetDefault(Answer::Hold());
    CallFuture call = Start(proxy, 60000);
    const std::uint64_t id = script->Received().back().envelope.request_id();

    LogCapture capture;
    Impersonate(proxy, id, Answer::Error(8, "forged end"), impostor);
    Impersonate(proxy, id, Answer::Success(), impostor);
    Impersonate(proxy, id, Answer::Success(), nullptr);
    EXPECT_FALSE(IsReady(call)) << "answers from others are dropped";
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Response from Impostor dropped"));
    EXPECT_FALSE(capture.Contains(LogLevel::Fatal, "forged end"));

    ReleaseHeld(Answer::Error(8, "hub says end"));
    EXPECT_EQ(FailureOf<TerminateClientException>(call), "hub says end");
    EXPECT_TRUE(capture.Contains(LogLevel::Fatal, "hub says end"));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Terminating on hub says end"));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, ProcessTerminationRequest::Kind::Signal);
    EXPECT_EQ(requests[0].code, SIGTERM);
    EXPECT_EQ(requests[0].reason, "hub says end");

    // From an older server: still no second request, and the version check decides.
    Answer older = Answer::Error(8, "again");
    older.serverVersion = ExecutableVersion::SemVer(3, 6, 1);
    script->Push(older);
    CallFuture second = Start(proxy, 60000);
    EXPECT_EQ(FailureOf<ClientVersionException>(second), "Incompatible client version.");
    EXPECT_EQ(requests.size(), 1u);
}

} // namespace
} // namespace ProxyBaseTestLocal
