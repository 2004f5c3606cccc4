#include "KeyRangeLocking/KeyRangeLockingProxy.h"

#include "Actors/ActorStoppedException.h"
#include "Actors/LifecycleMessages.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Tuple/TupleTestUtils.h"
#include "KeyRangeLocking/KeyRangeLocking.pb.h"
#include "KeyRangeLocking/PythonDecoder.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Service/CallFailure.h"
#include "Support/Service/ProbeProxy.h"
#include "Support/Service/ScriptedService.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace KeyRangeLockingProxyTestLocal {
namespace {

using KeyRangeLocking::KeyRangeLockingBase;
using KeyRangeLocking::LockParams;
using KeyRangeLocking::LockRangeParams;
using KeyRangeLocking::LockResult;
using KeyRangeLocking::LockType;
using ServiceTest::Answer;
using ServiceTest::FailureOf;
using ServiceTest::IsReady;
using TupleTest::ToHex;

// Differs from 0, the priority at which the proxy's own time-out checks must run, so a test can
// tell the caller's priority from the proxy's.
constexpr MessagePriority CallerPriority = 5;

// The proxy on the virtual clock, noting the priority of each time-out check it runs.
class CheckedProxy : public ServiceTest::OnVirtualClock<KeyRangeLocking::KeyRangeLockingProxy>
{
public:
    // The vector belongs to the fixture and is held by reference, so the test can read the
    // priorities while the actor is running.
    CheckedProxy(const ActorRef& service, const ActorRef& session,
                 std::vector<MessagePriority>& checks)
        : OnVirtualClock(service, session)
        , checks(checks)
    {}

    void CheckTimeout() override
    {
        // Noted before the base class does its work, so a check is recorded whatever it finds.
        checks.push_back(GetCurrentPriority());
        OnVirtualClock::CheckTimeout();
    }

private:
    std::vector<MessagePriority>& checks;
};

// Takes the size along, because an encoded key may contain zero bytes.
std::string Bytes(const Tuple& tuple)
{
    return std::string(tuple.GetData(), tuple.GetSize());
}

// Leaves retentionTime at its default, which is why such a range goes out with 60.
LockRangeParams Range(std::uint8_t first, std::uint8_t last, LockType type)
{
    LockRangeParams range;
    range.owner = {7, 42};
    range.type = type;
    range.range = TupleRange(MakeTuple(first), MakeTuple(last));
    return range;
}

// Both times are in seconds: a waitTime of 1 gives a retry window of 1000 ms, and a requestTimeout
// of 5 a limit of 5000 ms. Zero means a single attempt and a limit of 30000 ms.
LockParams Params(std::int64_t waitTime, std::int64_t requestTimeout,
                  std::vector<LockRangeParams> ranges = {Range(1, 2, LockType::Exclusive)})
{
    LockParams params;
    params.ranges = std::move(ranges);
    params.waitTime = waitTime;
    params.requestTimeout = requestTimeout;
    return params;
}

// The hub's answer to a LOCK; `acquired` absent when empty.
Answer LockAnswer(std::optional<bool> acquired)
{
    // mutable_lock() runs in either case, so an empty acquired still gives an answer with a lock
    // sub-message, only without the flag.
    return Answer::Success([acquired](const RequestMessage&, ResponseMessage& response) {
        LockResponseMsg& lock =
            *response.GetContent().MutableExtension(key_range_locking_response)->mutable_lock();
        if (acquired)
        {
            lock.set_acquired(*acquired);
        }
    });
}

class KeyRangeLockingProxyTest : public ::testing::Test
{
protected:
    // The order follows the dependencies: the service's factory uses sessions, and the proxy's
    // factory uses service and session. Running the system at the end lets the proxy register with
    // the session before a test begins.
    KeyRangeLockingProxyTest()
    {
        sessions = system.CreateActorOf(system.GetDefaultDispatcher(), "SessionInfoManager", [] {
            return std::make_unique<ServiceTest::AcceptingSessionManager>();
        });
        service =
            system.CreateActorOf(system.GetDefaultDispatcher(), "KeyRangeLockingService", [this] {
                return std::make_unique<ServiceTest::ScriptedService>(script, sessions);
            });
        session = system.CreateActorOf(system.GetDefaultDispatcher(), "ServerSession", [this] {
            auto made = std::make_unique<ServerSessionStandIn>();
            // A borrowed pointer. The actor is handed over with the return, and the pointer is
            // good only while that actor exists.
            sessionActor = made.get();
            return made;
        });
        proxy = system.CreateActorOf(system.GetDefaultDispatcher(), "KeyRangeLockingProxy", [this] {
            return std::make_unique<CheckedProxy>(service, session, checks);
        });
        system.RunUntilIdle();
    }

