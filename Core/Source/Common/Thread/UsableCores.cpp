#include "Common/Thread/UsableCores.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace {

// Hands the calling thread's affinity mask to `visit` (its size in bytes and the set); false
// when the mask cannot be read.
template <typename Visit>
bool VisitAffinityMask(Visit visit)
{
    // A fixed cpu_set_t holds 1024 cores; a machine with more makes sched_getaffinity fail with
    // EINVAL, so the set grows until the kernel's mask fits.
    for (int size = CPU_SETSIZE; size <= (1 << 20); size *= 2)
    {
        cpu_set_t* cores = CPU_ALLOC(size);
        if (cores == nullptr)
        {
            return false;
        }
        const std::size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, cores);
        const int result = sched_getaffinity(0, bytes, cores);
        const int error = errno;
        if (result == 0)
        {
            visit(bytes, cores);
        }
        CPU_FREE(cores);
        if (result == 0 || error != EINVAL)
        {
            return result == 0;
        }
    }
    return false;
}

} // namespace

std::uint32_t UsableCores()
{
    int count = 0;
    VisitAffinityMask(
        [&count](std::size_t bytes, const cpu_set_t* cores) { count = CPU_COUNT_S(bytes, cores); });
    return count > 0 ? static_cast<std::uint32_t>(count)
                     : std::max(1u, std::thread::hardware_concurrency());
}

std::vector<int> UsableCoreIds()
{
    std::vector<int> ids;
    VisitAffinityMask([&ids](std::size_t bytes, const cpu_set_t* cores) {
        for (int core = 0; core < static_cast<int>(bytes * 8); ++core)
        {
            if (CPU_ISSET_S(core, bytes, cores))
            {
                ids.push_back(core);
            }
        }
    });
    return ids;
}
