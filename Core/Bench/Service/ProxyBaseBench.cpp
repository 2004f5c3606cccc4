// What a call through the service proxy template costs beside the actor call it is built on:
// BM_ProxyCallRatio runs, in one loop, calls from one actor through a ProxyBase proxy to an
// in-process echo service and plain AwaitCalls from the same actor to an actor that answers at
// once, with 1, 64 and 1024 calls in flight, and reports both costs per call and their ratio
// (proxy over plain), and after the timed loop one untimed round of each with every thread's heap
// allocations counted, per call; BM_CappedProxyCallRatio does the same through a proxy with an
// in-flight cap, whose calls pass its throttler. BM_TimeoutScan measures one time-out check over
// 10,000 pending calls beside one over none, and reports the scan's cost per pending call.
#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ResumableActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Service/ProxyCallDriver.h"
#include "Support/Allocations/AllocationCounter.h"
#include "Support/Service/ProbeProxy.h"
#include "Support/Service/ScriptedService.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace ProxyBaseBenchLocal {

constexpr int DispatcherThreads = 4;
constexpr std::int64_t CallsPerRound = 8192;
constexpr std::int64_t LimitMs = 60000;

using ServiceTest::Probe;
using Clock = std::chrono::steady_clock;

// The plain target: answers each call at once.
class PlainEcho : public CallableActor<Probe>
{
public:
    std::uint64_t Call(std::int64_t) override { return ++answered; }
    void Launch(std::int64_t, std::int64_t) override {}

private:
    std::uint64_t answered = 0;
};

Clock::duration RunRound(const ActorRef& driver, const ActorRef& target, std::int64_t inFlight)
{
    return ProxyBench::RunRound(driver, target, inFlight, CallsPerRound, LimitMs);
}

double NanosecondsPerCall(Clock::duration total, std::int64_t rounds)
{
    return static_cast<double>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(total).count()) /
           static_cast<double>(rounds * CallsPerRound);
}

// Heap blocks a call allocates, over every thread, in one round; counted apart from the timed
// rounds, which the shared counter would slow.
double BlocksPerCall(const ActorRef& driver, const ActorRef& target, std::int64_t inFlight)
{
    ActorsTest::CountAllThreads(true);
    const std::uint64_t before = ActorsTest::AllocationsOnAllThreads();
    RunRound(driver, target, inFlight);
    const std::uint64_t after = ActorsTest::AllocationsOnAllThreads();
    ActorsTest::CountAllThreads(false);
    return static_cast<double>(after - before) / static_cast<double>(CallsPerRound);
}

// maxInFlight: the proxy's cap on calls in flight; without one (the unsigned 32-bit maximum) a
// call goes to the service directly, with one it passes the throttler's call to the proxy itself.
void RunProxyCallRatio(benchmark::State& state, std::uint64_t maxInFlight)
{
    const std::int64_t inFlight = state.range(0);
    ActorSystem system(std::make_unique<ClientDispatcher>(DispatcherThreads));
    auto script = std::make_shared<ServiceTest::ServiceScript>();
    script->SetRecording(false);
    Dispatcher* dispatcher = system.GetDefaultDispatcher();
    ActorRef service = system.CreateActorOf(dispatcher, "EchoService", [script] {
        return std::make_unique<ServiceTest::ScriptedService>(script);
    });
    ActorRef proxy = system.CreateActorOf(dispatcher, "EchoProxy", [service, maxInFlight] {
        return std::make_unique<ServiceTest::ProbeProxy>(service, ActorRef(), ActorRef(), 1000,
                                                         maxInFlight);
    });
    ActorRef plain =
        system.CreateActorOf(dispatcher, "PlainEcho", [] { return std::make_unique<PlainEcho>(); });
    ActorRef driver = system.CreateActorOf(dispatcher, "Driver",
                                           [] { return std::make_unique<ProxyBench::Driver>(); });

    // The fiber stack pool only grows: the first round with many calls in flight pays for the
    // stacks (a mapping and a guard page each), which is no cost of either kind of call.
    RunRound(driver, proxy, inFlight);
    RunRound(driver, plain, inFlight);

    Clock::duration proxyTime{};
    Clock::duration plainTime{};
    bool proxyFirst = true;
    for (auto _ : state)
    {
        // Alternating the order keeps either side from always meeting the warmer caches.
        if (proxyFirst)
        {
            proxyTime += RunRound(driver, proxy, inFlight);
            plainTime += RunRound(driver, plain, inFlight);
        }
        else
        {
            plainTime += RunRound(driver, plain, inFlight);
            proxyTime += RunRound(driver, proxy, inFlight);
        }
        proxyFirst = !proxyFirst;
    }
    const auto rounds = static_cast<std::int64_t>(state.iterations());
    const double proxyNs = NanosecondsPerCall(proxyTime, rounds);
    const double plainNs = NanosecondsPerCall(plainTime, rounds);
    state.counters["proxy_ns_per_call"] = proxyNs;
    state.counters["plain_ns_per_call"] = plainNs;
    state.counters["ratio"] = proxyNs / plainNs;
    state.counters["proxy_blocks_per_call"] = BlocksPerCall(driver, proxy, inFlight);
    state.counters["plain_blocks_per_call"] = BlocksPerCall(driver, plain, inFlight);
    system.Stop(30);
}