    // Returns once the first attempt has gone as far as it can without the clock moving. Retries
    // and time-outs need AdvanceTime() afterwards.
    std::future<LockResult> StartLock(const LockParams& params)
    {
        std::future<LockResult> future =
            ActorsTest::SendCall(CallerPriority, proxy, &KeyRangeLockingBase::Lock, params);
        system.RunUntilIdle();
        return future;
    }

    // For calls that must complete at once. The ASSERT leaves the helper instead of blocking in
    // get(), and get() rethrows what the call failed with, so a refused call cannot pass
    // unnoticed.
    template <typename Method, typename... Args>
    void Post(Method method, Args&&... args)
    {
        auto future =
            ActorsTest::SendCall(CallerPriority, proxy, method, std::forward<Args>(args)...);
        system.RunUntilIdle();
        ASSERT_TRUE(IsReady(future));
        future.get();
    }

    void SetOnline(bool online)
    {
        sessionActor->SetOnline(online);
        system.RunUntilIdle();
    }

    // The payloads of the requests received so far.
    std::vector<KeyRangeLockingRequestMsg> Payloads() const
    {
        std::vector<KeyRangeLockingRequestMsg> payloads;
        for (const ServiceTest::ReceivedRequest& request : script->Received())
        {
            payloads.push_back(request.envelope.GetExtension(key_range_locking_request));
        }
        return payloads;
    }

    // A refusing hub that notes the virtual time of every request.
    void RefuseAndNoteTimes()
    {
        script->SetDefault(
            Answer::Success([this](const RequestMessage&, ResponseMessage& response) {
                // Taken when the service makes its answer. For an immediate answer that is also
                // the time of the attempt; for a delayed one it is the attempt plus the delay.
                times.push_back(system.Now());
                response.GetContent()
                    .MutableExtension(key_range_locking_response)
                    ->mutable_lock()
                    ->set_acquired(false);
            }));
    }

    TestActorSystem system;
    // Shared by the test and the service actor, so answers added later still reach it. Pushed
    // answers are used up one per request, in order, and the default serves when none is left.
    std::shared_ptr<ServiceTest::ServiceScript> script =
        std::make_shared<ServiceTest::ServiceScript>();
    std::vector<MessagePriority> checks;
    // Virtual milliseconds, filled only by those answers that note the time.
    std::vector<std::int64_t> times;
    ServerSessionStandIn* sessionActor = nullptr;
    ActorRef sessions;
    ActorRef service;
    ActorRef session;
    ActorRef proxy;
};

TEST_F(KeyRangeLockingProxyTest, LockSendsEveryRangeAndReadsTheAnswer)
{
    script->Push(LockAnswer(true));
    // The second range uses the edges: the lowest lock type, the largest node and lock ids, and a
    // retention time of 0. A sender that left out zero values or narrowed the ids would fail on
    // it.
    LockRangeParams second = Range(3, 9, LockType::Nil);
    second.owner = {4294967295U, 18446744073709551615ULL};
    second.retentionTime = 0;
    const LockParams params = Params(0, 0, {Range(1, 2, LockType::Exclusive), second});
    EXPECT_TRUE(StartLock(params).get().acquired);

    const std::vector<ServiceTest::ReceivedRequest> received = script->Received();
    ASSERT_EQ(received.size(), 1u);
    const KeyRangeLockingRequestMsg& payload =
        received[0].envelope.GetExtension(key_range_locking_request);
    EXPECT_EQ(payload.type(), LOCK);
    EXPECT_FALSE(payload.has_unlock());
    EXPECT_FALSE(payload.has_renew());
    ASSERT_EQ(payload.lock().ranges_size(), 2);
    // Expected as wire codes, which are an enum separate from LockType, so the proxy has to
    // translate.
    const LockTypeCode codes[] = {EXCLUSIVE, NIL};
    const std::uint64_t retentions[] = {60, 0};
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        const ::LockRange& range = payload.lock().ranges(i);
        // All five fields are present, whatever their values.
        EXPECT_TRUE(range.has_owner() && range.owner().has_node_id() &&
                    range.owner().has_lock_id() && range.has_lock_type() && range.has_begin() &&
                    range.has_end() && range.has_retention_time());
        EXPECT_EQ(range.owner().node_id(), params.ranges[i].owner.nodeId);
        EXPECT_EQ(range.owner().lock_id(), params.ranges[i].owner.lockId);
        EXPECT_EQ(range.lock_type(), codes[i]);
        EXPECT_EQ(range.begin(), Bytes(params.ranges[i].range.begin));
        EXPECT_EQ(range.end(), Bytes(params.ranges[i].range.end));
        EXPECT_EQ(range.retention_time(), retentions[i]);
    }
    // The caller's priority travels in the message and the envelope.
    EXPECT_EQ(received[0].priority, CallerPriority);
    EXPECT_EQ(received[0].envelope.priority(), CallerPriority);

