#include "MetaStore/MetaStoreCache/EvictionLimitChecker.h"

EvictionLimitChecker::EvictionLimitChecker(std::uint64_t timeLimitMs,
                                           std::function<bool()> stopPredicate)
    : timeLimitMs(timeLimitMs)
    , stopPredicate(std::move(stopPredicate))
    , startTime(std::chrono::steady_clock::now())
{}

void EvictionLimitChecker::Start()
{
    startTime = std::chrono::steady_clock::now();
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
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - startTime);
    return static_cast<std::uint64_t>(elapsed.count()) > timeLimitMs * 1000;
}
