#pragma once

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

// Runs `run(i)` on `threads` threads at once, the i-th pinned to cores[i], each returning the
// seconds it timed (its set-up outside them); the slowest thread's seconds, or a negative number
// when a thread could not be pinned. REQUIRES: `cores` holds at least `threads` cores.
inline double SlowestOnPinnedThreads(const std::vector<int>& cores, std::size_t threads,
                                     const std::function<double(std::size_t)>& run)
{
    std::vector<double> seconds(threads, -1.0);
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (std::size_t index = 0; index < threads; ++index)
    {
        workers.emplace_back([&, index] {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(cores[index], &set);
            if (pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0)
            {
                seconds[index] = run(index);
            }
        });
    }
    for (std::thread& worker : workers)
    {
        worker.join();
    }
    double slowest = 0;
    for (const double taken : seconds)
    {
        if (taken < 0)
        {
            return -1.0;
        }
        slowest = std::max(slowest, taken);
    }
    return slowest;
}