    // An empty list of ranges is still a LOCK with its sub-message.
    script->Push(LockAnswer(false));
    // A false here is the hub's refusal; the proxy does not answer an empty list by itself, as the
    // recorded request shows.
    EXPECT_FALSE(StartLock(Params(0, 0, {})).get().acquired);
    EXPECT_EQ(ToHex(Payloads().back().SerializeAsString()), "08 01 12 00");
}

// One hub session is both the heartbeat and the session-token source.
TEST_F(KeyRangeLockingProxyTest, TheSessionGivesConnectionStateAndToken)
{
    // The proxy registers once for each kind of news when it starts, the heartbeat first.
    EXPECT_EQ(sessionActor->calls, (std::vector<std::string>{"RegisterHeartbeatObserver",
                                                             "RegisterSessionTokenObserver"}));
    sessionActor->SetSessionToken("token-1");
    // The token has to reach the proxy before the lock is sent, or the request would go out
    // without it.
    system.RunUntilIdle();
    script->Push(LockAnswer(true));
    StartLock(Params(0, 0)).get();
    EXPECT_EQ(script->Received().back().envelope.session_token(), "token-1");

    // A stopped proxy must take both registrations back, or the session would go on holding an
    // observer that no longer runs.
    system.StopActor(proxy, 5);
    system.RunUntilIdle();
    EXPECT_TRUE(sessionActor->Observers().empty());
    EXPECT_TRUE(sessionActor->TokenObservers().empty());
}

// A lock the hub refuses for an expired session renews the session and goes once more with the
// new token; the proxy's time-out check stays at priority 0 for both.
TEST_F(KeyRangeLockingProxyTest, ALockRefusedForTheSessionGoesAgainWithTheRenewedOne)
{
    sessionActor->SetSessionToken("expired");
    sessionActor->renewalToken = "renewed";
    system.RunUntilIdle();
    // waitTime is 0, so the second request comes from the session renewal and not from the retry
    // loop. An error of type 6 uses up the first scripted answer, and the repeated lock gets the
    // grant.
    script->Push(Answer::Error(6, "Invalid session: unknown or expired token"));
    script->Push(LockAnswer(true));
    EXPECT_TRUE(StartLock(Params(0, 0)).get().acquired);
    const auto received = script->Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].envelope.session_token(), "expired");
    EXPECT_EQ(received[1].envelope.session_token(), "renewed");
    EXPECT_EQ(received[1].priority, CallerPriority);
    // Moves the clock so that periodic time-out checks come due and their priorities are noted.
    system.AdvanceTime(1000);
    EXPECT_TRUE(std::all_of(checks.begin(), checks.end(),
                            [](MessagePriority priority) { return priority == 0; }));
}

TEST_F(KeyRangeLockingProxyTest, AnAnswerWithoutTheFlagIsARefusal)
{
    // Three degrees of missing: no payload at all, an empty payload, and a lock answer without the
    // flag. Each reads as not acquired, and none is an error to the caller.
    script->Push(Answer::Success());
    script->Push(Answer::Success([](const RequestMessage&, ResponseMessage& response) {
        response.GetContent().MutableExtension(key_range_locking_response);
    }));
    script->Push(LockAnswer(std::nullopt));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_FALSE(StartLock(Params(0, 0)).get().acquired) << i;
    }
    EXPECT_EQ(script->ReceivedCount(), 3u);
}

