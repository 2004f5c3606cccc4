#include "Actors/ExternalQuery.h"
#include "Actors/LifecycleMessages.h"
#include "Actors/ProtoBufSerializer.h"
#include "Actors/TcpTransport/HostTestDoubles.h"
#include "Actors/TcpTransport/TcpActorMessage.h"
#include "Actors/TcpTransport/TcpActorTransport.h"
#include "Actors/TcpTransport/TcpHost.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Session/ServerSessionActor.h"
#include "Session/ServerSessionWorld.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ServerSessionHeartbeatTestLocal {
namespace {

using namespace SessionTest;

class ServerSessionHeartbeatTest : public ::testing::Test
{
protected:
    // The session's stop waits for its heartbeat observers, as the proxies deregister when
    // they stop; these do not, so the test does it for them.
    void TearDown() override
    {
        if (session && system.GetActor("ServerSession") == session)
        {
            for (const ActorRef& observer : registered)
            {
                Deregister(observer);
            }
        }
    }

    ActorRef AddObserver(const std::string& name, std::shared_ptr<Told> told)
    {
        return system.CreateActorOf(system.GetDefaultDispatcher(), name,
                                    [told] { return std::make_unique<RecordingObserver>(told); });
    }

    ActorRef StartSession(TcpTransport* transport)
    {
        if (!discoverer)
        {
            discoverer = system.CreateActorOf(
                system.GetDefaultDispatcher(), "ServerInfoDiscoverer",
                [count = discoveries] { return std::make_unique<CountingDiscoverer>(count); });
        }
        session =
            system.CreateActorOf(system.GetDefaultDispatcher(), "ServerSession", [this, transport] {
                return std::make_unique<VirtualSession>(transport, HubId, discoverer, ActorRef(),
                                                        ActorRef(), ActorRef());
            });
        system.RunUntilIdle();
        return session;
    }

    void Register(const ActorRef& observer)
    {
        ActorsTest::Call(system, session, &Heartbeat::RegisterHeartbeatObserver, observer);
        registered.push_back(observer);
    }
    void Deregister(const ActorRef& observer)
    {
        ActorsTest::Call(system, session, &Heartbeat::DeregisterHeartbeatObserver, observer);
    }
    bool IsConnected() { return ActorsTest::Call(system, session, &HeartbeatAux::IsConnected); }

