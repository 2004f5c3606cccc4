// Block buffers taken from the process-wide pool while several cores fill them at once, against
// each thread filling buffers of its own. "ReuseAcrossCores/threads:N" runs N threads, each pinned
// to one of the first N cores the process may use; every round a thread takes two block buffers,
// copies a block into the first (a block being filled) and the first into the second (a stage's
// output), and lets both go, as the stages of the write path do with every block. The bound side
// does the same copies into two buffers each thread keeps, whose bytes stay in its core's caches.
// The sides alternate, and the run prints the pool's speed against the own buffers'
// ("pool x own") with its bound.

#include "BlockStore/Common/BlockBuffer.h"
#include "BlockStore/Common/BlockBufferPool.h"
#include "Common/PinnedThreadsBenchSupport.h"
#include "Common/Thread/UsableCores.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace BufferPoolLocalityBenchLocal {

using BlockStore::BlockBuffer;
using Clock = std::chrono::steady_clock;

constexpr std::size_t DataSize = 256 * 1024;
constexpr int Rounds = 20000;
// Buffers reused on the core that let them go are filled at nearly the speed of a thread's own.
constexpr double Bound = 0.9;

void FillPair(BlockBuffer& first, BlockBuffer& second, const std::string& block)
{
    std::memcpy(first.GetData(), block.data(), DataSize);
    std::memcpy(second.GetData(), first.GetData(), DataSize);
    benchmark::DoNotOptimize(second.GetData());
}

// Seconds of the slowest of `threads` threads, the i-th pinned to cores[i], running the rounds
// with pooled buffers or with their own; negative when a thread could not be pinned.
double RunOnCores(const std::vector<int>& cores, std::size_t threads, bool pooled,
                  const std::string& block)
{
    return SlowestOnPinnedThreads(cores, threads, [&](std::size_t) {
        BlockBuffer ownFirst(DataSize);
        BlockBuffer ownSecond(DataSize);
        FillPair(ownFirst, ownSecond, block);
        const Clock::time_point start = Clock::now();
        for (int round = 0; round < Rounds; ++round)
        {
            if (pooled)
            {
                BlockBuffer first(DataSize);
                BlockBuffer second(DataSize);
                FillPair(first, second, block);
            }
            else
            {
                FillPair(ownFirst, ownSecond, block);
            }
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    });
}

void BM_PoolReuseAcrossCores(benchmark::State& state)
{
    const auto threads = static_cast<std::size_t>(state.range(0));
    const std::vector<int> cores = UsableCoreIds();
    if (cores.size() < threads)
    {
        state.SkipWithError("the process may run on fewer cores than threads are asked for");
        return;
    }
    BlockBufferPool::Instance().SetDataSize(DataSize);
    const std::string block(DataSize, 'b');
    double pooled = 0;
    double own = 0;
    bool pooledFirst = true;
    for (auto _ : state)
    {
        const double first = RunOnCores(cores, threads, pooledFirst, block);
        const double second = RunOnCores(cores, threads, !pooledFirst, block);
        if (first < 0 || second < 0)
        {
            state.SkipWithError("a thread could not be pinned to its core");
            return;
        }
        pooled += pooledFirst ? first : second;
        own += pooledFirst ? second : first;
        state.SetIterationTime(pooledFirst ? first : second);
        pooledFirst = !pooledFirst;
    }
    const double ratio = own / pooled;
    state.counters["pool_x_own"] = ratio;
    state.counters["pool_free"] = BlockBufferPool::Instance().GetFreeCount();
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(threads) * Rounds * 2 *
                            static_cast<std::int64_t>(DataSize));
    std::printf("Pooled block buffers on %zu cores: pool x own %5.2f / bound %4.2f = %5.2f\n",
                threads, ratio, Bound, ratio / Bound);
}

BENCHMARK(BM_PoolReuseAcrossCores)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

} // namespace BufferPoolLocalityBenchLocal
