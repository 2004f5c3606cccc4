/*
 * Decides whether a failed attempt is repeated and how long to wait first. AwaitExecute asks
 * Decide, directly or through ShouldRetry, then passes the same `firstRetryTime` and `attempt` to
 * GetRetryDelay and the result to Wait, and raises `attempt` only afterwards. Decide has to come
 * first, because it sets the start time from which the delay is cut to the budget.
 */
#include "ObjectStore/ObjectStoreScheduler/TimeoutRetryStrategy.h"

#include "Actors/ResumableActor.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreErrorText.h"

#include <string>
#include <utility>

TimeoutRetryStrategy::TimeoutRetryStrategy(
    std::uint64_t maxRetryTime, std::shared_ptr<ObjectStore::ErrorRetryPolicy> errorRetryPolicy,
    std::shared_ptr<TimeProvider> clock)
    : Logger("TimeoutRetryStrategy")
    , errorRetryPolicy(std::move(errorRetryPolicy))
    , maxRetryTime(maxRetryTime)
    , clock(clock ? std::move(clock) : std::make_shared<SteadyTimeProvider>())
{}

bool TimeoutRetryStrategy::ShouldRetry(const ObjectStoreException& error,
                                       std::uint64_t operationNumber,
                                       std::chrono::steady_clock::time_point& firstRetryTime,
                                       std::int32_t attempt) const
{
    return Decide(error, operationNumber, firstRetryTime, attempt, true);
}

// `askPolicy` is false only for a connection reset that has used up its immediate retries; the
// switch and the time budget still bind it.
bool TimeoutRetryStrategy::Decide(const ObjectStoreException& error, std::uint64_t operationNumber,
                                  std::chrono::steady_clock::time_point& firstRetryTime,
                                  std::int32_t attempt, bool askPolicy) const
{
    if (!enabled)
    {
        return false;
    }
    if (askPolicy && !errorRetryPolicy->ShouldRetry(error))
    {
        return false;
    }
    if (maxRetryTime == 0)
    {
        return false;
    }
    const auto now = clock->Now();
    const bool debug = IsEnabled(LogLevel::Debug);
    // With a budget of 1000 ms, a first failure at time 0 sets the start; a later one at 999 ms is
    // still retried, one at 1000 ms is final.
    if (attempt == 0)
    {
        firstRetryTime = now;
        if (debug)
        {
            Log(LogLevel::Debug, "Op ", operationNumber, ": First retry");
        }
    }
    else if (now - firstRetryTime >= std::chrono::milliseconds(maxRetryTime))
    {
        if (debug)
        {
            Log(LogLevel::Debug, "Op ", operationNumber, ": Timeout | attemptedRetries=", attempt);
        }
        return false;
    }
    if (debug)
    {
        Log(LogLevel::Debug, "Op ", operationNumber, ": attemptedRetries=", attempt,
            ". Retrying...");
    }
    return true;
}

std::int32_t
TimeoutRetryStrategy::GetRetryDelay(std::chrono::steady_clock::time_point firstRetryTime,
                                    std::int32_t attempt) const
{
    if (attempt <= 0)
    {
        return 0;
    }
    // Doubles up to the cap; stops there, so no attempt count can overflow it.
    std::int64_t nominal = initialDelay;
    // Attempt 1 gives 25 and attempt 3 gives 100. Attempt 10 doubles 6400 to 12800, past the cap,
    // hence the clamp after the loop.
    for (std::int32_t step = 1; step < attempt && nominal < maxDelay; ++step)
    {
        nominal *= 2;
    }
    if (nominal > maxDelay)
    {
        nominal = maxDelay;
    }
    const auto elapsedCount =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock->Now() - firstRetryTime)
            .count();
    const std::uint64_t elapsed = elapsedCount > 0 ? static_cast<std::uint64_t>(elapsedCount) : 0;
    if (elapsed + static_cast<std::uint64_t>(nominal) <= maxRetryTime)
    {
        return static_cast<std::int32_t>(nominal);
    }
    // The clock has moved on since Decide, and the budget may have been lowered, so the unsigned
    // subtraction below could wrap without this check. With 900 of 1000 ms gone, a nominal 200
    // becomes 100.
    if (elapsed > maxRetryTime)
    {
        return 0;
    }
    return static_cast<std::int32_t>(maxRetryTime - elapsed);
}

std::uint64_t TimeoutRetryStrategy::NextOperationNumber(const char* name) const
{
    auto counter = operationCounters.find(std::string_view(name));
    if (counter == operationCounters.end())
    {
        // Starts at 0 because the return line increments first, so the first run is number 1.
        counter = operationCounters.emplace(name, 0).first;
    }
    return ++counter->second;
}

void TimeoutRetryStrategy::LogRaised(const char* name, std::uint64_t operationNumber,
                                     const ObjectStoreException& error) const
{
    // Returns before the error text is built, which would otherwise happen even with debug logging
    // off.
    if (!IsEnabled(LogLevel::Debug))
    {
        return;
    }
    Log(LogLevel::Debug, name, " opID ", operationNumber, " raised: ", ObjectStoreErrorText(error));
}

void TimeoutRetryStrategy::Wait(const char* name, std::uint64_t operationNumber,
                                std::int32_t delay) const
{
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, name, " opID ", operationNumber, " retrying after ", delay, "ms...");
    }
    // Also reached with a delay of 0. The attempt's scope has closed by then, so `activeRequests`
    // does not count the wait.
    CurrentActor()->Sleep(delay);
}
