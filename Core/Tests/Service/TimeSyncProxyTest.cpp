#include "Service/TimeSyncService/TimeSyncProxy.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/ClockUtils.h"
#include "Service/TimeSyncService/TimeSyncActor.h"
#include "Service/TimeSyncService/TimeSyncMessage.pb.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Service/CallFailure.h"
#include "Support/Service/ProbeProxy.h"
#include "Support/Service/ScriptedService.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace TimeSyncProxyTestLocal {
namespace {

using ServiceTest::Answer;
using ServiceTest::FailureOf;
using ServiceTest::IsReady;
using TimeFuture = std::future<HubTimeInfo>;

// An answer carrying the hub time.
Answer HubTime(std::int64_t hubTime)
{
    return Answer::Success([hubTime](const RequestMessage&, ResponseMessage& response) {
        response.GetContent().MutableExtension(time_sync_response)->set_hub_time(hubTime);
    });
}

// The wire form the hub relies on: varints under tags 8 and 16, in field order, and 207 as the
// extension's number on both envelopes.
TEST(TimeSyncMessagesTest, WireBytes)
{
    TimeSyncRequestMsg request;
    request.set_client_time(300);
    request.set_node_id(5);
    EXPECT_EQ(request.SerializeAsString(), std::string("\x08\x05\x10\xac\x02", 5));
    TimeSyncResponseMsg response;
    EXPECT_FALSE(response.IsInitialized());
    response.set_hub_time(1);
    EXPECT_EQ(response.SerializeAsString(), std::string("\x08\x01", 2));
    EXPECT_EQ(time_sync_request.number(), 207);
    EXPECT_EQ(time_sync_response.number(), 207);
}

class TimeSyncProxyTest : public ::testing::Test
{
protected:
    TimeSyncProxyTest()
    {
        service = system.CreateActorOf(system.GetDefaultDispatcher(), "TimeSyncService", [this] {
            return std::make_unique<ServiceTest::ScriptedService>(script);
        });
        proxy = system.CreateActorOf(system.GetDefaultDispatcher(), "TimeSyncProxy", [this] {
            return std::make_unique<ServiceTest::OnVirtualClock<TimeSyncProxy>>(
                service, ActorRef(), ActorRef(), NodeId(42));
        });
        system.RunUntilIdle();
    }

    TimeFuture Start()
    {
        TimeFuture future = ActorsTest::SendCall(0, proxy, &TimeSyncBase::GetTime);
        system.RunUntilIdle();
        return future;
    }