TEST_F(KeyRangeLockingProxyTest, RequestTimeoutGivesEachRequestItsLimit)
{
    struct Case
    {
        std::int64_t requestTimeout;
        std::uint64_t timeoutMs;
    };
    // 0 selects the default of 30 s; the other values are seconds turned into milliseconds. 120
    // shows that the default is not an upper bound.
    for (const Case c : {Case{0, 30000}, Case{5, 5000}, Case{120, 120000}})
    {
        script->Push(LockAnswer(false));
        StartLock(Params(0, c.requestTimeout)).get();
        EXPECT_EQ(script->Received().back().envelope.timeout_ms(), c.timeoutMs) << c.requestTimeout;
    }

    // A request the hub never answers fails within a check period after its limit.
    script->Push(Answer::Drop());
    std::future<LockResult> dropped = StartLock(Params(0, 5));
    // 4900 ms is still within the 5000 ms limit. The next step reaches 6000 ms, a second beyond
    // it, because the limit is noticed by a periodic check and not at the exact moment.
    system.AdvanceTime(4900);
    EXPECT_FALSE(IsReady(dropped));
    system.AdvanceTime(1100);
    EXPECT_EQ(FailureOf<TimeoutException>(dropped),
              "KeyRangeLockingProxy: Call to the Zeltorane Filespaces service timed out.");
    // The time-out checks are the proxy's own: at priority 0 whatever the caller's.
    ASSERT_FALSE(checks.empty());
    EXPECT_EQ(checks, std::vector<MessagePriority>(checks.size(), 0));

    // A negative limit is refused before anything is sent.
    const std::size_t sent = script->ReceivedCount();
    std::future<LockResult> negative = StartLock(Params(0, -1));
    EXPECT_EQ(FailureOf<InvalidArgumentException>(negative),
              "The time limit of a call must not be negative");
    EXPECT_EQ(script->ReceivedCount(), sent);
}

TEST_F(KeyRangeLockingProxyTest, WaitTimeZeroOrBelowMakesOneAttempt)
{
    script->SetDefault(LockAnswer(false));
    for (const std::int64_t waitTime : {0, -5})
    {
        const std::size_t before = script->ReceivedCount();
        std::future<LockResult> refused = StartLock(Params(waitTime, 0));
        // Long enough for a hundred retries at 50 ms each, so a loop that ignored a waitTime of
        // zero or below would show in the count.
        system.AdvanceTime(5000);
        EXPECT_FALSE(refused.get().acquired);
        EXPECT_EQ(script->ReceivedCount(), before + 1) << waitTime;
    }
}

TEST_F(KeyRangeLockingProxyTest, ALockTypeAboveExclusiveIsRefusedBeforeSending)
{
    // The first range is valid, yet nothing is sent: one bad type refuses the whole request, and
    // the 30 s of waitTime bring no retry. 6 is the wire code of EXCLUSIVE but not a known
    // LockType, so the two enums must not be cast into each other.
    const LockParams params =
        Params(30, 0, {Range(1, 2, LockType::Exclusive), Range(3, 4, static_cast<LockType>(6))});
    std::future<LockResult> refused = StartLock(params);
    EXPECT_EQ(FailureOf<InvalidArgumentException>(refused), "Unknown lock type");
    EXPECT_EQ(script->ReceivedCount(), 0u);
}

TEST_F(KeyRangeLockingProxyTest, RetriesEvery50MsUntilLessThan50MsOfTheWaitRemain)
{
    // The recorded times are the actual subject here; the refusals only keep the loop going.
    RefuseAndNoteTimes();
    std::future<LockResult> refused = StartLock(Params(1, 0));
    system.AdvanceTime(2000);
    ASSERT_TRUE(IsReady(refused));
    EXPECT_FALSE(refused.get().acquired);
    // Attempts at 0, 50, ..., 1000: after the one at 950 exactly 50 ms remain, after the one at
    // 1000 none, so no attempt follows.
    std::vector<std::int64_t> expected;
    // 1000 / 50 + 1 = 21 attempts, as both ends of the window are included.
    for (std::int64_t at = 0; at <= 1000; at += 50)
    {
        expected.push_back(at);
    }
    EXPECT_EQ(times, expected);

    // A grant ends the retries at once.
    times.clear();
    // Replaces the answer that noted times. The three pushed answers go first, to the attempts at
    // 0, 50 and 100 ms, so 100 ms of clock is just enough to reach the grant.
    script->SetDefault(LockAnswer(false));
    script->Push(LockAnswer(false));
    script->Push(LockAnswer(false));
    script->Push(LockAnswer(true));
    const std::size_t before = script->ReceivedCount();
    std::future<LockResult> granted = StartLock(Params(30, 0));
    system.AdvanceTime(100);
    ASSERT_TRUE(IsReady(granted));
    EXPECT_TRUE(granted.get().acquired);
    EXPECT_EQ(script->ReceivedCount(), before + 3);
}

