// The object-store router against the same GetObject sent straight to the store it picks, in
// one run, everything in memory: the router over in-memory stores under DirectOnly (reads go to
// its direct store) and under PreferCache (reads go to its cache store), 4 KiB and 256 KiB
// objects, 1 and 32 callers (fibers spread over four caller actors), four dispatcher threads.
// Each iteration runs one batch through the router and one batch direct; the counters give the
// operations per second of each, "hop_us", the microseconds the router adds to a caller's read,
// and "ratio", the router's time over the direct time (1.0 = no cost). The router adds one actor
// round trip to every read, so 2 is the floor of the ratio at one caller.

#include "Actors/ActorSystem.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/Buffers/MutableBuffer.h"
#include "ObjectStore/FiberCallers.h"
#include "ObjectStore/MemObjectStore/MemObjectStore.h"
#include "ObjectStore/ObjectStoreRouter/ObjectStoreRouter.h"
#include "Support/Actors/ScriptedActor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ObjectStoreRouterBenchLocal {

constexpr int DispatcherThreads = 4;
constexpr int CallerActors = 4;
constexpr std::uint64_t OperationsPerBatch = 2048;
const std::string Bucket = "bench";

class Rig
{
public:
    explicit Rig(bool preferCache)
        : system(std::make_unique<ClientDispatcher>(DispatcherThreads))
    {
        const auto memory = [](const std::optional<RemoteCacheConfiguration>&) {
            return std::make_unique<MemObjectStore>(Bucket);
        };
        const std::optional<RemoteCacheConfiguration> cache =
            preferCache ? std::optional(RemoteCacheConfiguration("http://cache.local"))
                        : std::nullopt;
        router = system.CreateActorOf(system.GetDefaultDispatcher(), "Router", [&] {
            return std::make_unique<ObjectStoreRouter>(memory, memory, cache, Bucket, "", 500);
        });
        for (int n = 0; n < CallerActors; ++n)
        {
            callers.push_back(
                system.CreateActorOf(system.GetDefaultDispatcher(), "Caller" + std::to_string(n),
                                     [] { return std::make_unique<ScriptedActor>(); }));
        }
        // The store a read lands on; the router creates it at its start.
        while (!(served = system.GetActor(preferCache ? "Router.Cache" : "Router.Direct")))
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    template <typename Call>
    std::chrono::nanoseconds RunCallers(int callerCount, std::uint64_t perCaller, const Call& call)
    {
        return RunFiberCallers(callers, callerCount, perCaller, call);
    }

    ActorSystem system;
    ActorRef router;
    ActorRef served;
    std::vector<ActorRef> callers;
};

// state.range(0): 1 PreferCache, 0 DirectOnly; range(1): object size; range(2): callers.
void RouterAgainstDirect(benchmark::State& state)
{
    const bool preferCache = state.range(0) == 1;
    const auto size = static_cast<std::size_t>(state.range(1));
    const auto callerCount = static_cast<int>(state.range(2));
    const std::uint64_t perCaller = OperationsPerBatch / static_cast<std::uint64_t>(callerCount);
    const double operations = static_cast<double>(perCaller) * callerCount;

    Rig rig(preferCache);
    const std::string data(size, 'x');
    std::vector<std::unique_ptr<MutableBuffer>> buffers;
    for (int caller = 0; caller < callerCount; ++caller)
    {
        buffers.push_back(std::make_unique<MutableBuffer>(size));
    }
    // In both stores: a read may land on either while the cache's first probe is under way.
    rig.RunCallers(1, 1, [&](ResumableActor& self, int) {
        for (const char* store : {"Router.Direct", "Router.Cache"})
        {
            self.AwaitCall(0, rig.system.GetActor(store), &ObjectStore::PutObject, Bucket,
                           std::string("object"), MemRange(data.data(), data.size()),
                           ObjectStoreRetryStrategy::None);
        }
    });
    const auto run = [&](const ActorRef& target) {
        return rig.RunCallers(callerCount, perCaller, [&](ResumableActor& self, int caller) {
            BasicMutableBuffer* buffer = buffers[static_cast<std::size_t>(caller)].get();
            const MemRange placed =
                self.AwaitCall(0, target, &ObjectStore::GetObject, Bucket, std::string("object"),
                               buffer, std::uint64_t{0}, GetObjectOptions{});
            benchmark::DoNotOptimize(placed.GetSize());
        });
    };
    // Waits for the router's first health check and warms the fibers. Under PreferCache the
    // cache is used once its probe has answered, which the first reads may still miss.
    run(rig.router);
    run(rig.router);

    double routerSeconds = 0;
    double directSeconds = 0;
    for (auto _ : state)
    {
        routerSeconds += std::chrono::duration<double>(run(rig.router)).count();
        directSeconds += std::chrono::duration<double>(run(rig.served)).count();
    }
    const double iterations = static_cast<double>(state.iterations());
    const double routerRate = operations * iterations / routerSeconds;
    const double directRate = operations * iterations / directSeconds;
    state.counters["router_ops_per_s"] = routerRate;
    state.counters["direct_ops_per_s"] = directRate;
    state.counters["hop_us"] = (callerCount / routerRate - callerCount / directRate) * 1e6;
    state.counters["ratio"] = directRate / routerRate;
}

void ArgumentTable(benchmark::internal::Benchmark* benchmark)
{
    for (const std::int64_t preferCache : {0, 1})
    {
        for (const std::int64_t size : {4 * 1024, 256 * 1024})
        {
            for (const std::int64_t callers : {1, 32})
            {
                benchmark->Args({preferCache, size, callers});
            }
        }
    }
    benchmark->ArgNames({"preferCache", "bytes", "callers"});
}

} // namespace ObjectStoreRouterBenchLocal

BENCHMARK(ObjectStoreRouterBenchLocal::RouterAgainstDirect)
    ->Apply(ObjectStoreRouterBenchLocal::ArgumentTable)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
