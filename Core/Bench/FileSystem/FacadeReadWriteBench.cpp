// Reads and writes through the facade to the real "FileSystem" actor and the in-memory file store,
// against memcpy of the same bytes, in one loop that alternates the two, for blocks of 4 KiB,
// 64 KiB, 1 MiB and 4 MiB: the counters facade_MBps, memcpy_MBps and ratio (the facade's
// throughput over memcpy's; 1.0 = no overhead). The facade hands the actor the caller's memory (a
// view to write, the caller's buffer to read into), so the file store's copy is the only one of
// the caller's bytes, and large blocks should stay near memcpy.
// The actors run on a two-thread actor system and the benchmark's plain thread blocks on each
// call, so the figures hold the hand-off to the actor and back, the actor's own work (lookups,
// checks, locking, the file store's blocks) and the copy. The neighbours are those of the
// end-to-end tests: the client metadata store over the in-memory key store, the in-memory file
// store, a file-locking actor that grants every request, and the recording session, identity
// service and configuration manager. One file is created and written once to the largest block;
// every round reads or writes the chosen size at offset 0.

#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBuffer.h"
#include "FileSystem/FacadeActorRig.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace FacadeReadWriteBenchLocal {

using Clock = std::chrono::steady_clock;

using Rig = FacadeActorRig;

// Runs the facade's call and memcpy alternately (either first in turn, so that neither always
// meets the warmer caches) and reports both throughputs and their ratio.
template <typename FacadeCall, typename RawCall>
void RunAgainstMemcpy(benchmark::State& state, FacadeCall facadeCall, RawCall rawCall)
{
    const auto blockSize = static_cast<std::size_t>(state.range(0));
    Clock::duration facadeTime{};
    Clock::duration rawTime{};
    bool facadeFirst = true;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        facadeFirst ? facadeCall() : rawCall();
        const auto middle = Clock::now();
        facadeFirst ? rawCall() : facadeCall();
        const auto end = Clock::now();
        facadeTime += facadeFirst ? middle - start : end - middle;
        rawTime += facadeFirst ? end - middle : middle - start;
        facadeFirst = !facadeFirst;
    }
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(blockSize);
    const auto megabytesPerSecond = [&](Clock::duration time) {
        return bytes / std::chrono::duration<double>(time).count() / 1e6;
    };
    state.counters["facade_MBps"] = megabytesPerSecond(facadeTime);
    state.counters["memcpy_MBps"] = megabytesPerSecond(rawTime);
    state.counters["ratio"] = std::chrono::duration<double>(rawTime).count() /
                              std::chrono::duration<double>(facadeTime).count();
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * 2);
}

} // namespace FacadeReadWriteBenchLocal

static void BM_FacadeWriteVsMemcpy(benchmark::State& state)
{
    using namespace FacadeReadWriteBenchLocal;
    Rig rig;
    const auto blockSize = static_cast<std::size_t>(state.range(0));
    const std::vector<char> source(blockSize, 's');
    std::vector<char> destination(blockSize);
    RunAgainstMemcpy(
        state,
        [&] { rig.facade->Write(FileContext(rig.handle), MemRange(source.data(), blockSize), 0); },
        [&] {
            std::memcpy(destination.data(), source.data(), blockSize);
            benchmark::ClobberMemory();
        });
}
BENCHMARK(BM_FacadeWriteVsMemcpy)
    ->ArgName("bytes")
    ->Arg(4 << 10)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->UseRealTime();

static void BM_FacadeReadVsMemcpy(benchmark::State& state)
{
    using namespace FacadeReadWriteBenchLocal;
    Rig rig;
    const auto blockSize = static_cast<std::size_t>(state.range(0));
    MutableBuffer buffer(blockSize);
    const std::vector<char> source(blockSize, 's');
    std::vector<char> destination(blockSize);
    RunAgainstMemcpy(
        state,
        [&] {
            if (rig.facade->Read(FileContext(rig.handle), &buffer, 0) != blockSize)
            {
                state.SkipWithError("short read");
            }
            benchmark::ClobberMemory();
        },
        [&] {
            std::memcpy(destination.data(), source.data(), blockSize);
            benchmark::ClobberMemory();
        });
}
BENCHMARK(BM_FacadeReadVsMemcpy)
    ->ArgName("bytes")
    ->Arg(4 << 10)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->UseRealTime();
