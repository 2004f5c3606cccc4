/*
 * Tests the throttler on a hand-driven clock and a test actor system, so results depend only on
 * the steps of the test. The fixture runs code on an owner actor that sends calls through the
 * throttler to one of two targets: a sink that answers at once, or a holder that keeps calls
 * unanswered and so keeps slots occupied. Replies and errors end up in two lists in order of
 * arrival, which the tests compare with the expected order. Time moves only when a test adds to
 * the clock, and budget refills show after an explicit tick.
 */
#include "Actors/ActorStoppedException.h"
#include "Actors/AsyncMethodThrottler.h"
#include "Actors/CallableActor.h"
#include "Actors/RequestDroppedException.h"
#include "Actors/Throttler.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Support/Actors/HoldingActor.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {
// Two shapes of call: Record returns an int, which the fixture's completion callback can read, and
// Take returns nothing and consumes a move-only argument, as the method throttler test needs.
class Sink
{
public:
    virtual ~Sink() = default;
    virtual int Record(int id) = 0;
    virtual void Take(std::unique_ptr<std::string> item) = 0;
};

// Records the calls it receives, in order, and answers at once.
class SinkActor : public CallableActor<Sink>
{
public:
    explicit SinkActor(std::vector<std::string>& log)
        : m_log(log)
    {}
    int Record(int id) override
    {
        m_log.push_back(std::to_string(id));
        return id;
    }
    void Take(std::unique_ptr<std::string> item) override { m_log.push_back(*item); }

private:
    // Refers to the fixture's list, so the test reads the log directly once the actors are idle.
    std::vector<std::string>& m_log;
};

// A throttler on the test's clock.
class TestThrottler : public Throttler
{
public:
    // The clock is bound after the base constructor has returned, and a virtual call made inside
    // that constructor would not reach the override below. The test's clock therefore counts only
    // from the end of construction.
    TestThrottler(Actor* context, std::uint64_t maxInFlight, std::uint64_t rate,
                  std::uint64_t burst, std::uint64_t queueCredit, const std::int64_t& clock)
        : Throttler(context, maxInFlight, rate, burst, queueCredit)
        , m_clock(clock)
    {}

protected:
    std::int64_t Now() const override { return m_clock; }

private:
    // A reference and not a copy, so a test that adds to its clock changes what the next Now
    // returns.
    const std::int64_t& m_clock;
};

// The clock counts in nanoseconds; tests write times as multiples of this, for example 40 *
// Millisecond for 40 ms.
constexpr std::int64_t Millisecond = 1'000'000;

class ThrottlerTest : public ::testing::Test
{
protected:
    ThrottlerTest()
    {
        // The three actors are created first and then run until idle, so that no start-up work is
        // left to mix with the first step of a test.
        owner = system.CreateActorOf(system.GetDefaultDispatcher(), "Owner",
                                     [] { return std::make_unique<ScriptedActor>(); });
        sink = system.CreateActorOf(system.GetDefaultDispatcher(), "Sink",
                                    [this] { return std::make_unique<SinkActor>(received); });
        holder = system.CreateActorOf(system.GetDefaultDispatcher(), "Holder",
                                      [] { return std::make_unique<ActorsTest::HoldingActor>(); });
        system.RunUntilIdle();
    }
    // The throttler was given a raw pointer to the owner actor and reads the fixture's clock, so
    // it goes first, while both still exist.
    ~ThrottlerTest() override { throttler.reset(); }

