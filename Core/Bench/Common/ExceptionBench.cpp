// The cost of throwing and catching a wrapped error beside the plain error, and of building its
// report.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <benchmark/benchmark.h>

namespace ExceptionBenchLocal {

void ThrowPlain(benchmark::State& state)
{
    // The throw, the unwinding and the catch all sit inside the loop, so an iteration pays for one
    // whole round trip.
    for (auto _ : state)
    {
        try
        {
            throw InvalidArgumentException();
        }
        catch (const InvalidArgumentException& error)
        {
            benchmark::DoNotOptimize(&error);
        }
    }
}
BENCHMARK(ThrowPlain);

void ThrowWrapped(benchmark::State& state)
{
    for (auto _ : state)
    {
        try
        {
            // The handler below names the plain type, so the wrapped error has to be catchable as
            // InvalidArgumentException; otherwise it would escape the loop and end the program.
            THROW_EXCEPTION(InvalidArgumentException(), "Empty FileId", 42);
        }
        catch (const InvalidArgumentException& error)
        {
            benchmark::DoNotOptimize(&error);
        }
    }
}
BENCHMARK(ThrowWrapped);

void DetailedReport(benchmark::State& state)
{
    // Built once ahead of the loop, so only what() is timed, on the same object throughout.
    const ExceptionWrapper<InvalidArgumentException> error(InvalidArgumentException(), "void F()",
                                                           __FILE__, __LINE__, "Empty FileId", 42);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(error.what());
    }
}
BENCHMARK(DetailedReport);

} // namespace ExceptionBenchLocal