// The wait is measured on the actor's steady clock, never on the wall clock: here the steady
// clock runs 30 s ahead while the wall clock stands almost still, which is what a wall clock set
// back by 30 s looks like. A wall-clock window would keep retrying long after the 30 s (and one
// set forward would cut the wait short).
TEST_F(KeyRangeLockingProxyTest, TheWaitFollowsTheSteadyClockNotTheWallClock)
{
    RefuseAndNoteTimes();
    std::future<LockResult> refused = StartLock(Params(30, 0));
    // One second before the window closes the lock is still being retried.
    system.AdvanceTime(29000);
    EXPECT_FALSE(IsReady(refused));
    system.AdvanceTime(2000);
    ASSERT_TRUE(IsReady(refused));
    EXPECT_FALSE(refused.get().acquired);
    // 30000 / 50 + 1 = 601 attempts, the last one exactly at the end of the window.
    ASSERT_EQ(times.size(), 601u);
    EXPECT_EQ(times.back(), 30000);
}

TEST_F(KeyRangeLockingProxyTest, TheRoundTripCountsAgainstTheWait)
{
    // Each answer takes 200 ms: attempts start at 0, 250, 500, 750 and 1000; the refusal at 950
    // leaves 50 ms, the one at 1200 none.
    script->SetDefault(Answer::Delayed(
        200, Answer::Success([this](const RequestMessage&, ResponseMessage& response) {
            times.push_back(system.Now());
            response.GetContent().MutableExtension(key_range_locking_response)->mutable_lock();
        })));
    std::future<LockResult> refused = StartLock(Params(1, 0));
    system.AdvanceTime(2000);
    ASSERT_TRUE(IsReady(refused));
    EXPECT_FALSE(refused.get().acquired);
    EXPECT_EQ(times, (std::vector<std::int64_t>{200, 450, 700, 950, 1200}));
}

TEST_F(KeyRangeLockingProxyTest, StoppingEndsTheRetriesWithoutAFurtherAttempt)
{
    RefuseAndNoteTimes();
    std::future<LockResult> refused = StartLock(Params(30, 0));
    // Covers the attempts at 0, 50 and 100 ms and stops within the pause before the next, so no
    // request is under way when the stop arrives.
    system.AdvanceTime(120);
    EXPECT_EQ(script->ReceivedCount(), 3u);
    proxy->Tell(std::make_unique<StopMessage>(), nullptr);
    system.AdvanceTime(1000);
    ASSERT_TRUE(IsReady(refused));
    // A lock stopped between attempts returns the last refusal as an ordinary result. One stopped
    // while its request is unanswered throws instead, as the next test shows.
    EXPECT_FALSE(refused.get().acquired);
    EXPECT_EQ(script->ReceivedCount(), 3u);
}

TEST_F(KeyRangeLockingProxyTest, StopFailsTheWaitingCalls)
{
    // The service keeps both requests unanswered, so both calls are still waiting when the proxy
    // stops. They must end with an exception rather than leave their callers waiting for good.
    script->SetDefault(Answer::Hold());
    std::future<LockResult> pending = StartLock(Params(30, 0));
    std::future<std::vector<LockRangeParams>> listing =
        ActorsTest::SendCall(CallerPriority, proxy, &KeyRangeLockingBase::ListLockedRanges);
    system.RunUntilIdle();
    system.StopActor(proxy, 5);
    system.RunUntilIdle();
    ASSERT_TRUE(IsReady(pending));
    EXPECT_THROW(pending.get(), ActorStoppedException);
    ASSERT_TRUE(IsReady(listing));
    EXPECT_THROW(listing.get(), ActorStoppedException);
}

