// The object-store scheduler "ObjectScheduler" against the same calls sent straight to the
// in-memory store actor, in one run: GetObject and PutObject of 4 KiB and 256 KiB objects from 1,
// 32 and 64 callers (fibers spread over four caller actors), on a dispatcher of one thread and
// of four. Each iteration runs one batch through the scheduler and one batch direct, so both see
// the same machine; the counters give the operations per second of each, the microseconds the
// scheduler adds to a caller's call, and "ratio", the scheduler's time over the direct time (1.0
// = no cost). The scheduler adds a second actor round trip to every call, so 2 is the floor of
// the ratio at one caller. The Rate benchmarks read 256 KiB objects as fast as the scheduler lets
// them under a configured download rate and report the measured rate over the configured one.

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/FileSpace/FilespaceBlockSize.h"
#include "Common/Proxy/ProxyResolverBase.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/SettingName.h"
#include "ObjectStore/Common/ErrorRetryPolicy.h"
#include "ObjectStore/FiberCallers.h"
#include "ObjectStore/MemObjectStore/MemObjectStore.h"
#include "ObjectStore/ObjectStoreScheduler/ClientObjectStoreSettings.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreScheduler.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/ConfigManager/LocalConfigManager.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <latch>
#include <memory>
#include <string>
#include <vector>

namespace ObjectSchedulerBenchLocal {

constexpr int DefaultDispatcherThreads = 4;
constexpr int CallerActors = 4;
constexpr std::uint64_t OperationsPerBatch = 2048;
const std::string Bucket = "bench";

// The store, the configuration manager, the scheduler over the store and the callers, on one
// actor system with threads.
class Rig
{
public:
    // `settings`: values of section "ObjectScheduler" as a user types them.
    explicit Rig(int dispatcherThreads,
                 const std::vector<std::pair<std::string, std::string>>& settings = {})
        : system(std::make_unique<ClientDispatcher>(dispatcherThreads))
    {
        FilespaceBlockSize::Set(256 * 1024);
        const ActorRef metaStore =
            system.CreateActorOf(system.GetDefaultDispatcher(), "MetaStore",
                                 [] { return std::make_unique<ConfigTest::EmptyMetaStore>(); });
        configManager =
            system.CreateActorOf(system.GetDefaultDispatcher(), "ClientConfigManager", [metaStore] {
                return std::make_unique<ConfigTest::LocalConfigManager>(metaStore);
            });
        ExternalQuery<>::AwaitCall(0, configManager, &ConfigManagerBase::AddDefinitions,
                                   Config::GetClientObjectStoreSettings());
        for (const auto& [name, value] : settings)
        {
            Set(name, value);
        }
        store = system.CreateActorOf(system.GetDefaultDispatcher(), "MemObjectStore",
                                     [] { return std::make_unique<MemObjectStore>(Bucket); });
        scheduler = system.CreateActorOf(
            system.GetDefaultDispatcher(), ObjectStoreScheduler::ActorName, [this] {
                return std::make_unique<ObjectStoreScheduler>(
                    Bucket, "", store, configManager, nullptr,
                    std::make_shared<ObjectStore::RetryOnlyRetriableErrors>(), 5000, true);
            });
        for (int n = 0; n < CallerActors; ++n)
        {
            callers.push_back(
                system.CreateActorOf(system.GetDefaultDispatcher(), "Caller" + std::to_string(n),
                                     [] { return std::make_unique<ScriptedActor>(); }));
        }
    }

    ~Rig() { FilespaceBlockSize::Set(0); }

    template <typename Call>
    std::chrono::nanoseconds RunCallers(int callerCount, std::uint64_t perCaller, const Call& call)
    {
        return RunFiberCallers(callers, callerCount, perCaller, call);
    }

    ActorSystem system;
    ActorRef configManager;
    ActorRef store;
    ActorRef scheduler;
    std::vector<ActorRef> callers;

private:
    void Set(const std::string& name, const std::string& value)
    {
        const Config::SettingDefinition definition = ExternalQuery<>::AwaitCall(
            0, configManager,
            static_cast<Config::SettingDefinition (ConfigManagerBase::*)(
                const std::string&, const std::string&) const>(&ConfigManagerBase::GetDefinition),
            std::string(ObjectStoreScheduler::SettingsSection), name);
        ExternalQuery<>::AwaitCall(
            0, configManager, &ConfigManagerBase::SetLocalConfig,
            Config::SettingList{Config::Setting(
                Config::JoinSettingName(ObjectStoreScheduler::SettingsSection, name),
                definition.ConvertInput(value, "set"))},
            ConfigManagerBase::CallerKind::User);
    }
};

// One buffer a caller for reads, one object a caller for writes.
struct Workload
{
    Workload(int callerCount, std::size_t size)
        : data(size, 'x')
    {
        for (int caller = 0; caller < callerCount; ++caller)
        {
            buffers.push_back(std::make_unique<MutableBuffer>(size));
            keys.push_back("object" + std::to_string(caller));
        }
    }

