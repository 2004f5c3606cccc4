/*
 * Hands out strictly growing times by adding an offset, fixed at construction, to each clock
 * reading and falling back to last + 1.
 */
#include "BlockStore/Cache/ModTimeProvider.h"

#include <chrono>
#include <utility>

namespace BlockStore {

ModTimeProvider::ModTimeProvider(std::uint64_t start, Clock clock)
    : last(start)
    , clock(std::move(clock))
{
    const std::uint64_t reading = this->clock();
    // With start 100 and a reading of 40 the offset is 60. A first time taken at reading 40 is
    // 100, not above last, so it becomes 101.
    offset = start > reading ? start - reading : 0;
}

std::uint64_t ModTimeProvider::NextModTime()
{
    std::uint64_t time = clock() + offset;
    if (time <= last)
    {
        time = last + 1;
    }
    last = time;
    return time;
}

std::uint64_t SteadyClockNanoseconds()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

} // namespace BlockStore