    TestActorSystem system;
    std::shared_ptr<ServiceTest::ServiceScript> script =
        std::make_shared<ServiceTest::ServiceScript>();
    ActorRef service;
    ActorRef proxy;
};

// The request names the node and the client's wall clock and waits 30 s; the hub time comes back
// unchanged, the round trip on the proxy's clock (an answer within the same instant counts 0).
TEST_F(TimeSyncProxyTest, RequestCarriesNodeAndClockAndAnswerKeepsHubTime)
{
    script->Push(HubTime(1'700'000'000'123'456));
    script->Push(Answer::Delayed(250, HubTime(-5)));

    const std::int64_t before = NowMicroseconds().time_since_epoch().count();
    TimeFuture immediate = Start();
    const std::int64_t after = NowMicroseconds().time_since_epoch().count();
    ASSERT_TRUE(IsReady(immediate));
    const HubTimeInfo first = immediate.get();
    EXPECT_EQ(first.hubTime, 1'700'000'000'123'456);
    EXPECT_EQ(first.roundTripTime, 0);

    TimeFuture delayed = Start();
    system.AdvanceTime(250);
    ASSERT_TRUE(IsReady(delayed));
    const HubTimeInfo second = delayed.get();
    EXPECT_EQ(second.hubTime, -5);
    EXPECT_EQ(second.roundTripTime, 250'000);

    const auto received = script->Received();
    ASSERT_EQ(received.size(), 2u);
    for (const auto& request : received)
    {
        ASSERT_TRUE(request.envelope.HasExtension(time_sync_request));
        const TimeSyncRequestMsg& payload = request.envelope.GetExtension(time_sync_request);
        EXPECT_TRUE(payload.IsInitialized()) << "both required fields are set";
        EXPECT_EQ(payload.node_id(), 42u);
        EXPECT_EQ(request.envelope.timeout_ms(), 30000u);
    }
    const std::int64_t clientTime =
        received[0].envelope.GetExtension(time_sync_request).client_time();
    EXPECT_GE(clientTime, before);
    EXPECT_LE(clientTime, after);
}

// A successful answer that carries no hub time is no sample: handing on 0 would set the clients'
// hub clocks to 1970.
TEST_F(TimeSyncProxyTest, SuccessWithoutHubTimeFailsAsInternalError)
{
    script->Push(Answer::Success());
    script->Push(Answer::Success([](const RequestMessage&, ResponseMessage& response) {
        response.GetContent().MutableExtension(time_sync_response);
    }));
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        TimeFuture call = Start();
        EXPECT_EQ(FailureOf<InternalErrorException>(call), "Internal error.");
    }
}

// Recording handler of the time-sync actor.
class HubTimes : public EventHandlerBase<const HubTimeInfo&>
{
public:
    void Handle(const HubTimeInfo& sample) override { received.push_back(sample.hubTime); }
    bool IsEqual(const EventHandlerBase& other) const override { return &other == this; }
    std::vector<std::int64_t> received;
};

// Through the actor: an answer without a time reaches no clock, and the held sample stays.
TEST_F(TimeSyncProxyTest, ActorKeepsItsSampleWhenAnAnswerHasNoTime)
{
    script->Push(HubTime(1000));
    script->Push(Answer::Success());
    script->Push(HubTime(3000));
    const ActorRef actor =
        system.CreateActorOf(system.GetDefaultDispatcher(), "TimeSyncActor", [this] {
            return std::make_unique<TimeSyncActor>(proxy, TimeSyncActor::DefaultSyncPeriod);
        });
    system.RunUntilIdle();
    const auto times = std::make_shared<HubTimes>();
    ActorsTest::Call(system, actor, &TimeSyncActorBase::RegisterHubTimeHandler,
                     TimeSyncActorBase::HubTimeHandler(times));
    system.AdvanceTime(3'600'000);
    EXPECT_EQ(times->received, (std::vector<std::int64_t>{1000}));
    ActorsTest::Call(system, actor, &TimeSyncActorBase::RegisterHubTimeHandler,
                     TimeSyncActorBase::HubTimeHandler(times));
    EXPECT_EQ(times->received, (std::vector<std::int64_t>{1000, 1000}));
    system.AdvanceTime(3'600'000);
    EXPECT_EQ(times->received, (std::vector<std::int64_t>{1000, 1000, 3000}));
}

// Failures reach the caller as the template makes them; a lowered limit shortens the wait.
TEST_F(TimeSyncProxyTest, FailuresReachTheCaller)
{
    script->Push(Answer::Error(6, "no session"));
    TimeFuture refused = Start();
    EXPECT_EQ(FailureOf<UnauthorizedException>(refused), "no session");

    script->Push(Answer::Drop());
    ActorsTest::Call(system, proxy, &TimeoutMonitor::LimitTimeouts,
                     std::chrono::milliseconds(5000));
    TimeFuture dropped = Start();
    system.AdvanceTime(4999);
    EXPECT_FALSE(IsReady(dropped));
    system.AdvanceTime(1001);
    EXPECT_EQ(FailureOf<TimeoutException>(dropped),
              "TimeSyncProxy: Call to the Zeltorane Filespaces service timed out.");

    script->Push(HubTime(7));
    TimeFuture next = Start();
    ASSERT_TRUE(IsReady(next));
    EXPECT_EQ(next.get().hubTime, 7) << "a failure leaves nothing behind";
}

} // namespace
} // namespace TimeSyncProxyTestLocal
