#pragma once

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <utility>

// Sleeps the calling thread for the given milliseconds; the default pause of WaitForCondition.
struct ThreadSleep
{
    void operator()(std::int32_t milliseconds) const
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};

// Polls `condition` on the calling thread until it holds: once at once, then once after each
// sleep of `pollPeriodMs`. The time spent is counted as the sum of the requested sleeps, not as
// measured time, so a slow condition does not shorten the number of polls: with a limit of 20000
// and a period of 10 the condition is polled after at most 2000 sleeps. Throws std::runtime_error
// "Timeout" when the count reaches `timeLimitMs` and the condition still does not hold; an
// exception from the condition leaves unchanged. `sleep` takes the milliseconds to pause. A poll
// period below 1 would never reach the limit: InvalidArgumentException, before the first poll.
// REQUIRES: not called on an actor's fiber or a dispatcher thread: it blocks the thread.
template <typename Condition, typename Sleep = ThreadSleep>
void WaitForCondition(Condition&& condition, std::int32_t timeLimitMs, std::int32_t pollPeriodMs,
                      Sleep&& sleep = Sleep())
{
    if (pollPeriodMs < 1)
    {
        THROW_EXCEPTION(InvalidArgumentException("The poll period must be at least 1 ms"),
                        pollPeriodMs);
    }
    if (condition())
    {
        return;
    }
    for (std::int64_t elapsed = 0;; elapsed += pollPeriodMs)
    {
        if (elapsed >= timeLimitMs)
        {
            THROW_EXCEPTION(std::runtime_error("Timeout"));
        }
        sleep(pollPeriodMs);
        if (condition())
        {
            return;
        }
    }
}
