#include "Service/TimeSyncService/TimeSyncActor.h"

#include "Actors/ActorState.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Service/TimeSyncService/TimeSyncBase.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace TimeSyncActorTestLocal {
namespace {

constexpr std::int64_t HourMs = 3'600'000;

// A time-sync proxy that answers from its script: each answer after a wait on the virtual clock,
// with a sample or a failure. Records when each call came and when it was answered.
class ScriptedTimeSource : public CallableActor<TimeSyncBase>
{
public:
    struct Step
    {
        std::int64_t hubTime = 0;
        bool fails = false;
        std::int64_t waitMs = 0;
    };

    explicit ScriptedTimeSource(TestActorSystem& system)
        : system(system)
    {}

    HubTimeInfo GetTime() override
    {
        calls.push_back(system.Now());
        const Step step = steps.empty() ? Step{} : steps.front();
        if (!steps.empty())
        {
            steps.pop_front();
        }
        if (step.waitMs > 0)
        {
            Sleep(step.waitMs);
        }
        if (step.fails)
        {
            THROW_EXCEPTION(TransportException("no hub"));
        }
        return HubTimeInfo{step.hubTime, 7};
    }

    TestActorSystem& system;
    std::deque<Step> steps;
    std::vector<std::int64_t> calls;
};

// A subscriber: records the hub times it got; equal to any recorder of the same name. One built
// to throw fails every delivery after recording it.
class Recorder : public EventHandlerBase<const HubTimeInfo&>
{
public:
    Recorder(std::string name, std::shared_ptr<std::vector<std::string>> journal,
             bool throws = false)
        : name(std::move(name))
        , journal(std::move(journal))
        , throws(throws)
    {}

    void Handle(const HubTimeInfo& sample) override
    {
        journal->push_back(name + ":" + std::to_string(sample.hubTime));
        if (throws)
        {
            THROW_EXCEPTION(InvalidStateException("clock refused"));
        }
    }

    bool IsEqual(const EventHandlerBase& other) const override
    {
        const auto* same = dynamic_cast<const Recorder*>(&other);
        return same != nullptr && same->name == name;
    }

private:
    std::string name;
    std::shared_ptr<std::vector<std::string>> journal;
    bool throws;
};

using Journal = std::vector<std::string>;

class TimeSyncActorTest : public ::testing::Test
{
protected:
    // The proxy with its script, then the actor, started (its first Sync served).
    void Start(std::deque<ScriptedTimeSource::Step> steps)
    {
        proxy = system.CreateActorOf(system.GetDefaultDispatcher(), "TimeSyncProxy", [this, steps] {
            auto actor = std::make_unique<ScriptedTimeSource>(system);
            actor->steps = steps;
            source = actor.get();
            return actor;
        });
        system.RunUntilIdle();
        actor = system.CreateActorOf(system.GetDefaultDispatcher(), "TimeSyncActor", [this] {
            return std::make_unique<TimeSyncActor>(proxy, TimeSyncActor::DefaultSyncPeriod);
        });
        system.RunUntilIdle();
    }

    TimeSyncActorBase::HubTimeHandler Handler(const std::string& name, bool throws = false)
    {
        return std::make_shared<Recorder>(name, journal, throws);
    }

    void Register(const TimeSyncActorBase::HubTimeHandler& handler)
    {
        ActorsTest::Call(system, actor, &TimeSyncActorBase::RegisterHubTimeHandler, handler);
    }

    void Deregister(const TimeSyncActorBase::HubTimeHandler& handler)
    {
        ActorsTest::Call(system, actor, &TimeSyncActorBase::DeregisterHubTimeHandler, handler);
    }

    // The journal since the last look.
    Journal Take() { return std::exchange(*journal, {}); }

