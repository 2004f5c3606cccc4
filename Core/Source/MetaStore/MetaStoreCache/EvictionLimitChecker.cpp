/*
 * Ends an eviction pass on the caller's condition, or on an elapsed-time budget that counts only
 * once an entry has been handled.
 */
#include "MetaStore/MetaStoreCache/EvictionLimitChecker.h"

EvictionLimitChecker::EvictionLimitChecker(std::uint64_t timeLimitMs,
                                           std::function<bool()> stopPredicate, Clock clock)
    : timeLimitMs(timeLimitMs)
    , stopPredicate(std::move(stopPredicate))
    , clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
    , startTime(this->clock())
{}

void EvictionLimitChecker::Start()
{
    startTime = clock();
}

bool EvictionLimitChecker::IsLimitReached()
{
    if (stopPredicate())
    {
        return true;
    }
    if (!progressed || timeLimitMs == 0)
    {
        return false;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(clock() - startTime);
    // Comparing in microseconds keeps fractions of a millisecond: with a limit of 5, 5000 goes on
    // and 5001 stops the pass.
    return static_cast<std::uint64_t>(elapsed.count()) > timeLimitMs * 1000;
}
