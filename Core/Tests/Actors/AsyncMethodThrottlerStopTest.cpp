/*
 * Checks what stopping a throttler does to its queued items, to the call in flight, to later
 * submissions and to the lifetime of the actor that owns it. The actor throttles calls to itself,
 * and each test body runs inside one of its turns through OnActor. Take therefore cannot run until
 * the body returns, which makes the in-flight and queued counts exact. Items report their
 * destruction through a shared counter, so those discarded without delivery are seen too.
 */
#include "Actors/ActorStoppedException.h"
#include "Actors/AsyncMethodThrottler.h"
#include "Actors/CallableActor.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace AsyncMethodThrottlerStopTestLocal {

// An item that counts its own destruction, so a test sees items discarded without delivery.
struct Tracked
{
    Tracked(std::string name, int& destroyed)
        : name(std::move(name))
        , destroyed(destroyed)
    {}
    ~Tracked() { ++destroyed; }

    std::string name;
    int& destroyed;
};

class Collector
{
public:
    virtual ~Collector() = default;
    virtual void Take(std::unique_ptr<Tracked> item) = 0;
};

// Throttles calls to itself, one in flight, as an actor that defers its own follow-up work does.
class SelfFeedingActor : public CallableActor<Collector>
{
public:
    explicit SelfFeedingActor(std::vector<std::string>& taken)
        : taken(taken)
    {}
    // The locked self reference closes a cycle: the actor owns the throttler, which in turn holds
    // the actor. Stop has to break it, or the actor could not be freed. The limit of 1 means that
    // of three items submitted in one turn, one is in flight and two are queued.
    void OnStart() override
    {
        throttler = std::make_unique<AsyncMethodThrottler<Collector, Tracked>>(
            this, GetSelf().lock(), &Collector::Take, 1);
    }
    // Keeps just the name; the item itself is destroyed on return and so adds to the destroyed
    // count.
    void Take(std::unique_ptr<Tracked> item) override { taken.push_back(item->name); }

    std::vector<std::string>& taken;
    std::unique_ptr<AsyncMethodThrottler<Collector, Tracked>> throttler;
};

class AsyncMethodThrottlerStopTest : public ::testing::Test
{
protected:
    AsyncMethodThrottlerStopTest()
    {
        actor = system.CreateActorOf(system.GetDefaultDispatcher(), "SelfFeeding",
                                     [this] { return std::make_unique<SelfFeedingActor>(taken); });
        // Lets OnStart run, so that the throttler exists before any test body uses it.
        system.RunUntilIdle();
    }

    template <typename Function>
    void OnActor(Function function)
    {
        ActorsTest::RunInActor<SelfFeedingActor>(system, actor, function);
    }

    // Submits the items in one go, so that all but the first wait in the queue.
    void Submit(SelfFeedingActor& self, std::initializer_list<const char*> names)
    {
        for (const char* name : names)
        {
            self.throttler->Async(std::make_unique<Tracked>(name, destroyed));
        }
    }

    TestActorSystem system;
    std::vector<std::string> taken;
    int destroyed = 0;
    ActorRef actor;
};

TEST_F(AsyncMethodThrottlerStopTest, StopDiscardsTheQueueLetsTheCallInFlightFinishAndRefusesMore)
{
    OnActor([this](SelfFeedingActor& self) {
        Submit(self, {"A", "B", "C"});
        ASSERT_EQ(self.throttler->GetInFlight(), 1u);
        ASSERT_EQ(self.throttler->GetQueuedCount(), 2u);
        self.throttler->Stop();
        EXPECT_TRUE(self.throttler->IsStopped());
        EXPECT_EQ(self.throttler->GetQueuedCount(), 0u);
        // A is in flight and B and C are queued, so the stop destroys exactly two; the refused D
        // and E below bring the count to 4 while A is still alive.
        EXPECT_EQ(destroyed, 2) << "the queued items are destroyed by the stop";

        EXPECT_THROW(self.throttler->Async(std::make_unique<Tracked>("D", destroyed)),
                     ActorStoppedException);
        EXPECT_THROW(self.throttler->DoTell(std::make_unique<Tracked>("E", destroyed)),
                     ActorStoppedException);
        EXPECT_EQ(destroyed, 4) << "a refused item is released, not kept";
    });
    EXPECT_EQ(taken, std::vector<std::string>{"A"}) << "only the call in flight arrives";
    // Looks again in a later turn, because the slot is freed by a completion that cannot be
    // handled while the first body runs.
    OnActor([](SelfFeedingActor& self) {
        EXPECT_EQ(self.throttler->GetInFlight(), 0u) << "its completion still frees the slot";
        EXPECT_EQ(self.throttler->GetQueuedCount(), 0u);
    });
}

TEST_F(AsyncMethodThrottlerStopTest, StoppedSelfThrottlerNoLongerKeepsItsOwnerAlive)
{
    std::weak_ptr<ActorRefBase> watched = actor;
    OnActor([this](SelfFeedingActor& self) {
        Submit(self, {"A", "B", "C"});
        self.throttler->Stop();
    });
    system.StopActor(actor, 1);
    // The fixture's own reference must go first, or the weak one could not expire whatever the
    // throttler does.
    actor.reset();
    system.RunUntilIdle();
    EXPECT_TRUE(watched.expired()) << "the throttler's reference to its owner outlived the stop";
    // B and C are destroyed by the stop, and A after its delivery.
    EXPECT_EQ(destroyed, 3);
}

TEST_F(AsyncMethodThrottlerStopTest, ThrottlerWithoutTargetRefusesItems)
{
    // What an owner that was already gone when the throttler was made leaves behind.
    OnActor([this](SelfFeedingActor& self) {
        // The limit of 2 leaves slots free, so the refusal comes from the empty target and not
        // from a full throttler.
        AsyncMethodThrottler<Collector, Tracked> orphan(&self, ActorRef(), &Collector::Take, 2);
        EXPECT_THROW(orphan.Async(std::make_unique<Tracked>("A", destroyed)),
                     ActorStoppedException);
        EXPECT_EQ(orphan.GetInFlight(), 0u);
        EXPECT_EQ(orphan.GetQueuedCount(), 0u);
        // The throttler had taken over the item, so refusing it must also release it.
        EXPECT_EQ(destroyed, 1);
    });
    EXPECT_TRUE(taken.empty());
}

} // namespace AsyncMethodThrottlerStopTestLocal