    TestActorSystem system;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    ActorRef proxy;
    ActorRef actor;
    ScriptedTimeSource* source = nullptr;
};

// Before the first good sample a handler hears nothing; every registration, even of an equal
// handler that is not added again, hands the held sample to all of them in registration order;
// a deregistration of a stranger changes nothing.
TEST_F(TimeSyncActorTest, RegistrationDeliversTheHeldSampleToAll)
{
    Start({{0, true, 0}, {500, false, 0}, {600, false, 0}});
    ASSERT_EQ(system.PendingDelayedCount(), 1u);
    Register(Handler("a"));
    EXPECT_EQ(Take(), Journal{});
    // The first Sync failed; its retry brings the first sample.
    system.AdvanceTime(TimeSyncActor::FirstRetryDelayMs);
    EXPECT_EQ(Take(), (Journal{"a:500"}));
    Register(Handler("b"));
    EXPECT_EQ(Take(), (Journal{"a:500", "b:500"}));
    Register(Handler("a"));
    EXPECT_EQ(Take(), (Journal{"a:500", "b:500"})) << "one entry for a, the sample to all";
    Deregister(Handler("stranger"));
    system.AdvanceTime(HourMs);
    EXPECT_EQ(Take(), (Journal{"a:600", "b:600"}));
    Deregister(Handler("a"));
    EXPECT_EQ(Take(), Journal{});
}

// While a Sync waits for its answer the actor serves registrations: a new handler gets the held
// sample at once and the new one when it arrives.
TEST_F(TimeSyncActorTest, RegistrationWhileASyncWaits)
{
    Start({{100, false, 0}, {200, false, 30000}});
    system.AdvanceTime(HourMs);
    ASSERT_EQ(source->calls.size(), 2u);
    Register(Handler("during"));
    EXPECT_EQ(Take(), (Journal{"during:100"}));
    system.AdvanceTime(30000);
    EXPECT_EQ(Take(), (Journal{"during:200"}));
}

// The next synchronisation comes one period after the previous one ended, success or failure:
// a slow answer moves the schedule, a failure keeps the held sample and calls nobody.
TEST_F(TimeSyncActorTest, SchedulesEachSyncAnHourAfterTheLastEnded)
{
    Start({{100, false, 0}, {200, false, 30000}, {0, true, 5000}, {400, false, 0}});
    Register(Handler("a"));
    EXPECT_EQ(Take(), (Journal{"a:100"}));
    ASSERT_EQ(source->calls, (std::vector<std::int64_t>{0}));

    system.AdvanceTime(HourMs + 30000);
    EXPECT_EQ(Take(), (Journal{"a:200"}));
    system.AdvanceTime(HourMs - 1);
    EXPECT_EQ(source->calls.size(), 2u);
    system.AdvanceTime(1 + 5000);
    EXPECT_EQ(Take(), Journal{}) << "a failure calls no handler";
    Register(Handler("b"));
    EXPECT_EQ(Take(), (Journal{"a:200", "b:200"})) << "the held sample stays";

    system.AdvanceTime(HourMs);
    EXPECT_EQ(Take(), (Journal{"a:400", "b:400"}));
    const std::int64_t firstEnd = 0;
    const std::int64_t secondEnd = firstEnd + HourMs + 30000;
    const std::int64_t thirdEnd = secondEnd + HourMs + 5000;
    EXPECT_EQ(source->calls, (std::vector<std::int64_t>{firstEnd, firstEnd + HourMs,
                                                        secondEnd + HourMs, thirdEnd + HourMs}));
    EXPECT_EQ(system.PendingDelayedCount(), 1u) << "each run schedules exactly one next run";
}

// Unreachable at start: the start goes on, the first sync is retried with a growing delay until
// it succeeds, and from then on the syncs come a period apart.
TEST_F(TimeSyncActorTest, FailedFirstSyncIsRetriedWithBackOff)
{
    LogCapture capture;
    Start({{0, true, 0}, {0, true, 0}, {0, true, 0}, {500, false, 0}, {600, false, 0}});
    EXPECT_FALSE(capture.Contains(LogLevel::Error, "Actor TimeSyncActor failed to start"));
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "The first hub time sync failed, retrying: "));
    Register(Handler("a"));
    EXPECT_EQ(Take(), Journal{});

    // Each retry lies in [d/2, d) after the failure before, d doubling from 2 s.
    std::int64_t bound = TimeSyncActor::FirstRetryDelayMs;
    for (std::size_t attempt = 1; attempt <= 3; ++attempt)
    {
        SCOPED_TRACE(attempt);
        system.AdvanceTime(bound);
        ASSERT_EQ(source->calls.size(), attempt + 1);
        const std::int64_t delay = source->calls[attempt] - source->calls[attempt - 1];
        EXPECT_GE(delay, bound / 2);
        EXPECT_LT(delay, bound);
        bound *= 2;
    }
    EXPECT_EQ(Take(), (Journal{"a:500"}));
    const std::int64_t synced = source->calls.back();
    system.AdvanceTime(synced + HourMs - 1 - system.Now());
    EXPECT_EQ(source->calls.size(), 4u) << "no retry once a sample is held";
    system.AdvanceTime(1);
    EXPECT_EQ(Take(), (Journal{"a:600"}));
    EXPECT_EQ(system.PendingDelayedCount(), 1u);
}

// One handler that throws is logged; the handlers after it still get the sample, now and at the
// next synchronisation.
TEST_F(TimeSyncActorTest, FailingHandlerKeepsTheSampleFromNoOther)
{
    Start({{100, false, 0}, {200, false, 0}});
    LogCapture capture;
    Register(Handler("first"));
    Register(Handler("broken", true));
    Register(Handler("last"));
    Take();
    system.AdvanceTime(HourMs);
    EXPECT_EQ(Take(), (Journal{"first:200", "broken:200", "last:200"}));
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "A hub time handler failed: clock refused"));
    EXPECT_EQ(system.PendingDelayedCount(), 1u);
}

} // namespace
} // namespace TimeSyncActorTestLocal
