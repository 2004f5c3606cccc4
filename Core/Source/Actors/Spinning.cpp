/*
 * Counts the cores in the calling thread's affinity mask, or the hardware's if that fails, with 1
 * as minimum.
 */
#include "Actors/Spinning.h"

#include <sched.h>

#include <algorithm>

std::uint32_t UsableCores()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof(cores), &cores) != 0)
    {
        return std::max(1u, std::thread::hardware_concurrency());
    }
    return static_cast<std::uint32_t>(std::max(1, CPU_COUNT(&cores)));
}