    // Runs the code on the owner and the actors until idle.
    void OnOwner(std::function<void(ResumableActor&)> code)
    {
        // Telling only queues the script; running until idle executes it and then delivers the
        // calls and replies it caused. Checks inside the script see the state before any reply
        // arrives, checks after OnOwner see the settled state. Scripts may capture locals by
        // reference because they have run by the time this returns.
        owner->Tell(std::make_unique<ScriptMessage>(std::move(code)), nullptr);
        system.RunUntilIdle();
    }
    // The rate is budget per second: 1000 gives back 1000 in 1000 ms. The budget starts full, at
    // rate plus burst. Unlimited as the rate takes the budget out of play for tests about slots
    // and queues.
    void Make(std::uint64_t maxInFlight, std::uint64_t rate, std::uint64_t burst,
              std::uint64_t credit)
    {
        // Parameters are copied, but `now` is a member reached through this, so the throttler
        // follows the fixture's clock and not a snapshot.
        OnOwner([=, this](ResumableActor& self) {
            throttler =
                std::make_shared<TestThrottler>(&self, maxInFlight, rate, burst, credit, now);
        });
    }
    // Sends Record(id) through the throttler; the outcome lands in `outcomes`.
    void Record(int id, MessagePriority priority, std::uint64_t cost = 0, std::uint64_t timeout = 0)
    {
        OnOwner([=, this](ResumableActor&) {
            throttler->Async({priority, cost, timeout}, Outcome(), sink, &Sink::Record, id);
        });
    }
    // Sends a call of zero cost that stays unanswered until ReleaseHeld, and so takes up a slot
    // for as long as the test wants. The timeout is in milliseconds, as in Record.
    void Hold(MessagePriority priority = 0, std::uint64_t timeout = 0)
    {
        OnOwner([=, this](ResumableActor&) {
            throttler->Async({priority, 0, timeout}, Outcome(), holder, &ActorsTest::Held::Wait);
        });
    }
    // Appends "ok" or the error's text when a call completes. Entries carry no id, so they show
    // the order of completion and not which call it was.
    FutureMessage::CompleteCallback Outcome()
    {
        return [this](FutureMessage* future) {
            try
            {
                // The cast is valid only for calls that return int, as Sink::Record and Held::Wait
                // do. A callback for a call of another type needs its own cast.
                static_cast<Future<int>*>(future)->Get();
                outcomes.push_back("ok");
            }
            catch (const ExceptionWrapperBase& error)
            {
                outcomes.push_back(error.GetWhat());
            }
        };
    }
    // Answers the calls held at this moment. A held call that goes out because of the freed slot
    // reaches the holder afterwards and stays there until the next ReleaseHeld.
    void ReleaseHeld()
    {
        ActorsTest::RunInActor<ActorsTest::HoldingActor>(
            system, holder, [](ActorsTest::HoldingActor& actor) { actor.AnswerAll(0); });
        system.RunUntilIdle();
    }

    TestActorSystem system;
    ActorRef owner;
    ActorRef sink;
    ActorRef holder;
    std::vector<std::string> received;
    std::vector<std::string> outcomes;
    std::int64_t now = 1000 * Millisecond;
    // Created by Make on the owner; it has to be held by a shared_ptr, since Async throws
    // std::bad_weak_ptr otherwise.
    std::shared_ptr<TestThrottler> throttler;
};

constexpr std::uint64_t Unlimited = std::numeric_limits<std::uint64_t>::max();
} // namespace

TEST_F(ThrottlerTest, InFlightLimitQueuesTheRest)
{
    Make(2, Unlimited, 0, 2);
    Hold();
    Hold();
    Hold();
    EXPECT_EQ(throttler->GetInFlight(), 2u);
    EXPECT_EQ(throttler->GetQueuedCount(), 1u);
    // Both held calls are answered, giving two outcomes. The queued third takes a freed slot and
    // is held in turn, which leaves one in flight and none queued.
    ReleaseHeld();
    EXPECT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(throttler->GetInFlight(), 1u) << "the third went out when the first completed";
    EXPECT_EQ(throttler->GetQueuedCount(), 0u);
    ReleaseHeld();
    EXPECT_EQ(outcomes, (std::vector<std::string>{"ok", "ok", "ok"}));
    EXPECT_EQ(throttler->GetInFlight(), 0u);
}

