#include "Common/Thread/UsableCores.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <thread>

std::uint32_t UsableCores()
{
    // A fixed cpu_set_t holds 1024 cores; a machine with more makes sched_getaffinity fail with
    // EINVAL, so the set grows until the kernel's mask fits.
    for (int size = CPU_SETSIZE; size <= (1 << 20); size *= 2)
    {
        cpu_set_t* cores = CPU_ALLOC(size);
        if (cores == nullptr)
        {
            break;
        }
        const std::size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, cores);
        const int result = sched_getaffinity(0, bytes, cores);
        const int error = errno;
        const int count = result == 0 ? CPU_COUNT_S(bytes, cores) : 0;
        CPU_FREE(cores);
        if (result == 0 && count > 0)
        {
            return static_cast<std::uint32_t>(count);
        }
        if (result == 0 || error != EINVAL)
        {
            break;
        }
    }
    return std::max(1u, std::thread::hardware_concurrency());
}
