// Reads and writes through the facade against memcpy of the same bytes, in one loop that
// alternates the two, for blocks of 4 KiB, 64 KiB, 1 MiB and 4 MiB: the counters facade_MBps,
// memcpy_MBps and ratio (the facade's throughput over memcpy's; 1.0 = no overhead). The facade
// hands the actor the caller's memory (a view to write, the caller's buffer to read into), so
// each call moves the bytes once, as memcpy does, and large blocks should stay near memcpy.
// The actor is the tests' recording fake serving one file from memory: it copies the bytes with
// memcpy under its mutex and records the call, a stand-in for the file-system actor over the
// in-memory file store, whose own costs (blocks, compression, encryption) this does not measure.

#include "Actors/ActorSystem.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/Time/MonotonicClock.h"
#include "FileSystem/Client/FakeFileSystemActor.h"
#include "FileSystem/Client/FileSystemAspects.h"
#include "FileSystem/FacadeBenchRig.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace FacadeReadWriteBenchLocal {

constexpr std::size_t largestBlock = 4 << 20;
// The fake's record of calls is cleared now and then, outside the timed parts.
constexpr std::int64_t clearEvery = 1024;

// The fake serves one file of the largest block from memory.
struct Rig : FacadeBenchRig
{
    Rig() { fake->ServeFromMemory(std::string(largestBlock, 'f')); }

    const FileContext context{FileId(), FileId(1, 2), -1};
};

// Runs the facade's call and memcpy alternately (either first in turn, so that neither always
// meets the warmer caches) and reports both throughputs and their ratio.
template <typename FacadeCall, typename RawCall>
void RunAgainstMemcpy(benchmark::State& state, Rig& rig, FacadeCall facadeCall, RawCall rawCall)
{
    using Clock = std::chrono::steady_clock;
    const auto blockSize = static_cast<std::size_t>(state.range(0));
    Clock::duration facadeTime{};
    Clock::duration rawTime{};
    bool facadeFirst = true;
    std::int64_t round = 0;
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
        if (++round % clearEvery == 0)
        {
            rig.fake->ClearCalls();
        }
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
        state, rig, [&] { rig.facade->Write(rig.context, MemRange(source.data(), blockSize), 0); },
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
        state, rig,
        [&] {
            const std::size_t count = rig.facade->Read(rig.context, &buffer, 0);
            benchmark::DoNotOptimize(count);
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
