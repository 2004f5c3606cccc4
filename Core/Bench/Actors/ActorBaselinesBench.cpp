// What the actor round trips and messaging cost, beside what they are built from: a blocking call
// from a plain thread into a callable actor, messages per second through one actor and through
// many, and as baselines a bare Boost.Context fiber switch pair and two boost::asio::post hops
// between two threads. Compare BM_AwaitCallRoundTrip (ns_per_call) with BM_AsioPostRoundTrip
// (ns_per_round_trip): an actor-to-actor call is two such hops plus a fiber park and resume.
#include "Actors/Actor.h"
#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/context/fiber.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace ActorBaselinesBenchLocal {
constexpr int DispatcherThreads = 4;

class Incrementer
{
public:
    virtual ~Incrementer() = default;
    virtual long Increment(long value) = 0;
};

class IncrementerActor : public CallableActor<Incrementer>
{
public:
    long Increment(long value) override { return value + 1; }
};

void BM_ExternalQueryRoundTrip(benchmark::State& state)
{
    ActorSystem system(std::make_unique<ClientDispatcher>(DispatcherThreads));
    ActorRef target = system.CreateActorOf(system.GetDefaultDispatcher(), "Incrementer",
                                           [] { return std::make_unique<IncrementerActor>(); });
    long value = 0;
    for (auto _ : state)
    {
        value = ExternalQuery<>::AwaitCall(0, target, &Incrementer::Increment, value);
    }
    benchmark::DoNotOptimize(value);
    if (value != static_cast<long>(state.iterations()))
    {
        state.SkipWithError("a call was lost or answered twice");
    }
    state.counters["ns_per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExternalQueryRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

class CountMessage : public Message
{};

// Counts the messages it receives; each time a batch of `perBatch` is complete, it says so by
// decrementing `pendingActors`.
class CountingActor : public Actor
{
public:
    CountingActor(long perBatch, std::atomic<long>& pendingActors)
        : m_perBatch(perBatch)
        , m_pendingActors(pendingActors)
    {}

    void OnReceive(std::unique_ptr<Message>) override
    {
        if (++m_received == m_perBatch)
        {
            m_received = 0;
            m_pendingActors.fetch_sub(1, std::memory_order_acq_rel);
        }
    }

private:
    const long m_perBatch;
    std::atomic<long>& m_pendingActors;
    long m_received = 0;
};

// state.range(0) actors fed by state.range(1) sender threads; each sender sends every actor the
// same share of the batch, round robin, so that all actors are busy at once.
void BM_MessagesThroughActors(benchmark::State& state)
{
    const auto actorCount = static_cast<long>(state.range(0));
    const auto senderCount = static_cast<long>(state.range(1));
    const long perSenderPerActor = 64000 / actorCount / senderCount;
    const long perActor = perSenderPerActor * senderCount;
    std::atomic<long> pendingActors{0};
    ActorSystem system(std::make_unique<ClientDispatcher>(DispatcherThreads));
    std::vector<ActorRef> actors;
    for (long i = 0; i < actorCount; ++i)
    {
        actors.push_back(
            system.CreateActorOf(system.GetDefaultDispatcher(), "Counter" + std::to_string(i), [&] {
                return std::make_unique<CountingActor>(perActor, pendingActors);
            }));
    }
    for (auto _ : state)
    {
        pendingActors.store(actorCount, std::memory_order_release);
        std::vector<std::thread> senders;
        for (long s = 0; s < senderCount; ++s)
        {
            senders.emplace_back([&] {
                for (long n = 0; n < perSenderPerActor; ++n)
                {
                    for (const ActorRef& actor : actors)
                    {
                        actor->Tell(std::make_unique<CountMessage>(), nullptr);
                    }
                }
            });
        }
        for (std::thread& sender : senders)
        {
            sender.join();
        }
        while (pendingActors.load(std::memory_order_acquire) != 0)
        {
            std::this_thread::yield();
        }
    }
    state.SetItemsProcessed(state.iterations() * perActor * actorCount);
}
BENCHMARK(BM_MessagesThroughActors)
    ->ArgNames({"actors", "senders"})
    ->Args({1, 1})
    ->Args({1, 4})
    ->Args({64, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One iteration: into the fiber and back out, the least an actor's park and resume can cost.
void BM_FiberSwitchPair(benchmark::State& state)
{
    namespace ctx = boost::context;
    bool stop = false;
    long switches = 0;
    ctx::fiber fiber{[&](ctx::fiber&& caller) {
        while (!stop)
        {
            ++switches;
            caller = std::move(caller).resume();
        }
        return std::move(caller);
    }};
    for (auto _ : state)
    {
        fiber = std::move(fiber).resume();
    }
    stop = true;
    fiber = std::move(fiber).resume();
    if (switches != static_cast<long>(state.iterations()))
    {
        state.SkipWithError("the fiber missed a switch");
    }
}
BENCHMARK(BM_FiberSwitchPair);

// A chain of round trips between two threads, each running an io_context: a handler on the first
// posts to the second, which posts the next step back. Built like BM_AwaitCallRoundTrip's chain
// of calls, so that its ns_per_round_trip sits beside that case's ns_per_call.
void BM_AsioPostRoundTrip(benchmark::State& state)
{
    namespace asio = boost::asio;
    asio::io_context first;
    asio::io_context second;
    auto firstWork = asio::make_work_guard(first);
    auto secondWork = asio::make_work_guard(second);
    std::thread firstThread([&] { first.run(); });
    std::thread secondThread([&] { second.run(); });

    const long roundTrips = 10000;
    long remaining = 0;
    std::atomic<bool> done{false};
    std::function<void()> step = [&] {
        if (remaining-- == 0)
        {
            done.store(true, std::memory_order_release);
            return;
        }
        asio::post(second, [&] { asio::post(first, step); });
    };
    for (auto _ : state)
    {
        done.store(false);
        remaining = roundTrips;
        asio::post(first, step);
        while (!done.load(std::memory_order_acquire))
        {
            std::this_thread::yield();
        }
    }
    firstWork.reset();
    secondWork.reset();
    firstThread.join();
    secondThread.join();
    state.counters["ns_per_round_trip"] =
        benchmark::Counter(static_cast<double>(state.iterations() * roundTrips),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AsioPostRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace ActorBaselinesBenchLocal