// Releases go without waiting; a renewal waits for its answer, so that the hub's word on the
// node's locks reaches the caller.
TEST_F(KeyRangeLockingProxyTest, ReleasesSendWithoutWaitingARenewalWaitsForItsAnswer)
{
    // With every answer held back, a Post() that returns proves that the release did not wait for
    // one.
    script->SetDefault(Answer::Hold());
    Post(KeyRangeLocking::UnlockNode, NodeId(7));
    Post(KeyRangeLocking::UnlockOwner, KeyRangeLocking::LockOwner{7, 300});
    KeyRangeLocking::UnlockRangeParams release{
        {7, 1}, TupleRange(MakeTuple(std::uint8_t{1}), MakeTuple(std::uint8_t{2}))};
    Post(KeyRangeLocking::UnlockRanges, std::vector<KeyRangeLocking::UnlockRangeParams>{release});
    // Releasing an empty list is not skipped. It goes out as an unlock with an empty sub-message,
    // 08 02 1A 00.
    Post(KeyRangeLocking::UnlockRanges, std::vector<KeyRangeLocking::UnlockRangeParams>{});
    std::future<void> renewal = ActorsTest::SendCall(
        CallerPriority, proxy, &KeyRangeLockingBase::RenewLock, NodeId(4294967295U));
    system.RunUntilIdle();
    EXPECT_FALSE(IsReady(renewal));

    // Builds the expected range from its parts: the owner 7/1, then begin (12) and end (1A), each
    // with its length and bytes. The length is written as a single byte, which is a correct varint
    // only below 128; these keys are far shorter.
    const std::string range =
        "0A 04 08 07 10 01 12 " +
        ToHex(std::string(1, static_cast<char>(Bytes(release.range.begin).size()))) + " " +
        ToHex(Bytes(release.range.begin)) + " 1A " +
        ToHex(std::string(1, static_cast<char>(Bytes(release.range.end).size()))) + " " +
        ToHex(Bytes(release.range.end));
    std::vector<std::string> hex;
    for (const KeyRangeLockingRequestMsg& payload : Payloads())
    {
        hex.push_back(ToHex(payload.SerializeAsString()));
    }
    ASSERT_EQ(hex.size(), 5u);
    EXPECT_EQ(hex[0], "08 02 1A 02 18 07");
    EXPECT_EQ(hex[1], "08 02 1A 07 12 05 08 07 10 AC 02");
    EXPECT_EQ(Payloads()[2].unlock().ranges_size(), 1);
    // Starts at the owner, the first 0A 04, and so skips the type and the two outer lengths, which
    // depend on how long the encoded keys are.
    EXPECT_EQ(hex[2].substr(hex[2].find("0A 04")), range);
    EXPECT_EQ(hex[3], "08 02 1A 00");
    EXPECT_EQ(hex[4], "08 03 22 06 08 FF FF FF FF 0F");
    for (const ServiceTest::ReceivedRequest& request : script->Received())
    {
        // Releases carry the same 30 s limit and the caller's priority as calls that wait,
        // although nobody reads their outcome.
        EXPECT_EQ(request.envelope.timeout_ms(), 30000u);
        EXPECT_EQ(request.envelope.priority(), CallerPriority);
    }

    // The releases' time-outs fail nobody; the renewal's fails the renewal, and the proxy goes on.
    system.AdvanceTime(32000);
    ASSERT_TRUE(IsReady(renewal));
    EXPECT_THROW(renewal.get(), TimeoutException);
    // A lock that succeeds afterwards shows that the expired releases left the proxy in working
    // order.
    script->SetDefault(LockAnswer(true));
    EXPECT_TRUE(StartLock(Params(0, 0)).get().acquired);
}

TEST_F(KeyRangeLockingProxyTest, ARenewalTheHubRefusesThrowsTheRefusal)
{
    // Type 5 reaches the caller as InvalidStateWithErrorException with the hub's text unchanged,
    // so a node can learn that its locks are gone.
    script->Push(Answer::Error(5, "Node 7 holds no locks: its claims have lapsed"));
    std::future<void> refused =
        ActorsTest::SendCall(CallerPriority, proxy, &KeyRangeLockingBase::RenewLock, NodeId(7));
    system.RunUntilIdle();
    EXPECT_EQ(FailureOf<InvalidStateWithErrorException>(refused),
              "Node 7 holds no locks: its claims have lapsed");
    // A renewal needs no payload in its answer; a bare success completes it.
    script->SetDefault(Answer::Success());
    Post(&KeyRangeLockingBase::RenewLock, NodeId(7));
}

TEST_F(KeyRangeLockingProxyTest, DisconnectedNothingIsSent)
{
    // While offline, releases and renewals complete quietly, and Post() would rethrow if they did
    // not. A RenewLock that returns normally is therefore no proof that the hub has heard it.
    // Locks and listings do fail, because their callers need a result.
    SetOnline(false);
    Post(KeyRangeLocking::UnlockNode, NodeId(7));
    Post(KeyRangeLocking::UnlockOwner, KeyRangeLocking::LockOwner{7, 1});
    Post(KeyRangeLocking::UnlockRanges, std::vector<KeyRangeLocking::UnlockRangeParams>{});
    Post(&KeyRangeLockingBase::RenewLock, NodeId(7));
    std::future<LockResult> lock = StartLock(Params(30, 0));
    // A lock begun offline fails with this text, while one that loses the connection between
    // attempts or while waiting reports a failure to establish it. Both are TransportException.
    EXPECT_EQ(FailureOf<TransportException>(lock), "Transport failure.");
    std::future<std::vector<LockRangeParams>> listing =
        ActorsTest::SendCall(CallerPriority, proxy, &KeyRangeLockingBase::ListLockedRanges);
    system.RunUntilIdle();
    EXPECT_EQ(FailureOf<TransportException>(listing),
              "Failed to establish connection to the Zeltorane Filespaces service.");
    EXPECT_EQ(script->ReceivedCount(), 0u);

    // Back online, nothing queued meanwhile is sent.
    SetOnline(true);
    // Leaves time for anything held back while offline to go out, so that the zero below means
    // discarded and not merely delayed.
    system.AdvanceTime(1000);
    EXPECT_EQ(script->ReceivedCount(), 0u);
}

