// A call from one resumable actor to another and back (query, fiber park, reply, resume),
// beside a plain std::function call, which is what the call does once it has arrived. The callee
// is an actor that runs the query itself, or a callable actor, as the system's services are.
// "OnWorker": the same caller waits for an empty function run beside it on the worker pool, sent
// by AwaitOnWorker (which parks right after sending) or by CallAsync and Actor::Await.
#include "Actors/ActorSystem.h"
#include "Actors/AwaitOnWorker.h"
#include "Actors/CallAsync.h"
#include "Actors/CallableActor.h"
#include "Actors/QueryExecution.h"
#include "Actors/ResumableActor.h"
#include "Actors/ThreadPoolDispatcher.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <functional>
#include <thread>

namespace AwaitCallBenchLocal {
class Adder
{
public:
    virtual ~Adder() = default;
    virtual long Add(long a, long b) = 0;
};

class AdderActor : public ResumableActor, public Adder
{
public:
    void OnReceive(std::unique_ptr<Message> message) override
    {
        if (auto* query = dynamic_cast<QueryBase*>(message.get()))
        {
            ExecuteQueryCall<Adder>(*query, *this);
        }
    }
    long Add(long a, long b) override { return a + b; }
};

class RunCalls : public Message
{
public:
    RunCalls(ActorRef target, long count, std::atomic<bool>& done)
        : m_target(std::move(target))
        , m_count(count)
        , m_done(done)
    {}
    ActorRef m_target;
    long m_count;
    std::atomic<bool>& m_done;
};

class CallerActor : public ResumableActor
{
public:
    void OnReceive(std::unique_ptr<Message> message) override
    {
        auto& run = static_cast<RunCalls&>(*message);
        long sum = 0;
        for (long i = 0; i < run.m_count; ++i)
        {
            sum = AwaitCall(0, run.m_target, &Adder::Add, sum, 1L);
        }
        benchmark::DoNotOptimize(sum);
        run.m_done.store(true, std::memory_order_release);
    }
};

class CallableAdderActor : public CallableActor<Adder>
{
public:
    long Add(long a, long b) override { return a + b; }
};

// Sends the caller one round of calls per iteration, made by `makeRound(calls, done)`, and waits
// until the round has set `done`; reports the time of one call.
template <typename MakeRound>
void RunRounds(benchmark::State& state, const ActorRef& caller, MakeRound makeRound)
{
    const long calls = 10000;
    std::atomic<bool> done{false};
    for (auto _ : state)
    {
        done.store(false);
        caller->Tell(makeRound(calls, done), nullptr);
        while (!done.load(std::memory_order_acquire))
        {
            std::this_thread::yield();
        }
    }
    state.counters["ns_per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations() * calls),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <typename Callee>
void RunAwaitCallRoundTrip(benchmark::State& state)
{
    ActorSystem system(std::make_unique<ClientDispatcher>(4));
    ActorRef adder = system.CreateActorOf(system.GetDefaultDispatcher(), "Adder",
                                          [] { return std::make_unique<Callee>(); });
    ActorRef caller = system.CreateActorOf(system.GetDefaultDispatcher(), "Caller",
                                           [] { return std::make_unique<CallerActor>(); });
    RunRounds(state, caller, [&](long calls, std::atomic<bool>& done) {
        return std::make_unique<RunCalls>(adder, calls, done);
    });
}

void BM_AwaitCallRoundTrip(benchmark::State& state)
{
    RunAwaitCallRoundTrip<AdderActor>(state);
}
BENCHMARK(BM_AwaitCallRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AwaitCallRoundTripToCallable(benchmark::State& state)
{
    RunAwaitCallRoundTrip<CallableAdderActor>(state);
}
BENCHMARK(BM_AwaitCallRoundTripToCallable)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs `count` empty functions on the worker pool, one after the other.
class RunWorkerCalls : public Message
{
public:
    RunWorkerCalls(ActorSystem& system, bool throughAwaitOnWorker, long count,
                   std::atomic<bool>& done)
        : m_system(system)
        , m_throughAwaitOnWorker(throughAwaitOnWorker)
        , m_count(count)
        , m_done(done)
    {}
    ActorSystem& m_system;
    bool m_throughAwaitOnWorker;
    long m_count;
    std::atomic<bool>& m_done;
};

class WorkerCallerActor : public ResumableActor
{
public:
    void OnReceive(std::unique_ptr<Message> message) override
    {
        auto& run = static_cast<RunWorkerCalls&>(*message);
        long sum = 0;
        for (long i = 0; i < run.m_count; ++i)
        {
            if (run.m_throughAwaitOnWorker)
            {
                AwaitOnWorker(run.m_system, [&sum] { ++sum; });
            }
            else
            {
                sum += Await(CallAsync(run.m_system, [] { return 1L; }));
            }
        }
        benchmark::DoNotOptimize(sum);
        run.m_done.store(true, std::memory_order_release);
    }
};

// Argument: 1 through AwaitOnWorker, 0 through CallAsync and Await.
void BM_OnWorkerRoundTrip(benchmark::State& state)
{
    ActorSystem system(std::make_unique<ClientDispatcher>(4));
    ActorRef caller = system.CreateActorOf(system.GetDefaultDispatcher(), "Caller",
                                           [] { return std::make_unique<WorkerCallerActor>(); });
    RunRounds(state, caller, [&](long calls, std::atomic<bool>& done) {
        return std::make_unique<RunWorkerCalls>(system, state.range(0) != 0, calls, done);
    });
}
BENCHMARK(BM_OnWorkerRoundTrip)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainFunctionCall(benchmark::State& state)
{
    AdderActor target;
    std::function<long(Adder*)> call = [](Adder* adder) { return adder->Add(1, 1); };
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(call(&target));
    }
}
BENCHMARK(BM_PlainFunctionCall);
} // namespace AwaitCallBenchLocal
