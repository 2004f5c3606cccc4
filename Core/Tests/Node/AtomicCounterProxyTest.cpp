/*
 * Drives a counter proxy against a scripted hub, both running as actors on one test system whose
 * clock moves only when a test advances it. A test queues answers in the shared script, starts a
 * call, lets the actors run until idle, and then looks at the returned future and at the requests
 * the script recorded. Answers have to be queued before the call they serve, because starting a
 * call already runs it as far as it can go. Connection loss is simulated by sending the proxy a
 * heartbeat change, and held calls are answered by hand.
 */
#include "Node/AtomicCounterProxy.h"

#include "Actors/ActorStoppedException.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/TupleTestUtils.h"
#include "Node/AtomicCounter.pb.h"
#include "Node/CounterAnswers.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Service/CallFailure.h"
#include "Support/Service/ProbeProxy.h"
#include "Support/Service/ScriptedService.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace AtomicCounterProxyTestLocal {
namespace {

using NodeTestSupport::CounterValue;
using ServiceTest::Answer;
using ServiceTest::FailureOf;
using ServiceTest::IsReady;
using TupleTest::ToHex;
using CounterFuture = std::future<std::int64_t>;

class AtomicCounterProxyTest : public ::testing::Test
{
protected:
    // The hub actor comes first because the proxy's factory passes `service` on, so that reference
    // must be set before the factory runs.
    AtomicCounterProxyTest()
    {
        service = system.CreateActorOf(system.GetDefaultDispatcher(), "AtomicCounter", [this] {
            return std::make_unique<ServiceTest::ScriptedService>(script);
        });
        proxy = system.CreateActorOf(system.GetDefaultDispatcher(), "RemoteAtomicCounter", [this] {
            return std::make_unique<ServiceTest::OnVirtualClock<AtomicCounterProxy>>(
                service, ActorRef(), ActorRef());
        });
        system.RunUntilIdle();
    }

    // Sends the call and runs the system until nothing is left to do. With a scripted answer the
    // future is ready on return; with a held or dropped one it is still pending, and calling get()
    // on it would block the only thread that can move the system.
    CounterFuture Start(bool increment, const std::string& name, std::int64_t value,
                        MessagePriority priority = 0)
    {
        CounterFuture future =
            increment
                ? ActorsTest::SendCall(priority, proxy, &AtomicCounterBase::Increment, name, value)
                : ActorsTest::SendCall(priority, proxy, &AtomicCounterBase::Exchange, name, value);
        system.RunUntilIdle();
        return future;
    }

