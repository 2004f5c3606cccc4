#pragma once

#include "Common/Thread/SpinLock.h"
#include "Common/Thread/UsableCores.h"

#include <chrono>
#include <cstdint>
#include <thread>

// Spins until `done()` holds or `time` has passed, and returns whether it holds. The clock is
// read every 64 rounds only, as it costs more than a round; `yields`: the spinner also gives its
// core up then, for when the thread it waits for may need that core (few cores).
template <typename Done>
bool SpinFor(std::chrono::nanoseconds time, bool yields, Done&& done)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + time;
    for (std::uint32_t round = 1; !done(); ++round)
    {
        SpinLock::Relax();
        if (round % 64 == 0)
        {
            if (Clock::now() >= deadline)
            {
                return done();
            }
            if (yields)
            {
                std::this_thread::yield();
            }
        }
    }
    return true;
}