    TestActorSystem system;
    std::shared_ptr<int> discoveries = std::make_shared<int>(0);
    ActorRef discoverer;
    ActorRef session;
    std::vector<ActorRef> registered;
};

TEST_F(ServerSessionHeartbeatTest, ConstructionTakesTheTransportsHostOfTheHubAddress)
{
    HubLink link;
    StartSession(link.transport.get());
    ActorsTest::RunInActor<VirtualSession>(system, session, [&](VirtualSession& actor) {
        EXPECT_EQ(actor.GetHubHost(), link.host);
        EXPECT_EQ(actor.GetCheckIntervalMs(), 2000u);
        EXPECT_EQ(actor.GetRenewalIntervalS(), 600u);
        return 0;
    });
    EXPECT_EQ(ActorsTest::Call(system, session, &ServerSession::GetSessionToken), "");
}

TEST_F(ServerSessionHeartbeatTest, ConfigurationSourceSetsTheCheckAndRenewalIntervals)
{
    Poco::AutoPtr<Poco::Util::MapConfiguration> configuration(new Poco::Util::MapConfiguration);
    configuration->setUInt64("heartbeat.connCheckInterval", 5);
    configuration->setUInt64("scram.renewTokenInterval", 120);
    HubLink link;
    link.factory->failConnects = true;
    ActorRef configured = system.CreateActorOf(system.GetDefaultDispatcher(), "ServerSession", [&] {
        return std::make_unique<VirtualSession>(link.transport.get(), HubId, ActorRefWeak(),
                                                ActorRef(), ActorRef(), ActorRef(),
                                                configuration.get());
    });
    system.RunUntilIdle();
    ActorsTest::RunInActor<VirtualSession>(system, configured, [](VirtualSession& actor) {
        EXPECT_EQ(actor.GetCheckIntervalMs(), 5000u);
        EXPECT_EQ(actor.GetRenewalIntervalS(), 120u);
        return 0;
    });
    // The first check follows after the configured interval.
    auto told = std::make_shared<Told>();
    session = configured;
    Register(AddObserver("Observer", told));
    link.Up();
    system.AdvanceTime(4999);
    EXPECT_TRUE(told->heartbeats.empty());
    system.AdvanceTime(1);
    EXPECT_EQ(told->heartbeats, std::vector<bool>{true});
}

// The heartbeat states, one check (2 s) per step, with what the observer is told and the lines
// written at each step.
TEST_F(ServerSessionHeartbeatTest, StateTable)
{
    enum class Event
    {
        CheckDown,
        CheckUp,
        Stop
    };
    struct Step
    {
        Event event;
        bool connected;
        std::vector<bool> told;
        std::vector<std::pair<LogLevel, std::string>> lines;
        std::vector<std::string> absent;
        bool reconnects;
    };
    const std::vector<Step> steps = {
        // Initial: nobody is told, the host is asked to reconnect and the discoverer to search.
        {Event::CheckDown,
         false,
         {},
         {{LogLevel::Debug, "Triggering server discovery ..."}},
         {"Heartbeat lost."},
         true},
        // The first change to up: no "Heartbeat restored.".
        {Event::CheckUp,
         true,
         {true},
         {{LogLevel::Notice, "Server connection set to: 0.0.0.0:0 -> 10.1.2.3:8910"}},
         {"Heartbeat restored."},
         false},
        {Event::CheckUp, true, {true}, {}, {"Server connection set to: "}, false},
        {Event::CheckDown,
         false,
         {true, false},
         {{LogLevel::Warning, "Heartbeat lost."}},
         {},
         true},
        {Event::CheckDown, false, {true, false}, {}, {"Heartbeat lost."}, true},
        {Event::CheckUp,
         true,
         {true, false, true},
         {{LogLevel::Notice, "Heartbeat restored."},
          {LogLevel::Notice, "Server connection set to: "}},
         {},
         false},
        // From up, the stop is first a loss.
        {Event::Stop,
         false,
         {true, false, true, false},
         {{LogLevel::Notice, "Heartbeat stopped explicitly."},
          {LogLevel::Warning, "Heartbeat lost."}},
         {},
         false},
        // Stopped: the checks go on, nobody is told, nothing is restored.
        {Event::CheckUp, false, {true, false, true, false}, {}, {"Heartbeat restored."}, false},
        {Event::CheckDown, false, {true, false, true, false}, {}, {"Heartbeat lost."}, true},
        {Event::Stop,
         false,
         {true, false, true, false},
         {{LogLevel::Notice, "Heartbeat stopped explicitly."}},
         {"Heartbeat lost."},
         false},
    };

    HubLink link;
    link.factory->failConnects = true;
    StartSession(link.transport.get());
    auto told = std::make_shared<Told>();
    Register(AddObserver("Observer", told));
    int expectedDiscoveries = 0;
    for (std::size_t i = 0; i < steps.size(); ++i)
    {
        SCOPED_TRACE("step " + std::to_string(i));
        const Step& step = steps[i];
        const std::size_t attempts = link.Attempts();
        LogCapture capture;
        switch (step.event)
        {
        case Event::CheckDown:
            link.Down();
            break;
        case Event::CheckUp:
            link.Up();
            break;
        case Event::Stop:
            ActorsTest::Call(system, session, &Heartbeat::StopHeartbeat);
            break;
        }
        if (step.event != Event::Stop)
        {
            system.AdvanceTime(2000);
        }
        EXPECT_EQ(IsConnected(), step.connected);
        EXPECT_EQ(told->heartbeats, step.told);
        for (const auto& [level, line] : step.lines)
        {
            EXPECT_TRUE(capture.Contains(level, line)) << line;
        }
        for (const std::string& line : step.absent)
        {
            EXPECT_FALSE(Logged(capture, line)) << line;
        }
        if (step.reconnects)
        {
            EXPECT_GT(link.Attempts(), attempts);
            ++expectedDiscoveries;
        }
    }
    EXPECT_EQ(*discoveries, expectedDiscoveries);
}

TEST_F(ServerSessionHeartbeatTest, ObserverLists)
{
    HubLink link;
    link.factory->failConnects = true;
    StartSession(link.transport.get());
    auto twice = std::make_shared<Told>();
    auto early = std::make_shared<Told>();
    auto late = std::make_shared<Told>();
    const ActorRef twiceRef = AddObserver("Twice", twice);
    const ActorRef earlyRef = AddObserver("Early", early);
    Register(twiceRef);
    Register(twiceRef);
    Register(earlyRef);
    // Before the first change nobody is told anything, at registration or by a check.
    system.AdvanceTime(2000);
    EXPECT_TRUE(early->heartbeats.empty());

    link.Up();
    system.AdvanceTime(2000);
    EXPECT_EQ(twice->heartbeats, std::vector<bool>{true});
    EXPECT_EQ(early->heartbeats, std::vector<bool>{true});

    // After the first change a newcomer is told the state at once.
    const ActorRef lateRef = AddObserver("Late", late);
    Register(lateRef);
    EXPECT_EQ(late->heartbeats, std::vector<bool>{true});

    // An unknown observer's deregistration changes nothing; a deregistered one hears no more.
    Deregister(AddObserver("Stranger", std::make_shared<Told>()));
    Deregister(earlyRef);
    link.Down();
    system.AdvanceTime(2000);
    EXPECT_EQ(twice->heartbeats, (std::vector<bool>{true, false}));
    EXPECT_EQ(late->heartbeats, (std::vector<bool>{true, false}));
    EXPECT_EQ(early->heartbeats, std::vector<bool>{true});
}

TEST_F(ServerSessionHeartbeatTest, StopWaitsForTheLastHeartbeatObserverOnly)
{
    StartSession(nullptr);
    const ActorRef first = AddObserver("First", std::make_shared<Told>());
    const ActorRef second = AddObserver("Second", std::make_shared<Told>());
    Register(first);
    Register(second);
    // A session-token observer is not waited for.
    ActorsTest::Call(system, session, &SessionTokenObservable::RegisterSessionTokenObserver, first);

    session->Tell(std::make_unique<StopMessage>(), nullptr);
    system.RunUntilIdle();
    ASSERT_EQ(system.GetActor("ServerSession"), session);
    Deregister(first);
    EXPECT_EQ(system.GetActor("ServerSession"), session);
    Deregister(second);
    EXPECT_EQ(system.GetActor("ServerSession"), nullptr);

    // Without observers the stop does not wait.
    StartSession(nullptr);
    session->Tell(std::make_unique<StopMessage>(), nullptr);
    system.RunUntilIdle();
    EXPECT_EQ(system.GetActor("ServerSession"), nullptr);
}

TEST_F(ServerSessionHeartbeatTest, WithoutTransportTheHubCountsAsUpAndNobodyIsTold)
{
    StartSession(nullptr);
    auto told = std::make_shared<Told>();
    Register(AddObserver("Observer", told));
    EXPECT_TRUE(IsConnected());
    ActorsTest::RunInActor<VirtualSession>(system, session, [](VirtualSession& actor) {
        EXPECT_EQ(actor.GetHubHost(), nullptr);
        EXPECT_EQ(actor.GetCheckIntervalMs(), 2000u);
        return 0;
    });
    // No check is ever made.
    EXPECT_EQ(system.PendingDelayedCount(), 0u);
    system.AdvanceTime(60000);
    EXPECT_TRUE(told->heartbeats.empty());
    EXPECT_EQ(*discoveries, 0);
}

} // namespace
} // namespace ServerSessionHeartbeatTestLocal
