#pragma once

#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"
#include "Common/Time/TimeProvider.h"
#include "ObjectStore/Common/ErrorRetryPolicy.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/ObjectStoreScheduler/OperationStats.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

// Runs the attempts of one object-store operation until one succeeds, the failure is final or
// the operation is cancelled. Retries are bounded by a time budget counted from the first
// failure, not by a count; the wait between attempts doubles from 25 ms up to 10 s and is cut to
// what is left of the budget. The first failure is retried at once whenever the policy allows
// it and the budget is not 0.
//
// A connection reset is retried at once, uncounted, up to three times in a row; a further reset
// in the same row is a failed attempt like any other, except that the policy's verdict on its
// flag is not asked, so an endpoint that resets every connection ends the operation within the
// budget instead of looping for ever.
//
// Lives on the scheduler's actor: the loop suspends its caller's task while it waits, and other
// calls (other loops on the same object) run in between; nothing is locked.
class TimeoutRetryStrategy : public Logger
{
public:
    static constexpr int MaxImmediateResetRetries = 3;

    // Without a clock the process's steady clock is read.
    TimeoutRetryStrategy(std::uint64_t maxRetryTime,
                         std::shared_ptr<ObjectStore::ErrorRetryPolicy> errorRetryPolicy,
                         std::shared_ptr<TimeProvider> clock = nullptr);

    // Milliseconds; seen by the next decision of every operation, also of those already looping.
    void SetMaxRetryTime(std::uint64_t milliseconds) { maxRetryTime = milliseconds; }
    std::uint64_t GetMaxRetryTime() const { return maxRetryTime; }

    // The retry decision after a failed attempt; on the first failure (attempt 0) it records
    // `firstRetryTime`. The budget applies from the second failure on.
    bool ShouldRetry(const ObjectStoreException& error, std::uint64_t operationNumber,
                     std::chrono::steady_clock::time_point& firstRetryTime,
                     std::int32_t attempt) const;

    // Milliseconds to wait before the next attempt: 0 after the first failure, then 25, 50, ...
    // up to 10000, cut to the rest of the budget (0 once it is spent).
    std::int32_t GetRetryDelay(std::chrono::steady_clock::time_point firstRetryTime,
                               std::int32_t attempt) const;

    // Runs `op` (one attempt, callable any number of times) until it returns, and returns its
    // result. Rethrows the last failure when it is not retried, a cancellation at once, and any
    // exception that is not an ObjectStoreException untouched. `onRetry` runs once per failed
    // attempt that will be retried. `name` tells the log lines apart and numbers each kind's
    // runs from 1; `counter`, when given, numbers them in its place (two kinds of one name).
    // `stats` may be null. REQUIRES: called on a task of a resumable actor.
    template <typename Op, typename OnRetry>
    auto AwaitExecute(const char* name, OperationStats* stats, const Op& op, const OnRetry& onRetry,
                      const char* counter = nullptr) const -> decltype(op())
    {
        const std::uint64_t operationNumber =
            NextOperationNumber(counter != nullptr ? counter : name);
        std::chrono::steady_clock::time_point firstRetryTime{};
        std::int32_t attempt = 0;
        int resetsInRow = 0;
        for (;;)
        {
            {
                ScopedAction active;
                if (stats != nullptr)
                {
                    ++stats->activeRequests;
                    active = ScopedAction([stats] { --stats->activeRequests; });
                }
                try
                {
                    return op();
                }
                catch (const ObjectStoreConnectionResetException& error)
                {
                    if (resetsInRow < MaxImmediateResetRetries)
                    {
                        ++resetsInRow;
                        continue;
                    }
                    if (!Decide(error, operationNumber, firstRetryTime, attempt, false))
                    {
                        throw;
                    }
                    LogRaised(name, operationNumber, error);
                    onRetry();
                }
                catch (const ObjectStoreOperationCancelledException&)
                {
                    throw;
                }
                catch (const ObjectStoreException& error)
                {
                    resetsInRow = 0;
                    if (!ShouldRetry(error, operationNumber, firstRetryTime, attempt))
                    {
                        throw;
                    }
                    LogRaised(name, operationNumber, error);
                    onRetry();
                }
            }
            Wait(name, operationNumber, GetRetryDelay(firstRetryTime, attempt));
            if (stats != nullptr)
            {
                ++stats->failedRequests;
            }
            ++attempt;
        }
    }

    // Written directly by the owner: its connect sets it, its disconnect clears it. While false
    // nothing is retried (resets still get their immediate retries).
    bool enabled = true;

private:
    bool Decide(const ObjectStoreException& error, std::uint64_t operationNumber,
                std::chrono::steady_clock::time_point& firstRetryTime, std::int32_t attempt,
                bool askPolicy) const;
    std::uint64_t NextOperationNumber(const char* name) const;
    void LogRaised(const char* name, std::uint64_t operationNumber,
                   const ObjectStoreException& error) const;
    // Logs the delay and parks the calling task for it (at least once through the mailbox).
    void Wait(const char* name, std::uint64_t operationNumber, std::int32_t delay) const;

    std::shared_ptr<ObjectStore::ErrorRetryPolicy> errorRetryPolicy;
    std::uint64_t maxRetryTime;
    std::int32_t initialDelay = 25;
    std::int32_t maxDelay = 10000;
    std::shared_ptr<TimeProvider> clock;
    // Runs per operation kind, for the log lines only; touched on the owner's actor alone.
    mutable std::map<std::string, std::uint64_t, std::less<>> operationCounters;
};
