#include "Actors/Actor.h"
#include "Actors/ActorHost.h"
#include "Actors/ActorSystem.h"
#include "Actors/AwaitContextCheck.h"
#include "Actors/CallableActor.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/OneCoreScope.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Peers/ThreadState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {
struct Shared
{
    std::atomic<long> processed{0};
    std::atomic<int> overlaps{0};
    std::vector<ActorRef> actors;
};

// Carries how many more hops it makes between actors.
class HopMessage : public Message
{
public:
    HopMessage(int hops, std::uint32_t seed, MessagePriority priority)
        : m_hops(hops)
        , m_seed(seed)
        , m_priority(priority)
    {}
    MessagePriority GetPriority() const override { return m_priority; }
    int m_hops;
    std::uint32_t m_seed;
    MessagePriority m_priority;
};

// Flags any moment at which two threads are inside it at once, and passes hop messages on to
// another actor with its own host as the sender (the path that wakes no thread).
class HoppingActor : public Actor
{
public:
    explicit HoppingActor(Shared& shared)
        : m_shared(shared)
    {}

    void OnReceive(std::unique_ptr<Message> message) override
    {
        if (m_inside.exchange(true))
        {
            ++m_shared.overlaps;
        }
        auto& hop = static_cast<HopMessage&>(*message);
        if (hop.m_hops > 0)
        {
            --hop.m_hops;
            hop.m_seed = hop.m_seed * 1664525u + 1013904223u;
            const ActorRef& next = m_shared.actors[hop.m_seed % m_shared.actors.size()];
            next->Tell(std::move(message), GetHost());
        }
        m_inside.store(false);
        m_shared.processed.fetch_add(1);
    }

private:
    Shared& m_shared;
    std::atomic<bool> m_inside{false};
};

bool WaitFor(const std::atomic<long>& counter, long expected, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (counter.load() < expected)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}
} // namespace

