#pragma once

#include <cstdint>
#include <vector>

// The number of cores the calling thread may run on: its affinity mask, so that taskset, a
// container's cpuset or a pinned parent are respected, not the machine's count. Threads inherit
// the mask of the thread that starts them. Falls back to std::thread::hardware_concurrency when
// the mask cannot be read; never 0. Thread-safe.
std::uint32_t UsableCores();

// The numbers of the cores in the calling thread's affinity mask, in ascending order: those a
// thread may be pinned to one by one. Empty when the mask cannot be read. Thread-safe.
std::vector<int> UsableCoreIds();
