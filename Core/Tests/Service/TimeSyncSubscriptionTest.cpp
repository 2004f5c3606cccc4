#include "Actors/ActorEventHandler.h"
#include "Common/Time/TimeSync.h"
#include "Service/TimeSyncService/TimeSyncActorBase.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Service/FakeTimeSyncActor.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace TimeSyncSubscriptionTestLocal {

// A follower of hub time, as the file store is one.
class TimeFollower : public CallableActor<TimeSync>
{
public:
    void SyncHubTime(const HubTimeInfo& sample) override { received.push_back(sample.hubTime); }

    std::vector<std::int64_t> received;
};

using Handler = ActorEventHandler<TimeSync, const HubTimeInfo&>;

class TimeSyncSubscriptionTest : public ::testing::Test
{
protected:
    TimeSyncSubscriptionTest()
    {
        timeSyncRef = system.CreateActorOf(system.GetDefaultDispatcher(), "TimeSyncActor", [this] {
            auto actor = std::make_unique<FakeTimeSyncActor>();
            timeSync = actor.get();
            return actor;
        });
        followerRef = system.CreateActorOf(system.GetDefaultDispatcher(), "Follower", [this] {
            auto actor = std::make_unique<TimeFollower>();
            follower = actor.get();
            return actor;
        });
        system.RunUntilIdle();
    }

    // A new handler for the follower, equal to every other one built here.
    TimeSyncActorBase::HubTimeHandler NewHandler()
    {
        return std::make_shared<Handler>(followerRef, &TimeSync::SyncHubTime);
    }

    void Fire(std::int64_t hubTime)
    {
        ActorsTest::RunInActor<FakeTimeSyncActor>(system, timeSyncRef, [hubTime](auto& actor) {
            actor.FireSample(HubTimeInfo{hubTime, 5});
        });
    }

    TestActorSystem system;
    ActorRef timeSyncRef;
    ActorRef followerRef;
    FakeTimeSyncActor* timeSync = nullptr;
    TimeFollower* follower = nullptr;
};

// A subscriber receives each sample; one that arrives after a sample receives it at once; a
// second, equal registration adds nothing; deregistering with an equal new handler ends it.
TEST_F(TimeSyncSubscriptionTest, SamplesReachSubscribersUntilTheyDeregister)
{
    Fire(100);
    ActorsTest::Call(system, timeSyncRef, &TimeSyncActorBase::RegisterHubTimeHandler, NewHandler());
    EXPECT_EQ(follower->received, (std::vector<std::int64_t>{100}));

    ActorsTest::Call(system, timeSyncRef, &TimeSyncActorBase::RegisterHubTimeHandler, NewHandler());
    EXPECT_EQ(timeSync->GetHandlerCount(), 1u);
    Fire(200);
    EXPECT_EQ(follower->received, (std::vector<std::int64_t>{100, 100, 200}));

    ActorsTest::Call(system, timeSyncRef, &TimeSyncActorBase::DeregisterHubTimeHandler,
                     NewHandler());
    Fire(300);
    EXPECT_EQ(follower->received, (std::vector<std::int64_t>{100, 100, 200}));
    EXPECT_EQ(timeSync->GetHandlerCount(), 0u);
    EXPECT_EQ(timeSync->registrations, 2u);
    EXPECT_EQ(timeSync->deregistrations, 1u);
}

} // namespace TimeSyncSubscriptionTestLocal