TEST_F(KeyRangeLockingProxyTest, AConnectionLostBetweenAttemptsFailsTheNextOne)
{
    RefuseAndNoteTimes();
    std::future<LockResult> lock = StartLock(Params(30, 0));
    // Attempts have been made at 0 and 50 ms, and the next is due at 100 ms, so the connection
    // goes down during the pause.
    system.AdvanceTime(60);
    SetOnline(false);
    // Carries the clock past 100 ms. The due attempt finds the proxy offline and ends the call,
    // instead of retrying for the rest of the 30 s.
    system.AdvanceTime(100);
    EXPECT_EQ(FailureOf<TransportException>(lock),
              "Failed to establish connection to the Zeltorane Filespaces service.");
    EXPECT_EQ(times.size(), 2u);

    // A lost connection also fails a waiting attempt.
    SetOnline(true);
    script->SetDefault(Answer::Hold());
    std::future<LockResult> waiting = StartLock(Params(0, 0));
    // No clock movement is needed here: the news of the lost connection itself fails the request
    // that is waiting for an answer.
    SetOnline(false);
    EXPECT_EQ(FailureOf<TransportException>(waiting),
              "Failed to establish connection to the Zeltorane Filespaces service.");
}

TEST_F(KeyRangeLockingProxyTest, ErrorAnswersEndTheCallWithoutRetry)
{
    // The same error type as an expired session, but in this test no token was set and no renewal
    // prepared, and a single request goes out. The 30 s of waitTime do not matter, since only a
    // refusal is retried, not an error.
    script->Push(Answer::Error(6, "not your node"));
    std::future<LockResult> lock = StartLock(Params(30, 0));
    EXPECT_EQ(FailureOf<UnauthorizedException>(lock), "not your node");
    EXPECT_EQ(script->ReceivedCount(), 1u);
    // Type 4 reaches the caller as InvalidArgumentException.
    script->Push(Answer::Error(4, "bad range"));
    std::future<std::vector<LockRangeParams>> listing =
        ActorsTest::SendCall(CallerPriority, proxy, &KeyRangeLockingBase::ListLockedRanges);
    system.RunUntilIdle();
    EXPECT_EQ(FailureOf<InvalidArgumentException>(listing), "bad range");
}

TEST_F(KeyRangeLockingProxyTest, ListingMapsEveryRange)
{
    script->Push(Answer::Success([](const RequestMessage&, ResponseMessage& response) {
        ListResponseMsg& list =
            *response.GetContent().MutableExtension(key_range_locking_response)->mutable_list();
        ::LockRange& full = *list.add_ranges();
        full.mutable_owner()->set_node_id(3);
        full.mutable_owner()->set_lock_id(9);
        full.set_lock_type(EXCLUSIVE);
        full.set_begin(Bytes(MakeTuple(std::uint8_t{1})));
        full.set_end(Bytes(MakeTuple(std::uint8_t{2})));
        full.set_retention_time(5);
        // No owner, no type, empty keys.
        list.add_ranges();
        ::LockRange& read = *list.add_ranges();
        read.set_lock_type(CONCURRENT_READ);
        // The length keeps the trailing zero byte. The end key is left unset.
        read.set_begin(std::string("\xFF\x00", 2));
    }));
    // Call() takes the system itself, so the result is returned directly and no future has to be
    // driven by the test.
    const std::vector<LockRangeParams> ranges =
        ActorsTest::Call(system, proxy, &KeyRangeLockingBase::ListLockedRanges);
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[0].owner, (KeyRangeLocking::LockOwner{3, 9}));
    EXPECT_EQ(ranges[0].type, LockType::Exclusive);
    EXPECT_EQ(Bytes(ranges[0].range.begin), Bytes(MakeTuple(std::uint8_t{1})));
    EXPECT_EQ(Bytes(ranges[0].range.end), Bytes(MakeTuple(std::uint8_t{2})));
    // A range without an owner is listed with node 0 and lock 0, and one without a type as Nil.
    // Incomplete entries are neither skipped nor treated as errors, so positions match those in
    // the answer.
    EXPECT_EQ(ranges[1].owner, (KeyRangeLocking::LockOwner{0, 0}));
    EXPECT_EQ(ranges[1].type, LockType::Nil);
    EXPECT_EQ(Bytes(ranges[1].range.begin), "");
    EXPECT_EQ(ranges[2].type, LockType::ConcurrentRead);
    // The key bytes are copied unchanged, even when they are no tuple.
    EXPECT_EQ(Bytes(ranges[2].range.begin), std::string("\xFF\x00", 2));
    for (const LockRangeParams& range : ranges)
    {
        // The listed retention time is not carried over: the first range was sent with 5 and still
        // shows 60, the default of the record.
        EXPECT_EQ(range.retentionTime, 60u);
    }
    const std::vector<ServiceTest::ReceivedRequest> received = script->Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(
        ToHex(received[0].envelope.GetExtension(key_range_locking_request).SerializeAsString()),
        "08 04");
    // A listing takes no limit from its caller and always goes out with 30 s.
    EXPECT_EQ(received[0].envelope.timeout_ms(), 30000u);

    // An answer without the listing lists nothing.
    script->Push(Answer::Success());
    // A bare success counts as an empty list and not as an error.
    EXPECT_TRUE(ActorsTest::Call(system, proxy, &KeyRangeLockingBase::ListLockedRanges).empty());
}

