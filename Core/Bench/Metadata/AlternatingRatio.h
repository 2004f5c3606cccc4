#pragma once

// Runs our call and the raw library's call alternately in one benchmark loop and reports both
// times and their ratio, so that both sides meet the same machine state. Counters:
// "<ours>_ns" and "<raw>_ns" per iteration, "ratio" ours over raw (1.0 = as fast as the raw
// library) and, when an allocation count is given, "allocs_per_op": our call's heap
// allocations per iteration.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace MetadataBench {

template <typename Ours, typename Raw>
void RunRatio(benchmark::State& state, const std::string& oursName, const std::string& rawName,
              Ours ours, Raw raw, const std::atomic<std::uint64_t>* allocations = nullptr)
{
    using Clock = std::chrono::steady_clock;
    const auto allocationCount = [allocations] {
        return allocations != nullptr ? allocations->load(std::memory_order_relaxed) : 0;
    };
    Clock::duration oursTime{};
    Clock::duration rawTime{};
    std::uint64_t oursAllocations = 0;
    bool oursFirst = true;
    for (auto _ : state)
    {
        // Alternating the order keeps either side from always meeting the warmer caches.
        const auto start = Clock::now();
        const std::uint64_t before = allocationCount();
        if (oursFirst)
        {
            ours();
            oursAllocations += allocationCount() - before;
        }
        else
        {
            raw();
        }
        const auto middle = Clock::now();
        const std::uint64_t between = allocationCount();
        if (oursFirst)
        {
            raw();
        }
        else
        {
            ours();
            oursAllocations += allocationCount() - between;
        }
        const auto end = Clock::now();
        oursTime += oursFirst ? middle - start : end - middle;
        rawTime += oursFirst ? end - middle : middle - start;
        oursFirst = !oursFirst;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters[oursName + "_ns"] =
        std::chrono::duration<double, std::nano>(oursTime).count() / iterations;
    state.counters[rawName + "_ns"] =
        std::chrono::duration<double, std::nano>(rawTime).count() / iterations;
    state.counters["ratio"] = std::chrono::duration<double>(oursTime).count() /
                              std::chrono::duration<double>(rawTime).count();
    if (allocations != nullptr)
    {
        state.counters["allocs_per_op"] = static_cast<double>(oursAllocations) / iterations;
    }
}

} // namespace MetadataBench