// A reservation decides as Submit would and counts as a call sent; its release lets the queue
// move on. With an observer set, nothing is reserved: the observer would miss the call.
TEST_F(ThrottlerTest, AReservedSlotCountsAsACallInFlightUntilReleased)
{
    Make(2, 1000, 0, 2);
    OnOwner([this](ResumableActor&) {
        // The braces hold priority, cost and timeout. A cost of 300 takes the budget from 1000 to
        // 700; the cost of 800 below exceeds that, and the refusal must leave slots and budget as
        // they were.
        EXPECT_TRUE(throttler->TryReserve({0, 300, 0}));
        EXPECT_EQ(throttler->GetInFlight(), 1u);
        EXPECT_EQ(throttler->GetBudget(), 700);
        EXPECT_EQ(throttler->GetSentCount(), 1u);
        EXPECT_FALSE(throttler->TryReserve({0, 800, 0})) << "beyond the budget";
        EXPECT_EQ(throttler->GetInFlight(), 1u);
        EXPECT_EQ(throttler->GetBudget(), 700);
    });
    // Takes the second of the two slots; the reservation still holds the first, so the next
    // attempt fails for want of a slot and not of budget.
    Hold();
    OnOwner([this](ResumableActor&) {
        EXPECT_FALSE(throttler->TryReserve({})) << "no slot free";
        EXPECT_EQ(throttler->GetSentCount(), 2u);
    });
    Record(1, 0);
    EXPECT_EQ(throttler->GetQueuedCount(), 1u);
    OnOwner([this](ResumableActor&) { throttler->Release(); });
    EXPECT_EQ(received, std::vector<std::string>{"1"}) << "the release let the queued call out";
    EXPECT_EQ(throttler->GetInFlight(), 1u);
    ReleaseHeld();
    EXPECT_EQ(throttler->GetInFlight(), 0u);

    OnOwner([this](ResumableActor&) {
        class Counting : public ThrottlerObserver
        {
        public:
            void OnMessageSent(const Message&) override {}
            void OnMessageCompleted(const FutureMessage&) override {}
        };
        throttler->SetObserver(std::make_shared<Counting>());
        // Slots and budget are free here, so only the observer can cause the refusal. It is
        // removed before Stop so that the second refusal is due to Stop alone.
        EXPECT_FALSE(throttler->TryReserve({}));
        throttler->SetObserver(nullptr);
        throttler->Stop();
        EXPECT_FALSE(throttler->TryReserve({}));
        EXPECT_EQ(throttler->GetInFlight(), 0u);
    });
}

TEST_F(ThrottlerTest, QueueCreditsRotateBetweenPriorities)
{
    Make(1, Unlimited, 0, 2);
    Hold(10); // occupies the only slot while the others queue
    for (int id = 1; id <= 5; ++id)
    {
        Record(id, 10);
    }
    Record(100, 0);
    Record(300, 3);
    EXPECT_TRUE(received.empty());
    ReleaseHeld();
    // With a credit of 2, priority 10 sends two calls and then lets another priority have a turn:
    // 1 and 2, then 100, then 3 and 4, then 300, and 5 last. Without the rotation, 100 and 300
    // would wait behind all five.
    EXPECT_EQ(received, (std::vector<std::string>{"1", "2", "100", "3", "4", "300", "5"}));
}

