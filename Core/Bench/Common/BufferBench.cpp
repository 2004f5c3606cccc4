// Our buffer layer beside the raw operations it wraps; compare the pairs' times for the ratio.
#include "Common/Buffers/Buffer.h"
#include "Common/Buffers/MutableBuffer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace BufferBenchLocal {

// Sets the floor for MutableBufferCopy. Both allocate source and destination before the loop and
// run with the same sizes, so what remains between their times is the cost of the wrapper's call.
void RawMemcpy(benchmark::State& state)
{
    const std::string source(state.range(0), 'x');
    std::vector<char> destination(source.size());
    for (auto _ : state)
    {
        std::memcpy(destination.data(), source.data(), source.size());
        benchmark::DoNotOptimize(destination.data());
        // Makes the compiler treat memory as observed; without it the copies, which write the same
        // bytes every time, could be dropped as redundant.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void MutableBufferCopy(benchmark::State& state)
{
    const std::string source(state.range(0), 'x');
    MutableBuffer destination(source.size());
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(
            destination.Copy(MemRange(source.data(), source.size()), 0, 0).GetData());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Appending piece by piece reallocates on every step: the cost callers avoid by sizing first.
void MutableBufferAppendUnsized(benchmark::State& state)
{
    const std::string piece(16, 'x');
    for (auto _ : state)
    {
        MutableBuffer buffer;
        // The argument counts pieces, not bytes: 16 pieces of 16 bytes end at 256 bytes, 256
        // pieces at 4096.
        for (int i = 0; i < state.range(0); ++i)
        {
            // The current size serves as the write offset, so each piece lands directly behind the
            // previous one.
            buffer.Copy(MemRange(piece.data(), piece.size()), buffer.GetSize(), 0);
        }
        benchmark::DoNotOptimize(buffer.GetData());
    }
}

// Counterpart of MutableBufferAppendUnsized. The string is not reserved either, so its own growth
// policy is part of the measured time.
void StdStringAppend(benchmark::State& state)
{
    const std::string piece(16, 'x');
    for (auto _ : state)
    {
        std::string buffer;
        for (int i = 0; i < state.range(0); ++i)
        {
            buffer.append(piece);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
}

void RawMemcmp(benchmark::State& state)
{
    const std::string left(state.range(0), 'k');
    // Equal contents leave no early difference to stop at, so the comparison has to cover the full
    // length.
    const std::string right = left;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(std::memcmp(left.data(), right.data(), left.size()));
    }
}

void BufferCompare(benchmark::State& state)
{
    const std::string left(state.range(0), 'k');
    const std::string right = left;
    const Buffer buffer(left.data(), left.size());
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(buffer.Compare(MemRange(right.data(), right.size())));
    }
}

BENCHMARK(RawMemcpy)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(MutableBufferCopy)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(StdStringAppend)->Arg(16)->Arg(256);
BENCHMARK(MutableBufferAppendUnsized)->Arg(16)->Arg(256);
BENCHMARK(RawMemcmp)->Arg(32)->Arg(1024);
BENCHMARK(BufferCompare)->Arg(32)->Arg(1024);

} // namespace BufferBenchLocal
