// The cost of a profiled scope with profiling off and on, and of a traced call whose level the
// logger drops, beside an empty function.

#include "Common/Profile/CallTrace.h"
#include "Common/Profile/ProfileScope.h"

#include <benchmark/benchmark.h>

namespace ProfilerBenchLocal {

__attribute__((noinline)) int Plain(int value)
{
    benchmark::DoNotOptimize(value);
    return value;
}

__attribute__((noinline)) int Profiled(int value)
{
    PROFILE_FUNCTION();
    benchmark::DoNotOptimize(value);
    return value;
}

__attribute__((noinline)) int Traced(int value)
{
    TRACE_CALL(LogLevel::Trace, value);
    benchmark::DoNotOptimize(value);
    return value;
}

void PlainCall(benchmark::State& state)
{
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(Plain(1));
    }
}
BENCHMARK(PlainCall);

void ProfiledCall(benchmark::State& state)
{
    SetProfilingEnabled(state.range(0) != 0);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(Profiled(1));
    }
    SetProfilingEnabled(false);
}
BENCHMARK(ProfiledCall)->Arg(0)->Arg(1);

void TracedCallBelowLevel(benchmark::State& state)
{
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(Traced(1));
    }
}
BENCHMARK(TracedCallBelowLevel);

} // namespace ProfilerBenchLocal
