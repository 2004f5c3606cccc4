// Block buffers from the process-wide pool against plain malloc/free of the same size, on 1, 8
// and 32 threads. Every iteration makes a batch of buffers, writes one byte of each (as a block
// being filled would) and lets them go. BufferVsMalloc runs both alternately in one loop and
// reports pool and malloc operations per second and "ratio", the pool's throughput divided by
// malloc's (above 1.0: the pool is faster). The pool's counts after the run are reported too.

#include "BlockStore/Common/BlockBuffer.h"
#include "BlockStore/Common/BlockBufferPool.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>

namespace BufferPoolBenchLocal {

using BlockStore::BlockBuffer;

constexpr std::size_t DataSize = 256 * 1024;
constexpr std::size_t Batch = 4;

void UsePool()
{
    std::array<BlockBuffer, Batch> buffers;
    for (BlockBuffer& buffer : buffers)
    {
        buffer.AllocateRawBuffer(BlockBuffer::AuxBufferSize + DataSize);
        buffer.GetRawBuffer().GetData()[BlockBuffer::AuxBufferSize] = 1;
        benchmark::DoNotOptimize(buffer.GetRawBuffer().GetData());
    }
}

void UseMalloc()
{
    std::array<char*, Batch> buffers{};
    for (char*& buffer : buffers)
    {
        buffer = static_cast<char*>(std::malloc(BlockBuffer::AuxBufferSize + DataSize));
        buffer[BlockBuffer::AuxBufferSize] = 1;
        benchmark::DoNotOptimize(buffer);
    }
    for (char* buffer : buffers)
    {
        std::free(buffer);
    }
}

void ReportPool(benchmark::State& state)
{
    const BlockBufferPool& pool = BlockBufferPool::Instance();
    state.counters["pool_in_use"] =
        benchmark::Counter(pool.GetInUseCount(), benchmark::Counter::kAvgThreads);
    state.counters["pool_free"] =
        benchmark::Counter(pool.GetFreeCount(), benchmark::Counter::kAvgThreads);
}

void PoolAllocateFree(benchmark::State& state)
{
    BlockBufferPool::Instance().SetDataSize(DataSize);
    for (auto _ : state)
    {
        UsePool();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Batch));
    ReportPool(state);
}

void MallocFree(benchmark::State& state)
{
    for (auto _ : state)
    {
        UseMalloc();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Batch));
}

void BufferVsMalloc(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    BlockBufferPool::Instance().SetDataSize(DataSize);
    Clock::duration poolTime{};
    Clock::duration mallocTime{};
    bool poolFirst = true;
    for (auto _ : state)
    {
        // Alternating keeps either side from always meeting the warmer caches.
        const auto start = Clock::now();
        poolFirst ? UsePool() : UseMalloc();
        const auto middle = Clock::now();
        poolFirst ? UseMalloc() : UsePool();
        const auto end = Clock::now();
        poolTime += poolFirst ? middle - start : end - middle;
        mallocTime += poolFirst ? end - middle : middle - start;
        poolFirst = !poolFirst;
    }
    const double operations = static_cast<double>(state.iterations()) * Batch;
    const auto perSecond = [&](Clock::duration time) {
        return operations / std::chrono::duration<double>(time).count();
    };
    state.counters["pool_ops_per_s"] =
        benchmark::Counter(perSecond(poolTime), benchmark::Counter::kAvgThreads);
    state.counters["malloc_ops_per_s"] =
        benchmark::Counter(perSecond(mallocTime), benchmark::Counter::kAvgThreads);
    state.counters["ratio"] =
        benchmark::Counter(std::chrono::duration<double>(mallocTime).count() /
                               std::chrono::duration<double>(poolTime).count(),
                           benchmark::Counter::kAvgThreads);
    ReportPool(state);
}

} // namespace BufferPoolBenchLocal

BENCHMARK(BufferPoolBenchLocal::PoolAllocateFree)
    ->Threads(1)
    ->Threads(8)
    ->Threads(32)
    ->UseRealTime();
BENCHMARK(BufferPoolBenchLocal::MallocFree)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();
BENCHMARK(BufferPoolBenchLocal::BufferVsMalloc)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();
