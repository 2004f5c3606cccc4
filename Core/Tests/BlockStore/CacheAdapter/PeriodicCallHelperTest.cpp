#include "BlockStore/Cache/PeriodicCallHelper.h"

#include "Actors/CallableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace PeriodicCallHelperTestLocal {

// An actor that owns at most one helper and passes the periodic message on to it, as the cache
// actor does. Each run records the priority it ran at.
class PeriodicOwner : public CallableActor<PeriodicCallBase>
{
public:
    void PeriodicCall() override
    {
        if (helper)
        {
            helper->PeriodicCall();
        }
    }

    // A helper whose run records itself and then does `extra` (may throw, may end the series).
    void Start(std::uint64_t periodSeconds, std::function<void()> extra = {})
    {
        helper = std::make_unique<PeriodicCallHelper>(periodSeconds, [this, extra] {
            runPriorities.push_back(GetCurrentPriority());
            if (extra)
            {
                extra();
            }
        });
    }

    std::unique_ptr<PeriodicCallHelper> helper;
    std::vector<MessagePriority> runPriorities;
};

struct PeriodicFixture : ::testing::Test
{
    PeriodicFixture()
    {
        owner = system.CreateActorOf(&system.GetDispatcher(), "Owner",
                                     [] { return std::make_unique<PeriodicOwner>(); });
        system.RunUntilIdle();
    }

    template <typename Function>
    auto OnOwner(Function function)
    {
        return ActorsTest::RunInActor<PeriodicOwner>(system, owner, function);
    }

    std::size_t Runs()
    {
        return OnOwner([](PeriodicOwner& actor) { return actor.runPriorities.size(); });
    }

    TestActorSystem system;
    ActorRef owner;
};

} // namespace PeriodicCallHelperTestLocal

using namespace PeriodicCallHelperTestLocal;

TEST_F(PeriodicFixture, RunsOncePerPeriodAtThePriorityOfTheFirstCall)
{
    OnOwner([](PeriodicOwner& actor) { actor.Start(3); });
    auto first = ActorsTest::SendCall(4, owner, &PeriodicCallBase::PeriodicCall);
    system.RunUntilIdle();
    first.get();
    EXPECT_EQ(Runs(), 1u);
    EXPECT_EQ(system.PendingDelayedCount(), 1u);

    system.AdvanceTime(2999);
    EXPECT_EQ(Runs(), 1u);
    system.AdvanceTime(1);
    EXPECT_EQ(Runs(), 2u);
    system.AdvanceTime(3000 * 3);
    EXPECT_EQ(Runs(), 5u);
    // Every later run carries the priority the series started with; one message stays pending.
    EXPECT_EQ(OnOwner([](PeriodicOwner& actor) { return actor.runPriorities; }),
              std::vector<MessagePriority>(5, 4));
    EXPECT_EQ(system.PendingDelayedCount(), 1u);
}

TEST_F(PeriodicFixture, AThrowingRunKeepsItsSeriesAndNothingReachesTheCaller)
{
    LogCapture capture;
    OnOwner([](PeriodicOwner& actor) {
        actor.Start(1, [] { THROW_EXCEPTION(InternalErrorException("flush broke")); });
    });
    EXPECT_NO_THROW(ActorsTest::Call(system, owner, &PeriodicCallBase::PeriodicCall));
    system.AdvanceTime(1000);
    system.AdvanceTime(1000);
    EXPECT_EQ(Runs(), 3u);
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "flush broke"));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "*** "));

    // Any other error is as harmless.
    OnOwner([](PeriodicOwner& actor) {
        actor.Start(1, [] { THROW_EXCEPTION(std::runtime_error("plain")); });
    });
    system.AdvanceTime(1000);
    system.AdvanceTime(1000);
    EXPECT_EQ(Runs(), 5u);
}

TEST_F(PeriodicFixture, PeriodZeroSendsTheNextCallAtOnce)
{
    // The third run ends the series by discarding the helper, or the actors would never idle.
    OnOwner([](PeriodicOwner& actor) {
        actor.Start(0, [&actor] {
            if (actor.runPriorities.size() == 3)
            {
                actor.helper.reset();
            }
        });
    });
    ActorsTest::Call(system, owner, &PeriodicCallBase::PeriodicCall);
    EXPECT_EQ(system.PendingDelayedCount(), 0u);
    EXPECT_EQ(Runs(), 3u);
}

TEST_F(PeriodicFixture, ADiscardedHelperEndsTheSeriesAndANewOneTakesThePendingCall)
{
    OnOwner([](PeriodicOwner& actor) { actor.Start(2); });
    ActorsTest::Call(system, owner, &PeriodicCallBase::PeriodicCall);
    OnOwner([](PeriodicOwner& actor) { actor.helper.reset(); });
    system.AdvanceTime(2000);
    EXPECT_EQ(Runs(), 1u);
    EXPECT_EQ(system.PendingDelayedCount(), 0u);

    // A new helper made before the old series' message arrives is run by it and goes on.
    OnOwner([](PeriodicOwner& actor) { actor.Start(2); });
    ActorsTest::Call(system, owner, &PeriodicCallBase::PeriodicCall);
    EXPECT_EQ(Runs(), 2u);
    OnOwner([](PeriodicOwner& actor) { actor.Start(2); });
    system.AdvanceTime(2000);
    EXPECT_EQ(Runs(), 3u);
    system.AdvanceTime(2000);
    EXPECT_EQ(Runs(), 4u);
    EXPECT_EQ(system.PendingDelayedCount(), 1u);
}

TEST_F(PeriodicFixture, ADirectCallBesideAPendingOneMakesTwoSeries)
{
    OnOwner([](PeriodicOwner& actor) { actor.Start(5); });
    ActorsTest::Call(system, owner, &PeriodicCallBase::PeriodicCall);
    system.AdvanceTime(2000);
    ActorsTest::Call(system, owner, &PeriodicCallBase::PeriodicCall);
    EXPECT_EQ(system.PendingDelayedCount(), 2u);
    system.AdvanceTime(10000);
    // Runs at 0, 2, 5, 7, 10 and 12 seconds.
    EXPECT_EQ(Runs(), 6u);
}

TEST(PeriodicCallHelperOutsideActor, FailsWhereNoActorRuns)
{
    PeriodicCallHelper helper(1, [] {});
    EXPECT_THROW(helper.PeriodicCall(), InternalErrorException);
}