void BM_ProxyCallRatio(benchmark::State& state)
{
    RunProxyCallRatio(state, ProxyUnthrottled::maxInFlight);
}
BENCHMARK(BM_ProxyCallRatio)
    ->ArgName("in_flight")
    ->Arg(1)
    ->Arg(64)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same through a proxy with a cap above every count in flight here, so that the throttler
// never holds a call back but every call passes through it.
void BM_CappedProxyCallRatio(benchmark::State& state)
{
    RunProxyCallRatio(state, 1000000);
}
BENCHMARK(BM_CappedProxyCallRatio)
    ->ArgName("in_flight")
    ->Arg(1)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_TimeoutScan(benchmark::State& state)
{
    constexpr std::int64_t Pending = 10000;
    ActorSystem system(std::make_unique<ClientDispatcher>(DispatcherThreads));
    auto script = std::make_shared<ServiceTest::ServiceScript>();
    script->SetRecording(false);
    Dispatcher* dispatcher = system.GetDefaultDispatcher();
    ActorRef service = system.CreateActorOf(dispatcher, "Service", [script] {
        return std::make_unique<ServiceTest::ScriptedService>(script);
    });
    // No check of their own (interval 0) and no call let out of the throttler (in-flight limit
    // 0): the calls stay pending, and nothing parks a fiber for them.
    auto makeProxy = [&](const std::string& name) {
        return system.CreateActorOf(dispatcher, name, [service] {
            return std::make_unique<ServiceTest::ProbeProxy>(service, ActorRef(), ActorRef(), 0, 0);
        });
    };
    ActorRef loaded = makeProxy("Loaded");
    ActorRef empty = makeProxy("Empty");
    ExternalQuery<>::AwaitCall(0, loaded, &Probe::Launch, Pending, std::int64_t{3600000});

    Clock::duration loadedTime{};
    Clock::duration emptyTime{};
    for (auto _ : state)
    {
        Clock::time_point start = Clock::now();
        ExternalQuery<>::AwaitCall(0, loaded, &TimeoutMonitor::CheckTimeout);
        loadedTime += Clock::now() - start;
        start = Clock::now();
        ExternalQuery<>::AwaitCall(0, empty, &TimeoutMonitor::CheckTimeout);
        emptyTime += Clock::now() - start;
    }
    const auto iterations = static_cast<double>(state.iterations());
    const double loadedNs =
        static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(loadedTime).count()) /
        iterations;
    const double emptyNs =
        static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(emptyTime).count()) /
        iterations;
    state.counters["check_10000_ns"] = loadedNs;
    state.counters["check_empty_ns"] = emptyNs;
    state.counters["ns_per_pending_call"] = (loadedNs - emptyNs) / static_cast<double>(Pending);
    state.counters["ratio"] = loadedNs / emptyNs;
    system.Stop(30);
}
BENCHMARK(BM_TimeoutScan)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace ProxyBaseBenchLocal