TEST_F(ThrottlerTest, QueuedCallTimesOutWhenPickedTooLate)
{
    Make(1, Unlimited, 0, 2);
    Hold();
    // This call and the next both wait with a limit of 50 ms from the same instant, so the two
    // releases test one limit from both sides: 40 ms passes, 60 ms does not.
    Hold(0, 50);
    Record(2, 0, 0, 50);
    now += 40 * Millisecond;
    ReleaseHeld(); // the second hold is picked 40 ms after queueing: sent
    EXPECT_EQ(throttler->GetSentCount(), 2u);
    EXPECT_EQ(throttler->GetSentWaitMicroseconds(), 40'000u);
    now += 20 * Millisecond;
    ReleaseHeld(); // call 2 is picked 60 ms after queueing: dropped
    EXPECT_TRUE(received.empty());
    // The timeout is noticed when the call is picked for sending, not when the 50 ms run out, so
    // its outcome comes after the second "ok".
    EXPECT_EQ(outcomes, (std::vector<std::string>{"ok", "ok", "Throttler timeout"}));
    EXPECT_EQ(throttler->GetTimedOutCount(), 1u);
    EXPECT_EQ(throttler->GetTimedOutWaitMicroseconds(), 60'000u);
    EXPECT_EQ(throttler->GetInFlight(), 0u);
}

TEST_F(ThrottlerTest, StopFailsQueuedCallsAndRefusesNewOnes)
{
    Make(1, Unlimited, 0, 2);
    Hold();
    Record(1, 0);
    Record(2, 5);
    OnOwner([this](ResumableActor&) {
        throttler->Stop();
        // One held call plus the two just failed. Once their replies are processed, only the held
        // call is left, because Stop does not touch calls already sent.
        EXPECT_EQ(throttler->GetInFlight(), 3u) << "failed calls count until their replies arrive";
    });
    EXPECT_EQ(outcomes,
              (std::vector<std::string>{"ActorStoppedException", "ActorStoppedException"}));
    EXPECT_EQ(throttler->GetInFlight(), 1u);
    OnOwner([this](ResumableActor&) {
        // The refusal is thrown straight from Async, not delivered through the future or the
        // callback.
        EXPECT_THROW(throttler->Async({}, {}, sink, &Sink::Record, 3), ActorStoppedException);
    });
    ReleaseHeld();
    EXPECT_EQ(throttler->GetInFlight(), 0u);
    EXPECT_TRUE(received.empty());
}

TEST_F(ThrottlerTest, FailDropsOnlyAQueuedCall)
{
    Make(1, Unlimited, 0, 2);
    Hold();
    FutureRef<int> queued;
    OnOwner([this, &queued](ResumableActor&) {
        queued = throttler->Async({}, Outcome(), sink, &Sink::Record, 1);
        // The first Fail takes the call out of the queue and returns true. The second finds it no
        // longer queued and returns false, so its text never reaches the outcomes.
        EXPECT_TRUE(throttler->Fail(queued.get(), TimeoutException("waited too long")));
        EXPECT_FALSE(throttler->Fail(queued.get(), TimeoutException("again")));
    });
    EXPECT_EQ(outcomes, std::vector<std::string>{"waited too long"});
    ReleaseHeld();
    EXPECT_TRUE(received.empty());
}

TEST_F(ThrottlerTest, CostlyCallGoesOutOnAFullBudgetAndLeavesADebt)
{
    Make(10, 1000, 0, 2);
    Record(1, 0, 400);
    EXPECT_EQ(throttler->GetBudget(), 600);
    // Waiting for a budget of 1500 would take forever with a cap of 1000, so a full budget is
    // enough. The 400 ms refill 600 to 1000, the call goes, and 1000 - 1500 leaves -500.
    Record(2, 0, 1500); // more than rate plus burst can ever hold
    EXPECT_EQ(received, std::vector<std::string>{"1"});
    now += 400 * Millisecond;
    OnOwner([this](ResumableActor&) { EXPECT_TRUE(throttler->Tick()); }); // refills to the cap
    EXPECT_EQ(received, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(throttler->GetBudget(), -500);
    Record(3, 0, 100);
    // 500 ms bring the budget from -500 to 0, still short of the cost of 100. Another 100 ms make
    // it 100, call 3 goes and the budget is 0 again.
    now += 500 * Millisecond;
    OnOwner([this](ResumableActor&) { throttler->Tick(); });
    EXPECT_EQ(received.size(), 2u) << "the debt is paid before cheaper calls go";
    now += 100 * Millisecond;
    OnOwner([this](ResumableActor&) { throttler->Tick(); });
    EXPECT_EQ(received, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(throttler->GetBudget(), 0);
}

// A full budget spent between two ticks (or before the first, or after the ticks had stopped
// for idleness) is refilled for the time after its spending only: the time it sat full before
// gave it nothing, so the next call waits its share.
TEST_F(ThrottlerTest, AFullBudgetSpentIsRefilledOnlyForTheTimeSince)
{
    Make(10, 1000, 0, 2);
    // The second round starts 7000 ms after the last tick with the budget already full. If that
    // idle time were credited after call 1 spends its 1000, the first tick would send call 2 at
    // once; it must instead wait for 600 + 400 ms.
    for (const std::int64_t idle : {std::int64_t{0}, 7000 * Millisecond})
    {
        SCOPED_TRACE(idle);
        received.clear();
        now += idle;
        Record(1, 0, 1000);
        Record(2, 0, 1000);
        EXPECT_EQ(received, std::vector<std::string>{"1"});
        OnOwner([this](ResumableActor&) { throttler->Tick(); });
        EXPECT_EQ(received, std::vector<std::string>{"1"}) << "no time has passed";
        now += 600 * Millisecond;
        OnOwner([this](ResumableActor&) { throttler->Tick(); });
        EXPECT_EQ(received, std::vector<std::string>{"1"});
        now += 400 * Millisecond;
        OnOwner([this](ResumableActor&) { throttler->Tick(); });
        EXPECT_EQ(received, (std::vector<std::string>{"1", "2"}));
        // Full again for the next round.
        now += 1000 * Millisecond;
        OnOwner([this](ResumableActor&) { throttler->Tick(); });
        EXPECT_EQ(throttler->GetBudget(), 1000);
    }
}

TEST_F(ThrottlerTest, UnlimitedRateSaturatesInsteadOfWrapping)
{
    // Rate and burst together exceed 64 bits, and each alone exceeds the signed budget, so the
    // budget stops at the largest signed value. The cost below does not fit either, yet the call
    // goes out on the full budget.
    Make(10, Unlimited, Unlimited, 2);
    EXPECT_EQ(throttler->GetBudget(), std::numeric_limits<std::int64_t>::max());
    Record(1, 0, Unlimited);
    EXPECT_EQ(received, std::vector<std::string>{"1"});
    // An hour at this rate is far beyond 64 bits as well; a wrapped product would show as a
    // smaller or negative budget.
    now += 3600'000 * Millisecond;
    OnOwner([this](ResumableActor&) { throttler->Tick(); });
    EXPECT_EQ(throttler->GetBudget(), std::numeric_limits<std::int64_t>::max());
    OnOwner([this](ResumableActor&) { throttler->SetRate(Unlimited - 1); });
    EXPECT_EQ(throttler->GetBudget(), std::numeric_limits<std::int64_t>::max());
}

TEST_F(ThrottlerTest, TickAsksForMoreTicksForFiveSecondsAfterWork)
{
    Make(1, 1000, 0, 2);
    Record(1, 0, 1000);
    // The second the spent budget needs to refill.
    now += 1000 * Millisecond;
    OnOwner([this](ResumableActor&) { EXPECT_TRUE(throttler->Tick()) << "below the cap"; });
    // The five seconds run from the tick that filled the budget, not from the send: 4999 ms after
    // that tick the answer is still true, and at 5001 ms it is false.
    now += 4999 * Millisecond;
    OnOwner([this](ResumableActor&) { EXPECT_TRUE(throttler->Tick()); });
    now += 2 * Millisecond;
    OnOwner([this](ResumableActor&) { EXPECT_FALSE(throttler->Tick()); });
}

TEST_F(ThrottlerTest, AsyncNeedsASharedOwner)
{
    OnOwner([this](ResumableActor& self) {
        // A throttler on the stack has no shared_ptr owning it, so the attempt to get one from
        // inside Async throws.
        TestThrottler loose(&self, 1, Unlimited, 0, 2, now);
        EXPECT_THROW(loose.Async({}, {}, sink, &Sink::Record, 1), std::bad_weak_ptr);
    });
}

TEST_F(ThrottlerTest, MethodThrottlerSendsItemsInOrderOneAtATime)
{
    std::unique_ptr<AsyncMethodThrottler<Sink, std::string>> items;
    OnOwner([&](ResumableActor& self) {
        // The last argument is the in-flight limit. With 1, "A" is sent at once while "B" and "C"
        // queue, and each reply lets the next one go, which keeps the order.
        items =
            std::make_unique<AsyncMethodThrottler<Sink, std::string>>(&self, sink, &Sink::Take, 1);
        for (const char* text : {"A", "B", "C"})
        {
            items->Async(std::make_unique<std::string>(text));
        }
        EXPECT_EQ(items->GetInFlight(), 1u);
        EXPECT_EQ(items->GetQueuedCount(), 2u);
    });
    EXPECT_EQ(received, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(items->GetInFlight(), 0u);
    OnOwner([&](ResumableActor&) {
        items->Stop();
        EXPECT_THROW(items->Async(std::make_unique<std::string>("D")), ActorStoppedException);
    });
}

TEST_F(ThrottlerTest, QueuedCallsDoNotKeepTheirOwnerAlive)
{
    // The usual form: the owner keeps its throttler, and calls wait in it for a free slot.
    class ThrottlingActor : public ScriptedActor
    {
    public:
        std::shared_ptr<Throttler> throttler;
    };
    // Watches the actor without owning it, so it expires as soon as the last strong reference is
    // gone.
    std::weak_ptr<ActorRefBase> watched;
    {
        ActorRef throttling = system.CreateActorOf(system.GetDefaultDispatcher(), "Throttling", [] {
            return std::make_unique<ThrottlingActor>();
        });
        watched = throttling;
        throttling->Tell(std::make_unique<ScriptMessage>([this](ResumableActor& self) {
                             auto& actor = static_cast<ThrottlingActor&>(self);
                             actor.throttler =
                                 std::make_shared<Throttler>(&self, 0, Unlimited, 0, 2);
                             actor.throttler->Async({}, {}, sink, &Sink::Record, 1);
                             EXPECT_EQ(actor.throttler->GetQueuedCount(), 1u);
                         }),
                         nullptr);
        system.RunUntilIdle();
        // The test's own strong reference ends with this block. If the queued call held one to its
        // owner, the actor would own the throttler, the throttler the call, and the call the
        // actor, and none would be freed.
        system.StopActor(throttling, 1);
    }
    system.RunUntilIdle();
    EXPECT_TRUE(watched.expired()) << "the queued call keeps its owner alive";
    EXPECT_TRUE(received.empty());
}