TEST(DispatcherStressTest, ManySendersManyActorsNoOverlapNoLostWakeUp)
{
    static constexpr int ActorCount = 64;
    static constexpr int SenderCount = 8;
    static constexpr int MessagesPerSender = 4000;
    static constexpr int Hops = 3;
    const MessagePriority priorities[] = {10, 5, 0, -5};

    Shared shared;
    ActorSystem system(std::make_unique<ClientDispatcher>(6));
    for (int i = 0; i < ActorCount; ++i)
    {
        shared.actors.push_back(
            system.CreateActorOf(system.GetDefaultDispatcher(), "Hopper" + std::to_string(i),
                                 [&shared] { return std::make_unique<HoppingActor>(shared); }));
    }
    std::vector<std::thread> senders;
    for (int s = 0; s < SenderCount; ++s)
    {
        senders.emplace_back([&shared, s, &priorities] {
            std::mt19937 random(static_cast<std::uint32_t>(s));
            for (int m = 0; m < MessagesPerSender; ++m)
            {
                const std::uint32_t seed = random();
                shared.actors[seed % ActorCount]->Tell(
                    std::make_unique<HopMessage>(Hops, seed, priorities[m % 4]), nullptr);
            }
        });
    }
    for (std::thread& sender : senders)
    {
        sender.join();
    }
    const long expected = static_cast<long>(SenderCount) * MessagesPerSender * (Hops + 1);
    ASSERT_TRUE(WaitFor(shared.processed, expected, std::chrono::seconds(60)))
        << "processed " << shared.processed.load() << " of " << expected;
    EXPECT_EQ(shared.overlaps.load(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(shared.processed.load(), expected);
    shared.actors.clear();
}

TEST(DispatcherStressTest, EveryMessageToAnIdleActorWakesIt)
{
    // Each round finds the actor idle (its flag released), so a lost wake-up hangs the round.
    constexpr int Rounds = 10000;
    Shared shared;
    ActorSystem system(std::make_unique<ClientDispatcher>(4));
    for (int i = 0; i < 2; ++i)
    {
        shared.actors.push_back(
            system.CreateActorOf(system.GetDefaultDispatcher(), "Echo" + std::to_string(i),
                                 [&shared] { return std::make_unique<HoppingActor>(shared); }));
    }
    for (long round = 1; round <= Rounds; ++round)
    {
        shared.actors[round % 2]->Tell(
            std::make_unique<HopMessage>(1, static_cast<std::uint32_t>(round), 0), nullptr);
        ASSERT_TRUE(WaitFor(shared.processed, round * 2, std::chrono::seconds(20)))
            << "round " << round;
    }
    EXPECT_EQ(shared.overlaps.load(), 0);
    shared.actors.clear();
}

namespace {
// Marks the moment it runs, for the test that times wake-ups.
class TimedActor : public Actor
{
public:
    explicit TimedActor(std::atomic<std::int64_t>& ranAt)
        : m_ranAt(ranAt)
    {}
    void OnReceive(std::unique_ptr<Message>) override
    {
        m_ranAt.store(std::chrono::steady_clock::now().time_since_epoch().count());
    }

private:
    std::atomic<std::int64_t>& m_ranAt;
};
} // namespace

// A message sent from outside to an actor whose threads all sleep is run when the send wakes one,
// also while every core runs busy threads: its hand-off takes far less than a scheduler tick
// (4 ms at 250 Hz), which a thread that spun and then slept on a timer would wait for.
TEST(DispatcherStressTest, AMessageToASleepingPoolRunsWithinATickAlsoOnBusyCores)
{
    std::atomic<std::int64_t> ranAt{0};
    ActorSystem system(std::make_unique<ClientDispatcher>(4));
    const ActorRef actor = system.CreateActorOf(system.GetDefaultDispatcher(), "Timed", [&ranAt] {
        return std::make_unique<TimedActor>(ranAt);
    });
    BusyCores busy;
    for (int load = 0; load < 2; ++load)
    {
        SCOPED_TRACE(load == 0 ? "idle cores" : "busy cores");
        if (load == 1)
        {
            busy.Start();
        }
        std::vector<std::chrono::nanoseconds> handOffs;
        for (int round = 0; round < 21; ++round)
        {
            // Far past the time a thread lingers for more work: every thread of the pool sleeps.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ranAt.store(0);
            const auto sentAt = std::chrono::steady_clock::now();
            actor->Tell(std::make_unique<Message>(), nullptr);
            const auto giveUp = sentAt + std::chrono::seconds(20);
            while (ranAt.load() == 0 && std::chrono::steady_clock::now() < giveUp)
            {
                // The actor's own mark is timed, not this look.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            ASSERT_NE(ranAt.load(), 0) << "round " << round;
            handOffs.push_back(std::chrono::nanoseconds(ranAt.load()) - sentAt.time_since_epoch());
        }
        std::sort(handOffs.begin(), handOffs.end());
        EXPECT_LT(handOffs[handOffs.size() / 2], std::chrono::milliseconds(4));
        EXPECT_LT(handOffs.back(), std::chrono::seconds(1));
    }
}

namespace {
void ExpectMessageSentBeforeBlockingWorkRuns()
{
    // The sender passes a message to another actor of its pool and then blocks its thread until
    // the receiver has run: the receiver must not wait for the sender's thread while others idle.
    class ReceiverActor : public Actor
    {
    public:
        explicit ReceiverActor(std::promise<void>& ran)
            : m_ran(ran)
        {}
        void OnReceive(std::unique_ptr<Message>) override { m_ran.set_value(); }

    private:
        std::promise<void>& m_ran;
    };
    class BlockingSender : public Actor
    {
    public:
        BlockingSender(ActorRef receiver, std::future<void>& ran, std::atomic<int>& outcome)
            : m_receiver(std::move(receiver))
            , m_ran(ran)
            , m_outcome(outcome)
        {}
        void OnReceive(std::unique_ptr<Message>) override
        {
            m_receiver->Tell(std::make_unique<Message>(), GetHost());
            const bool ran = m_ran.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
            m_outcome.store(ran ? 1 : 2);
        }

    private:
        ActorRef m_receiver;
        std::future<void>& m_ran;
        std::atomic<int>& m_outcome;
    };

    std::promise<void> ran;
    std::future<void> ranFuture = ran.get_future();
    std::atomic<int> outcome{0};
    ActorSystem system(std::make_unique<ClientDispatcher>(4));
    ActorRef receiver = system.CreateActorOf(system.GetDefaultDispatcher(), "Receiver", [&ran] {
        return std::make_unique<ReceiverActor>(ran);
    });
    ActorRef sender = system.CreateActorOf(system.GetDefaultDispatcher(), "Sender", [&, receiver] {
        return std::make_unique<BlockingSender>(receiver, ranFuture, outcome);
    });
    // Let the wake-ups of the actors' starts pass, so that no thread is about to look anyway.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sender->Tell(std::make_unique<Message>(), nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (outcome.load() == 0 && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(outcome.load(), 1) << "the receiver ran only after the sender's blocking work";
}
} // namespace

TEST(DispatcherStressTest, MessageSentBeforeBlockingWorkRunsOnAnIdleThread)
{
    ExpectMessageSentBeforeBlockingWorkRuns();
}

namespace DispatcherHandOffLocal {
class Whereabouts
{
public:
    virtual ~Whereabouts() = default;
    // The thread the call runs on; the first call also fulfils the promise given.
    virtual std::thread::id Where() = 0;
};

class WhereaboutsActor : public CallableActor<Whereabouts>
{
public:
    explicit WhereaboutsActor(std::promise<void>* called = nullptr)
        : m_called(called)
    {}
    std::thread::id Where() override
    {
        if (m_called != nullptr)
        {
            m_called->set_value();
            m_called = nullptr;
        }
        return std::this_thread::get_id();
    }

private:
    std::promise<void>* m_called;
};

// Runs the script on the actor and waits until it has finished.
void RunScript(const ActorRef& actor, std::function<void(ResumableActor&)> script)
{
    std::promise<void> done;
    actor->Tell(std::make_unique<ScriptMessage>([&](ResumableActor& self) {
                    script(self);
                    done.set_value();
                }),
                nullptr);
    done.get_future().wait();
}
} // namespace DispatcherHandOffLocal

TEST(DispatcherStressTest, CallsBetweenTwoActorsStayOnTheCallersThread)
{
    // The caller parks right after sending and the callee answers as its last step, so the one
    // thread runs the whole conversation: another would only be woken to race for it.
    using namespace DispatcherHandOffLocal;
    ActorSystem system(std::make_unique<ClientDispatcher>(4));
    ActorRef callee = system.CreateActorOf(system.GetDefaultDispatcher(), "Callee",
                                           [] { return std::make_unique<WhereaboutsActor>(); });
    ActorRef caller = system.CreateActorOf(system.GetDefaultDispatcher(), "Caller",
                                           [] { return std::make_unique<ScriptedActor>(); });
    // Let the threads park, so that none still busy with the starts takes a host by chance.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int calledElsewhere = 0;
    int resumedElsewhere = 0;
    RunScript(caller, [&](ResumableActor& self) {
        for (int call = 0; call < 500; ++call)
        {
            const std::thread::id here = std::this_thread::get_id();
            if (self.AwaitCall(0, callee, &Whereabouts::Where) != here)
            {
                ++calledElsewhere;
            }
            if (std::this_thread::get_id() != here)
            {
                ++resumedElsewhere;
            }
        }
    });
    EXPECT_EQ(calledElsewhere, 0);
    EXPECT_EQ(resumedElsewhere, 0);
}

namespace DispatcherOneCoreLocal {
struct Relay
{
    std::vector<ActorRef> actors;
    std::thread::id first;
    std::atomic<int> elsewhere{0};
    std::promise<void> done;
};

// Passes the hop count on to the next actor of the ring with a plain send, then goes on with its
// turn, until no hop is left.
class RelayActor : public Actor
{
public:
    RelayActor(Relay& relay, std::size_t index)
        : m_relay(relay)
        , m_index(index)
    {}
    void OnReceive(std::unique_ptr<Message> message) override
    {
        auto& hop = static_cast<HopMessage&>(*message);
        if (hop.m_seed == 0)
        {
            m_relay.first = std::this_thread::get_id();
            hop.m_seed = 1;
        }
        else if (std::this_thread::get_id() != m_relay.first)
        {
            ++m_relay.elsewhere;
        }
        if (hop.m_hops-- == 0)
        {
            m_relay.done.set_value();
            return;
        }
        const ActorRef& next = m_relay.actors[(m_index + 1) % m_relay.actors.size()];
        next->Tell(std::move(message), GetHost());
    }

private:
    Relay& m_relay;
    std::size_t m_index;
};
} // namespace DispatcherOneCoreLocal

TEST(DispatcherStressTest, OnOneCoreSendsBetweenActorsWakeNoOtherThread)
{
    // A thread woken on the only core can just take it from the sender and race it for the
    // receiver, which the sender's thread takes after its turn anyway.
    using namespace DispatcherOneCoreLocal;
    const OneCoreScope oneCore;
    Relay relay;
    ActorSystem system(std::make_unique<ClientDispatcher>(4));
    for (std::size_t i = 0; i < 3; ++i)
    {
        relay.actors.push_back(
            system.CreateActorOf(system.GetDefaultDispatcher(), "Relay" + std::to_string(i),
                                 [&relay, i] { return std::make_unique<RelayActor>(relay, i); }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    relay.actors[0]->Tell(std::make_unique<HopMessage>(500, 0, MessagePriority{0}), nullptr);
    ASSERT_EQ(relay.done.get_future().wait_for(std::chrono::seconds(20)),
              std::future_status::ready);
    EXPECT_EQ(relay.elsewhere.load(), 0);
    relay.actors.clear();
}

namespace {
void ExpectCalleeOfAnAwaitThatThrowsRuns()
{
    // An await refused by the checks throws instead of parking, and the task goes on: here it
    // blocks its thread until the callee has run, which must not wait for that thread.
    using namespace DispatcherHandOffLocal;
    std::promise<void> called;
    std::future<void> calledFuture = called.get_future();
    ActorSystem system(std::make_unique<ClientDispatcher>(2));
    ActorRef callee = system.CreateActorOf(system.GetDefaultDispatcher(), "Callee", [&called] {
        return std::make_unique<WhereaboutsActor>(&called);
    });
    ActorRef caller = system.CreateActorOf(system.GetDefaultDispatcher(), "Caller",
                                           [] { return std::make_unique<ScriptedActor>(); });
    // Let the threads park, so that no spinning thread finds the callee by chance.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    bool refused = false;
    bool ran = false;
    RunScript(caller, [&](ResumableActor& self) {
        EnterNoSuspendRegion("test region");
        try
        {
            self.AwaitCall(0, callee, &Whereabouts::Where);
        }
        catch (const AssertionFailedException&)
        {
            refused = true;
        }
        LeaveNoSuspendRegion();
        ran = calledFuture.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    });
    EXPECT_TRUE(refused);
    EXPECT_TRUE(ran) << "the callee ran only after the caller's blocking work";
}
} // namespace

TEST(DispatcherStressTest, AnAwaitThatThrowsInsteadOfParkingLeavesItsCalleeToAnotherThread)
{
    if (!AreAwaitChecksEnabled())
    {
        GTEST_SKIP() << "this build does not refuse awaits";
    }
    ExpectCalleeOfAnAwaitThatThrowsRuns();
}

namespace DispatcherGateLocal {
// Counts who is inside and keeps each waiting, asleep as a thread blocked on a flush is, until
// `expected` are inside at once, or five seconds have passed: true when they met.
class Gate
{
public:
    explicit Gate(int expected)
        : m_expected(expected)
    {}
    bool Enter()
    {
        std::unique_lock lock(m_lock);
        if (++m_inside >= m_expected)
        {
            m_met.notify_all();
            return true;
        }
        return m_met.wait_for(lock, std::chrono::seconds(5),
                              [this] { return m_inside >= m_expected; });
    }

private:
    const int m_expected;
    std::mutex m_lock;
    std::condition_variable m_met;
    int m_inside = 0;
};

class Entrance
{
public:
    virtual ~Entrance() = default;
    virtual bool Pass() = 0;
};

class EntranceActor : public CallableActor<Entrance>
{
public:
    explicit EntranceActor(std::shared_ptr<Gate>* gate)
        : m_gate(gate)
    {}
    bool Pass() override { return (*m_gate)->Enter(); }

private:
    std::shared_ptr<Gate>* m_gate;
};
} // namespace DispatcherGateLocal

TEST(DispatcherStressTest, HostsQueuedTogetherEachGetAThreadWhenTheyBlock)
{
    // Each host blocks its thread until all of them run at once: every host queued while the
    // others wait needs a thread of its own, however the wake-ups asked for are passed on.
    using namespace DispatcherGateLocal;
    constexpr int Hosts = 3;
    std::shared_ptr<Gate> gate;
    ActorSystem system(std::make_unique<ClientDispatcher>(Hosts + 1));
    std::vector<ActorRef> entrances;
    for (int i = 0; i < Hosts; ++i)
    {
        entrances.push_back(
            system.CreateActorOf(system.GetDefaultDispatcher(), "Entrance" + std::to_string(i),
                                 [&gate] { return std::make_unique<EntranceActor>(&gate); }));
    }
    for (int round = 0; round < 20; ++round)
    {
        // Every other round starts from parked threads rather than spinning ones.
        if (round % 2 == 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        gate = std::make_shared<Gate>(Hosts);
        std::vector<std::future<bool>> passed;
        for (const ActorRef& entrance : entrances)
        {
            passed.push_back(ExternalQuery<>::SendCall(0, entrance, &Entrance::Pass));
        }
        for (std::future<bool>& one : passed)
        {
            ASSERT_TRUE(one.get()) << "round " << round;
        }
    }
}

namespace {
void ExpectCallsSentBeforeAnAwaitRunAtOnce()
{
    // Sent from a task that parks right after: the first callee blocks its thread until the
    // second runs too, as a flush that blocks would, so the second must not wait for it.
    using namespace DispatcherGateLocal;
    std::shared_ptr<Gate> gate;
    ActorSystem system(std::make_unique<ClientDispatcher>(4));
    ActorRef first = system.CreateActorOf(system.GetDefaultDispatcher(), "First", [&gate] {
        return std::make_unique<EntranceActor>(&gate);
    });
    ActorRef second = system.CreateActorOf(system.GetDefaultDispatcher(), "Second", [&gate] {
        return std::make_unique<EntranceActor>(&gate);
    });
    ActorRef caller = system.CreateActorOf(system.GetDefaultDispatcher(), "Caller",
                                           [] { return std::make_unique<ScriptedActor>(); });
    for (int round = 0; round < 20; ++round)
    {
        if (round % 2 == 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        gate = std::make_shared<Gate>(2);
        bool firstPassed = false;
        bool secondPassed = false;
        DispatcherHandOffLocal::RunScript(caller, [&](ResumableActor& self) {
            auto firstAnswer = CallMethodAsyncBeforeAwait(self, 0, first, &Entrance::Pass);
            FutureRef<bool> secondAnswer;
            {
                const TurnEndingSend parksNext;
                secondAnswer = CallMethodAsyncBeforeAwait(self, 0, second, &Entrance::Pass);
            }
            firstPassed = self.Await(firstAnswer);
            secondPassed = self.Await(secondAnswer);
        });
        ASSERT_TRUE(firstPassed) << "round " << round;
        ASSERT_TRUE(secondPassed) << "round " << round;
    }
}
} // namespace

TEST(DispatcherStressTest, CallsSentBeforeAnAwaitRunAtOnceWhenTheFirstBlocks)
{
    ExpectCallsSentBeforeAnAwaitRunAtOnce();
}

namespace DispatcherBusyCoreLocal {
// Threads of other work that want the core all the time, as other processes do on a loaded
// machine; started inside a OneCoreScope they share its core.
class BusyNeighbours
{
public:
    explicit BusyNeighbours(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            m_threads.emplace_back([this] {
                while (!m_stop.load(std::memory_order_relaxed))
                {}
            });
        }
    }
    ~BusyNeighbours()
    {
        m_stop.store(true);
        for (std::thread& thread : m_threads)
        {
            thread.join();
        }
    }
    BusyNeighbours(const BusyNeighbours&) = delete;
    BusyNeighbours& operator=(const BusyNeighbours&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};
} // namespace DispatcherBusyCoreLocal

TEST(DispatcherStressTest, OnOneCoreHostsQueuedBeforeTheSenderBlocksStillRun)
{
    // No send inside a drain wakes a thread there, so these depend on the standby noticing
    // that the draining thread blocks.
    const OneCoreScope oneCore;
    ExpectMessageSentBeforeBlockingWorkRuns();
    if (AreAwaitChecksEnabled())
    {
        ExpectCalleeOfAnAwaitThatThrowsRuns();
    }
    ExpectCallsSentBeforeAnAwaitRunAtOnce();
}

TEST(DispatcherStressTest, OnOneCoreBesideBusyThreadsHostsQueuedBeforeTheSenderBlocksStillRun)
{
    // The core is never idle here: the standby must not wait for a moment nobody wants it.
    const OneCoreScope oneCore;
    const DispatcherBusyCoreLocal::BusyNeighbours busy(4);
    ExpectMessageSentBeforeBlockingWorkRuns();
    ExpectCallsSentBeforeAnAwaitRunAtOnce();
}
