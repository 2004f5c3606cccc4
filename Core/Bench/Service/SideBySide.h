#pragma once

// A proxy's message work timed beside the bare library in the same run, for the proxies'
// benchmarks: three sides (the proxy's own code, protobuf doing the same, a memcpy of the bytes)
// run in turn, each loop starting with the next so that no side always runs on a warm cache.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>

namespace ServiceBench {

// Reports each side's MB/s for `bytes` per call ("proxy_MBps", "protobuf_MBps", "memcpy_MBps")
// and the counters "vs_protobuf" and "vs_memcpy": the other side's time divided by the proxy's
// (1.0 = no overhead).
inline void RunSideBySide(benchmark::State& state, double bytes,
                          const std::array<std::function<std::size_t()>, 3>& sides)
{
    using Clock = std::chrono::steady_clock;
    static constexpr std::array<const char*, 3> names = {"proxy_MBps", "protobuf_MBps",
                                                         "memcpy_MBps"};
    std::array<Clock::duration, 3> spent{};
    std::size_t first = 0;
    for (auto _ : state)
    {
        for (std::size_t step = 0; step < sides.size(); ++step)
        {
            const std::size_t side = (first + step) % sides.size();
            const Clock::time_point start = Clock::now();
            benchmark::DoNotOptimize(sides[side]());
            spent[side] += Clock::now() - start;
        }
        first = (first + 1) % sides.size();
    }
    const auto seconds = [](Clock::duration time) {
        return std::chrono::duration<double>(time).count();
    };
    for (std::size_t side = 0; side < sides.size(); ++side)
    {
        state.counters[names[side]] =
            bytes * static_cast<double>(state.iterations()) / seconds(spent[side]) / 1e6;
    }
    state.counters["vs_protobuf"] = seconds(spent[1]) / seconds(spent[0]);
    state.counters["vs_memcpy"] = seconds(spent[2]) / seconds(spent[0]);
}

} // namespace ServiceBench
