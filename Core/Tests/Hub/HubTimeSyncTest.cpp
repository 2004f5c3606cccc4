#include "Actors/ThreadPoolDispatcher.h"
#include "Common/Utils/ClockUtils.h"
#include "Service/TimeSyncService/TimeSyncActor.h"
#include "Service/TimeSyncService/TimeSyncProxy.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubCommands.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/TestHub.h"
#include "Support/Hub/TestHubProcess.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HubTimeSyncTestLocal {
namespace {

constexpr std::int64_t HourMs = 3'600'000;
constexpr std::int64_t AheadMicroseconds = 90'000'000;

// What a hub-time follower received, as the filespace client's clocks receive it. Thread-safe.
class Samples : public EventHandlerBase<const HubTimeInfo&>
{
public:
    void Handle(const HubTimeInfo& sample) override
    {
        const std::lock_guard lock(mutex);
        received.push_back(sample);
        arrived.notify_all();
    }
    bool IsEqual(const EventHandlerBase& other) const override { return &other == this; }

    std::vector<HubTimeInfo> Received() const
    {
        const std::lock_guard lock(mutex);
        return received;
    }

    // Waits up to 15 s for the first sample.
    std::optional<HubTimeInfo> First()
    {
        std::unique_lock lock(mutex);
        if (!arrived.wait_for(lock, std::chrono::seconds(15), [this] { return !received.empty(); }))
        {
            return std::nullopt;
        }
        return received.front();
    }

private:
    mutable std::mutex mutex;
    std::condition_variable arrived;
    std::vector<HubTimeInfo> received;
};

std::int64_t WallMicroseconds()
{
    return NowMicroseconds().time_since_epoch().count();
}

// In process, over the wire form of the direct road: the hub's clock runs with the virtual one,
// so the next sample comes exactly an hour of hub time later.
TEST(HubTimeSyncTest, HandlerFollowsTheHubClockAheadAndAgainAnHourLater)
{
    ScratchFolder folder;
    TestHubOptions options;
    options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
    options.openSession = true;
    TestActorSystem system;
    TestHub hub(options, system);
    hub.AttachDirect(system, true);
    HubTest::HubCommands commands(hub);
    EXPECT_EQ(commands.Execute("clock 90000"), "OK");
    EXPECT_EQ(commands.Execute("clock soon").rfind("ERR clock: the argument must be", 0), 0u);

    const ActorRef service = system.GetActor(hub.DirectAddress(HubTest::TimeSyncServiceName));
    const ActorRef proxy =
        system.CreateActorOf(system.GetDefaultDispatcher(), "TimeSyncProxy", [service] {
            return MakeTimeSyncProxy(service, ActorRef(), ActorRef(), NodeId(1));
        });
    const std::int64_t before = WallMicroseconds();
    const ActorRef actor =
        system.CreateActorOf(system.GetDefaultDispatcher(), "TimeSyncActor", [proxy] {
            return std::make_unique<TimeSyncActor>(proxy, TimeSyncActor::DefaultSyncPeriod);
        });
    system.RunUntilIdle();
    const std::int64_t after = WallMicroseconds();
    const auto samples = std::make_shared<Samples>();
    ActorsTest::Call(system, actor, &TimeSyncActorBase::RegisterHubTimeHandler,
                     TimeSyncActorBase::HubTimeHandler(samples));

    ASSERT_EQ(samples->Received().size(), 1u);
    const HubTimeInfo first = samples->Received()[0];
    EXPECT_GE(first.hubTime, before + AheadMicroseconds - 5'000'000);
    EXPECT_LE(first.hubTime, after + AheadMicroseconds);

    system.AdvanceTime(HourMs);
    ASSERT_EQ(samples->Received().size(), 2u);
    EXPECT_EQ(samples->Received()[1].hubTime - first.hubTime, HourMs * 1000);
    EXPECT_NE(hub.Counters().ToJson().find("\"TimeSyncService\""), std::string::npos);
    system.StopActor(actor, 30);
    system.StopActor(proxy, 30);
}

// The stand-in as a process over TLS, with a session the hub opened: `clock 90000` puts the
// client's hub time 90 s ahead of its own clock.
TEST(HubTimeSyncTest, ProcessOverTlsAnswersItsClockWithTheOffset)
{
    ScratchFolder folder;
    const HubTestCertificates certificates("hub");
    TestHubOptions options;
    options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
    TestHubProcess hub(options, certificates.Hub());
    ASSERT_EQ(hub.Command("clock 90000"), "OK");
    HubTest::HubClient login(certificates, options.filespaceId, hub.Port());
    const std::string token =
        login.Login(HubTest::HubJwtMaker(options.tokenKeyFile).Make("alice", options.filespaceId));

    const auto samples = std::make_shared<Samples>();
    {
        ActorSystem system(std::make_unique<ClientDispatcher>(2));
        const auto transport =
            HubTest::ConnectHubTransport(system, certificates, options.filespaceId, hub.Port());
        const ActorRef session =
            system.CreateActorOf(system.GetDefaultDispatcher(), "ServerSession", [token] {
                auto standIn = std::make_unique<ServerSessionStandIn>();
                standIn->SetSessionToken(token);
                return standIn;
            });
        const ActorRef service =
            system.GetActor("actor.tcp://" + options.filespaceId + "/" + options.filespaceId + "/" +
                            HubTest::TimeSyncServiceName);
        const ActorRef proxy = system.CreateActorOf(
            system.GetDefaultDispatcher(), "TimeSyncProxy",
            [service, session] { return MakeTimeSyncProxy(service, session, session, NodeId(1)); });
        const std::int64_t before = WallMicroseconds();
        const ActorRef actor =
            system.CreateActorOf(system.GetDefaultDispatcher(), "TimeSyncActor", [proxy] {
                return std::make_unique<TimeSyncActor>(proxy, TimeSyncActor::DefaultSyncPeriod);
            });
        ExternalQuery<>::AwaitCall(0, actor, &TimeSyncActorBase::RegisterHubTimeHandler,
                                   TimeSyncActorBase::HubTimeHandler(samples));
        const std::optional<HubTimeInfo> first = samples->First();
        const std::int64_t after = WallMicroseconds();
        ASSERT_TRUE(first.has_value());
        EXPECT_GE(first->hubTime, before + AheadMicroseconds - 1'000'000);
        EXPECT_LE(first->hubTime, after + AheadMicroseconds + 1'000'000);
        EXPECT_GE(first->roundTripTime, 0);
        EXPECT_LE(first->roundTripTime, after - before);
        system.Stop(30);
        transport->Stop();
    }
    EXPECT_EQ(hub.Quit(), 0);
}

} // namespace
} // namespace HubTimeSyncTestLocal