// Every kind of request as the proxy sends it, read by the independent decoder.
TEST_F(KeyRangeLockingProxyTest, AnIndependentDecoderReadsEveryRequestKind)
{
    // No answer is needed, as only the recorded requests are examined; the futures of the lock,
    // the listing and the renewal are dropped unread.
    script->SetDefault(Answer::Hold());
    LockRangeParams range;
    range.owner = {7, 1};
    range.type = LockType::ProtectedWrite;
    // The keys are given as raw bytes, so the decoder must show exactly 4142 and 4143, with no
    // tuple encoding added.
    range.range = TupleRange(ConstTuple(std::string("AB")), ConstTuple(std::string("AC")));
    StartLock(Params(0, 0, {range}));
    Post(KeyRangeLocking::UnlockNode, NodeId(7));
    Post(KeyRangeLocking::UnlockOwner, KeyRangeLocking::LockOwner{7, 300});
    Post(KeyRangeLocking::UnlockRanges,
         std::vector<KeyRangeLocking::UnlockRangeParams>{{{7, 1}, range.range}});
    ActorsTest::SendCall(CallerPriority, proxy, &KeyRangeLockingBase::ListLockedRanges);
    ActorsTest::SendCall(CallerPriority, proxy, &KeyRangeLockingBase::RenewLock, NodeId(7));
    // The two calls above were only queued by SendCall(); their requests reach the script once the
    // system has run.
    system.RunUntilIdle();

    std::vector<std::pair<std::string, std::string>> envelopes;
    for (const ServiceTest::ReceivedRequest& request : script->Received())
    {
        envelopes.emplace_back("request", request.envelope.SerializeAsString());
    }
    // The decoded lines are compared in the order in which the calls were made. The lock shows
    // retention_time=60 although the test never set it, because the proxy writes out the record's
    // default.
    EXPECT_EQ(KeyRangeLockingTest::DecodeInPython(envelopes),
              (std::vector<std::string>{
                  "type=LOCK lock={ranges={owner={node_id=7 lock_id=1} lock_type=PROTECTED_WRITE "
                  "begin=4142 end=4143 retention_time=60}}",
                  "type=UNLOCK unlock={node_id=7}",
                  "type=UNLOCK unlock={owner={node_id=7 lock_id=300}}",
                  "type=UNLOCK unlock={ranges={owner={node_id=7 lock_id=1} begin=4142 end=4143}}",
                  "type=LIST_LOCKED_RANGES",
                  "type=RENEW_LOCK renew={node_id=7}",
              }));
}

TEST(KeyRangeLockingRecordsTest, ARangeWithoutRetentionCarries60Seconds)
{
    // The proxy writes this value into each range it sends, so a change here changes what the hub
    // receives.
    EXPECT_EQ(LockRangeParams().retentionTime, 60u);
    const LockParams params;
    // The defaults amount to one attempt without retries and the 30 s request limit.
    EXPECT_EQ(params.waitTime, 0);
    EXPECT_EQ(params.requestTimeout, 0);
    // A result that nobody has filled in must read as a refusal, never as a lock that is held.
    EXPECT_FALSE(LockResult().acquired);
}

} // namespace
} // namespace KeyRangeLockingProxyTestLocal