    TestActorSystem system;
    std::shared_ptr<ServiceTest::ServiceScript> script =
        std::make_shared<ServiceTest::ServiceScript>();
    ActorRef service;
    ActorRef proxy;
};

TEST_F(AtomicCounterProxyTest, CallsSendTheirPayloadAndReturnTheAnsweredValue)
{
    // Answers are taken in the order they were pushed, so 5, -3 and 7 belong to the three calls
    // below in turn.
    script->Push(CounterValue(5));
    script->Push(CounterValue(-3));
    script->Push(CounterValue(7));
    EXPECT_EQ(Start(true, "NodeIndex", 1).get(), 5);
    EXPECT_EQ(Start(false, "NodeIndex", 10).get(), -3);
    // Names and operands reach the hub unchanged, an empty name and a negative amount included.
    EXPECT_EQ(Start(true, "", -1, 5).get(), 7);

    const std::vector<ServiceTest::ReceivedRequest> received = script->Received();
    ASSERT_EQ(received.size(), 3u);
    // The expected bytes are protobuf fields: 08 is the operation (02 for Increment, 01 for
    // Exchange), 12 the name with its length, 18 the value. The empty name is still written, as 12
    // 00, and -1 takes the full ten-byte varint, nine FF and a final 01.
    const char* const payloads[] = {
        "08 02 12 09 4E 6F 64 65 49 6E 64 65 78 18 01",
        "08 01 12 09 4E 6F 64 65 49 6E 64 65 78 18 0A",
        "08 02 12 00 18 FF FF FF FF FF FF FF FF FF 01",
    };
    for (std::size_t i = 0; i < received.size(); ++i)
    {
        SCOPED_TRACE(i);
        const ServiceBaseProto::RequestMsg& envelope = received[i].envelope;
        EXPECT_EQ(ToHex(envelope.GetExtension(counter_request).SerializeAsString()), payloads[i]);
        EXPECT_EQ(envelope.timeout_ms(), 30000u);
        // Without a session-token source no token is carried.
        EXPECT_FALSE(envelope.has_session_token());
    }
    // Priority 0, as the node identity calls: no priority in the request.
    EXPECT_FALSE(received[0].envelope.has_priority());
    // The third call was started with priority 5, which shows that a priority other than 0 does
    // travel in the request.
    EXPECT_EQ(received[2].envelope.priority(), 5);
}

TEST_F(AtomicCounterProxyTest, AnswerWithoutTheValueFailsAndTheProxyGoesOn)
{
    // Mend: a success without `counter_response`, or with it but without `value`, is no counter
    // value 0.
    script->Push(Answer::Success());
    // Asking for the mutable extension is enough to make it present, so this answer has a
    // `counter_response` whose `value` was never set.
    script->Push(Answer::Success([](const RequestMessage&, ResponseMessage& response) {
        response.GetContent().MutableExtension(counter_response);
    }));
    script->Push(CounterValue(0));
    CounterFuture bare = Start(true, "NodeIndex", 1);
    EXPECT_EQ(FailureOf<InternalErrorException>(bare), "Internal error.");
    CounterFuture empty = Start(false, "NodeIndex", 1);
    EXPECT_EQ(FailureOf<InternalErrorException>(empty), "Internal error.");
    // A present 0 is a value like any other.
    EXPECT_EQ(Start(true, "NodeIndex", 1).get(), 0);
}

TEST_F(AtomicCounterProxyTest, FailuresComeFromTheTemplate)
{
    // Code 3 becomes an exception with a fixed text and loses the hub's message, while code 4
    // keeps the message it came with.
    script->Push(Answer::Error(3, "ignored"));
    script->Push(Answer::Error(4, "bad name"));
    CounterFuture invalidKey = Start(true, "a", 1);
    EXPECT_EQ(FailureOf<InvalidKeyException>(invalidKey), "Invalid key.");
    CounterFuture invalidArgument = Start(false, "a", 1);
    EXPECT_EQ(FailureOf<InvalidArgumentException>(invalidArgument), "bad name");

    // No answer: failed within one check period after the 30 s limit.
    script->Push(Answer::Drop());
    CounterFuture dropped = Start(true, "a", 1);
    // 29500 ms is still inside the 30000 ms limit, so the call must be pending; the next 1500 ms
    // bring the total to 31000 ms, past the limit and the check that follows it.
    system.AdvanceTime(29500);
    system.RunUntilIdle();
    EXPECT_FALSE(IsReady(dropped));
    system.AdvanceTime(1500);
    system.RunUntilIdle();
    EXPECT_EQ(FailureOf<TimeoutException>(dropped),
              "RemoteAtomicCounter: Call to the Zeltorane Filespaces service timed out.");

    // Lost connection: refused at once, nothing sent.
    const std::size_t sent = script->ReceivedCount();
    // The heartbeat observer call with false marks the connection as lost, and the one with true
    // below restores it; the same proxy must then serve calls again.
    ActorsTest::Call(system, proxy, &HeartbeatObserver::OnHeartbeatChanged, false);
    CounterFuture refused = Start(true, "a", 1);
    EXPECT_EQ(FailureOf<TransportException>(refused),
              "Failed to establish connection to the Zeltorane Filespaces service.");
    EXPECT_EQ(script->ReceivedCount(), sent);
    ActorsTest::Call(system, proxy, &HeartbeatObserver::OnHeartbeatChanged, true);
    script->Push(CounterValue(9));
    EXPECT_EQ(Start(true, "a", 1).get(), 9);
}

TEST_F(AtomicCounterProxyTest, LocalOnlyOperationsThrowAndSendNothing)
{
    // Also while the hub is unreachable.
    ActorsTest::Call(system, proxy, &HeartbeatObserver::OnHeartbeatChanged, false);
    // Caught by hand rather than with EXPECT_THROW because the message is checked as well;
    // ADD_FAILURE covers the case where nothing is thrown.
    try
    {
        ActorsTest::Call(system, proxy, &AtomicCounterBase::ClampToMin, std::string("a"),
                         std::int64_t{1});
        ADD_FAILURE() << "ClampToMin succeeded";
    }
    catch (const NotImplementedException& error)
    {
        EXPECT_STREQ(error.what(), "ClampToMin is not implemented for AtomicCounterProxy");
    }
    try
    {
        ActorsTest::Call(system, proxy, &AtomicCounterBase::SetNodeIdReservedCount,
                         std::int64_t{3});
        ADD_FAILURE() << "SetNodeIdReservedCount succeeded";
    }
    catch (const NotImplementedException& error)
    {
        EXPECT_STREQ(error.what(),
                     "SetNodeIdReservedCount is not supported for AtomicCounterProxy");
    }
    EXPECT_EQ(script->ReceivedCount(), 0u);
}

TEST_F(AtomicCounterProxyTest, CallsInFlightAreMatchedByTheirIds)
{
    // Held requests are recorded but not answered, which leaves both calls in flight until the
    // test replies itself.
    script->SetDefault(Answer::Hold());
    CounterFuture first = Start(true, "a", 1);
    CounterFuture second = Start(true, "b", 2);
    const std::vector<ServiceTest::ReceivedRequest> received = script->Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].envelope.request_id(), received[0].envelope.request_id() + 1);

    // Answered in the other order, each call gets its own answer.
    auto reply = [&](const ServiceTest::ReceivedRequest& request, std::int64_t value) {
        // Only the envelope of a request was recorded, so a request message is rebuilt around it;
        // the response made from it can then be matched to the right call.
        auto asked = std::make_unique<RequestMessage>();
        asked->GetContent() = request.envelope;
        std::unique_ptr<ResponseMessage> answer =
            ServiceTest::MakeResponse(*asked, CounterValue(value), service);
        proxy->Tell(std::move(answer), nullptr);
        system.RunUntilIdle();
    };
    reply(received[1], 20);
    // The answer to the second request must leave the first call pending; matching by arrival
    // order would have completed it with 20.
    EXPECT_FALSE(IsReady(first));
    EXPECT_EQ(second.get(), 20);
    reply(received[0], 10);
    EXPECT_EQ(first.get(), 10);
}

TEST_F(AtomicCounterProxyTest, StopFailsPendingCalls)
{
    script->SetDefault(Answer::Hold());
    CounterFuture pending = Start(true, "a", 1);
    system.StopActor(proxy, 5);
    system.RunUntilIdle();
    // Asserted before get(), which would hang the test if stopping the proxy left the future
    // unfulfilled.
    ASSERT_TRUE(IsReady(pending));
    EXPECT_THROW(pending.get(), ActorStoppedException);
}

} // namespace
} // namespace AtomicCounterProxyTestLocal
