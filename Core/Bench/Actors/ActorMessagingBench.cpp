// Round trips between two actors on the system's dispatcher, beside the same round trip between
// two threads handing a token over with a mutex and condition variables.
#include "Actors/Actor.h"
#include "Actors/ActorHost.h"
#include "Actors/ActorSystem.h"
#include "Actors/ThreadPoolDispatcher.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ActorMessagingBenchLocal {
// A single ball object serves a whole round: each player counts it down and forwards the same
// allocation, so a hop allocates no new message here.
class BallMessage : public Message
{
public:
    explicit BallMessage(long remaining)
        : m_remaining(remaining)
    {}
    long m_remaining;
};

class PlayerActor : public Actor
{
public:
    explicit PlayerActor(std::atomic<bool>& done)
        : m_done(done)
    {}
    void SetPartner(ActorRef partner) { m_partner = std::move(partner); }

    void OnReceive(std::unique_ptr<Message> message) override
    {
        // The cast is unchecked, so only balls may arrive here; PartnerMessage stays out by
        // overriding Dispatch.
        auto& ball = static_cast<BallMessage&>(*message);
        // Tests before decrementing: a ball sent with 2 is forwarded at 2 and at 1, and the third
        // receipt, at 0, ends the round.
        if (ball.m_remaining-- == 0)
        {
            m_done.store(true, std::memory_order_release);
            return;
        }
        m_partner->Tell(std::move(message), GetHost());
    }

private:
    // Shared by both players and the benchmark thread; it must outlive the actors.
    std::atomic<bool>& m_done;
    ActorRef m_partner;
};

// The partner is set with a message so that the actor's members are touched on its own thread.
class PartnerMessage : public Message
{
public:
    explicit PartnerMessage(ActorRef partner)
        : m_partner(std::move(partner))
    {}
    void Dispatch(ActorHostBase* host, std::unique_ptr<Message>) override
    {
        static_cast<PlayerActor&>(static_cast<ActorHost*>(host)->GetActor()).SetPartner(m_partner);
    }

private:
    ActorRef m_partner;
};

void BM_ActorPingPong(benchmark::State& state)
{
    // Declared before the system, so it is destroyed after it.
    std::atomic<bool> done{false};
    ActorSystem system(std::make_unique<ClientDispatcher>(4));
    ActorRef ping = system.CreateActorOf(system.GetDefaultDispatcher(), "Ping",
                                         [&done] { return std::make_unique<PlayerActor>(done); });
    ActorRef pong = system.CreateActorOf(system.GetDefaultDispatcher(), "Pong",
                                         [&done] { return std::make_unique<PlayerActor>(done); });
    // Both partners are sent before the first ball, since OnReceive dereferences m_partner without
    // a check.
    ping->Tell(std::make_unique<PartnerMessage>(pong), nullptr);
    pong->Tell(std::make_unique<PartnerMessage>(ping), nullptr);
    const long exchanges = 10000;
    for (auto _ : state)
    {
        // Cleared before the ball is sent; clearing it afterwards could erase the end of a fast
        // round and leave the loop below spinning forever.
        done.store(false);
        ping->Tell(std::make_unique<BallMessage>(exchanges), nullptr);
        while (!done.load(std::memory_order_acquire))
        {
            std::this_thread::yield();
        }
    }
    state.SetItemsProcessed(state.iterations() * exchanges);
    state.counters["ns_per_message"] =
        benchmark::Counter(static_cast<double>(state.iterations() * exchanges),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Wall time, because the players work on the dispatcher's threads while this one merely yields.
BENCHMARK(BM_ActorPingPong)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThreadHandOffPingPong(benchmark::State& state)
{
    std::mutex lock;
    std::condition_variable changed;
    long remaining = 0;
    int turn = 0; // 0: nobody, 1: first thread, 2: second thread
    bool quit = false;
    auto player = [&](int me, int other) {
        std::unique_lock guard(lock);
        for (;;)
        {
            // The predicate also covers a turn or quit set before this thread began to wait.
            changed.wait(guard, [&] { return quit || turn == me; });
            if (quit)
            {
                return;
            }
            // With remaining at 10000 the turn passes 10000 times; the next player finds 0 and
            // gives the turn to nobody, which wakes the benchmark thread.
            turn = remaining-- > 0 ? other : 0;
            // Three threads wait on one condition variable with different predicates, so
            // notify_one could wake the wrong one and stall the round.
            changed.notify_all();
        }
    };
    std::thread first(player, 1, 2);
    std::thread second(player, 2, 1);
    const long exchanges = 10000;
    for (auto _ : state)
    {
        std::unique_lock guard(lock);
        remaining = exchanges;
        // Must precede the wait below, whose condition already holds while turn is 0.
        turn = 1;
        changed.notify_all();
        changed.wait(guard, [&] { return turn == 0; });
    }
    {
        // Setting quit under the lock keeps a player from missing it between its check and its
        // sleep; the scope ends before the joins so that players can reacquire the lock.
        std::lock_guard guard(lock);
        quit = true;
    }
    changed.notify_all();
    first.join();
    second.join();
    state.SetItemsProcessed(state.iterations() * exchanges);
    state.counters["ns_per_message"] =
        benchmark::Counter(static_cast<double>(state.iterations() * exchanges),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ThreadHandOffPingPong)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace ActorMessagingBenchLocal