    std::string data;
    std::vector<std::unique_ptr<MutableBuffer>> buffers;
    std::vector<std::string> keys;
};

void Put(ResumableActor& self, const ActorRef& target, const Workload& work, int caller)
{
    self.AwaitCall(0, target, &ObjectStore::PutObject, Bucket,
                   work.keys[static_cast<std::size_t>(caller)],
                   MemRange(work.data.data(), work.data.size()), ObjectStoreRetryStrategy::Retry);
}

void Get(ResumableActor& self, const ActorRef& target, Workload& work, int caller)
{
    GetObjectOptions options;
    options.retry = ObjectStoreRetryStrategy::Retry;
    BasicMutableBuffer* buffer = work.buffers[static_cast<std::size_t>(caller)].get();
    const MemRange placed = self.AwaitCall(0, target, &ObjectStore::GetObject, Bucket,
                                           work.keys[static_cast<std::size_t>(caller)], buffer,
                                           std::uint64_t{0}, options);
    benchmark::DoNotOptimize(placed.GetSize());
}

// state.range(0): 0 GetObject, 1 PutObject; range(1): object size; range(2): callers;
// range(3): dispatcher threads (1 shows the work alone, without waking threads).
void SchedulerAgainstDirect(benchmark::State& state)
{
    const bool put = state.range(0) == 1;
    const auto size = static_cast<std::size_t>(state.range(1));
    const auto callerCount = static_cast<int>(state.range(2));
    const auto threads = static_cast<int>(state.range(3));
    const std::uint64_t perCaller = OperationsPerBatch / static_cast<std::uint64_t>(callerCount);
    const double operations = static_cast<double>(perCaller) * callerCount;

    Rig rig(threads);
    Workload work(callerCount, size);
    // Every caller's object exists before anything is read.
    rig.RunCallers(callerCount, 1,
                   [&](ResumableActor& self, int caller) { Put(self, rig.store, work, caller); });
    const auto run = [&](const ActorRef& target) {
        return rig.RunCallers(callerCount, perCaller, [&](ResumableActor& self, int caller) {
            if (put)
            {
                Put(self, target, work, caller);
            }
            else
            {
                Get(self, target, work, caller);
            }
        });
    };
    run(rig.scheduler); // warms the scheduler's windows, throttlers and fibers

    double schedulerSeconds = 0;
    double directSeconds = 0;
    for (auto _ : state)
    {
        schedulerSeconds += std::chrono::duration<double>(run(rig.scheduler)).count();
        directSeconds += std::chrono::duration<double>(run(rig.store)).count();
    }
    const double iterations = static_cast<double>(state.iterations());
    const double schedulerRate = operations * iterations / schedulerSeconds;
    const double directRate = operations * iterations / directSeconds;
    state.counters["sched_ops_per_s"] = schedulerRate;
    state.counters["direct_ops_per_s"] = directRate;
    // A caller waits callerCount / rate for each of its calls.
    state.counters["added_us_per_call"] =
        (callerCount / schedulerRate - callerCount / directRate) * 1e6;
    state.counters["ratio"] = directRate / schedulerRate;
}

void ArgumentTable(benchmark::internal::Benchmark* benchmark)
{
    for (const std::int64_t put : {0, 1})
    {
        for (const std::int64_t size : {4 * 1024, 256 * 1024})
        {
            for (const std::int64_t callers : {1, 32, 64})
            {
                for (const std::int64_t threads : {1, DefaultDispatcherThreads})
                {
                    benchmark->Args({put, size, callers, threads});
                }
            }
        }
    }
    benchmark->ArgNames({"put", "bytes", "callers", "threads"});
}

// state.range(0): the configured download rate in MB/s. Reads 256 KiB objects from 8 callers
// for three seconds and measures the rate over the last two (the budget starts full).
void ConfiguredRate(benchmark::State& state)
{
    const std::int64_t megabytes = state.range(0);
    Rig rig(DefaultDispatcherThreads, {{"MaxDownloadRate", std::to_string(megabytes) + "MB"}});
    constexpr int Callers = 8;
    constexpr std::size_t Size = 256 * 1024;
    Workload work(Callers, Size);
    rig.RunCallers(Callers, 1,
                   [&](ResumableActor& self, int caller) { Put(self, rig.store, work, caller); });
    double measured = 0;
    for (auto _ : state)
    {
        std::atomic<std::uint64_t> bytes{0};
        std::atomic<std::uint64_t> bytesAtStart{0};
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(3);
        std::atomic<bool> marked{false};
        std::chrono::steady_clock::time_point markTime;
        std::latch done(Callers);
        for (int caller = 0; caller < Callers; ++caller)
        {
            rig.callers[static_cast<std::size_t>(caller % CallerActors)]->Tell(
                std::make_unique<ScriptMessage>([&, caller](ResumableActor& self) {
                    while (std::chrono::steady_clock::now() < end)
                    {
                        Get(self, rig.scheduler, work, caller);
                        bytes += Size;
                        const auto now = std::chrono::steady_clock::now();
                        bool expected = false;
                        if (now - start >= std::chrono::seconds(1) &&
                            marked.compare_exchange_strong(expected, true))
                        {
                            markTime = now;
                            bytesAtStart = bytes.load();
                        }
                    }
                    done.count_down();
                }),
                nullptr);
        }
        done.wait();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - markTime).count();
        measured = static_cast<double>(bytes - bytesAtStart) / seconds;
    }
    state.counters["configured_MB_per_s"] = static_cast<double>(megabytes);
    state.counters["measured_MB_per_s"] = measured / 1e6;
    state.counters["ratio"] = measured / (static_cast<double>(megabytes) * 1e6);
}

} // namespace ObjectSchedulerBenchLocal

BENCHMARK(ObjectSchedulerBenchLocal::SchedulerAgainstDirect)
    ->Apply(ObjectSchedulerBenchLocal::ArgumentTable)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ObjectSchedulerBenchLocal::ConfiguredRate)
    ->Arg(10)
    ->Arg(100)
    ->ArgName("MB_per_s")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
