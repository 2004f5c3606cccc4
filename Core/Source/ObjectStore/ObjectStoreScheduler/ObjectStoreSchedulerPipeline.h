#pragma once

// The operation pipeline of the scheduler: the templates that every scheduled operation runs
// through. Included at the end of ObjectStoreScheduler.h; not meant to be included elsewhere.

#include "Actors/ActorStoppedException.h"
#include "Actors/CancelRecord.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreScheduler.h"

#include <memory>
#include <utility>

// The completion notice of an operation whose outcome nobody needs.
struct EmptyFunctor
{
    template <typename... Args>
    void operator()(Args&&...) const
    {}
};

template <typename Op, typename OnDone>
auto ObjectStoreScheduler::AwaitExecute(const char* name, ObjectStoreRetryStrategy strategy,
                                        const Op& op, OperationStats* stats, const OnDone& onDone,
                                        const char* counter) -> decltype(op())
{
    AwaitFirstProxy();
    OperationRun run;
    run.generation = configGeneration;
    run.retrying = strategy != ObjectStoreRetryStrategy::None;
    run.stats = stats;
    run.onDone = &onDone;
    run.notify = [](const void* target, OperationOutcome outcome) {
        (*static_cast<const OnDone*>(target))(outcome);
    };
    BeginOperation(run);
    // Runs while the result or the error leaves, so that the caller sees the counters, the
    // connection report and the window already moved.
    ScopedAction completion([this, &run] { CompleteOperation(run); });
    try
    {
        if (!run.retrying)
        {
            return op();
        }
        return retryStrategy.AwaitExecute(
            name, stats, op, [&onDone] { onDone(OperationOutcome::Failed); }, counter);
    }
    catch (...)
    {
        ClassifyFailure(run);
        throw;
    }
}

template <typename Method, typename... Args>
auto ObjectStoreScheduler::AwaitThrottled(const std::shared_ptr<Throttler>& throttler,
                                          bool& earlierAttempt, std::uint64_t cost, Method method,
                                          const Args&... args) ->
    typename MethodTraits<Method>::Result
{
    // Queued retries are served ahead of queued first attempts.
    const MessagePriority priority = earlierAttempt ? RetryPriority : 0;
    earlierAttempt = true;
    const auto future = throttler->Async(Throttler::ExecParams{priority, cost, 0}, {}, objectStore,
                                         method, args...);
    const ScopedAction hook = InstallCancelHook(throttler, future);
    return Await(future);
}

template <typename Method, typename... Args>
auto ObjectStoreScheduler::AwaitDirect(Method method, const Args&... args) ->
    typename MethodTraits<Method>::Result
{
    return AwaitCall(GetCurrentPriority(), objectStore, method, args...);
}

template <typename Op, typename OnDone>
auto ObjectStoreScheduler::AwaitScheduled(const char* name, const std::string& logArgument,
                                          ObjectStoreRetryStrategy strategy, const Op& op,
                                          OperationStats* stats, const OnDone& onDone,
                                          const char* counter) -> decltype(op())
{
    try
    {
        return AwaitExecute(name, strategy, op, stats, onDone, counter);
    }
    catch (...)
    {
        LogOperationFailure(name, logArgument);
        throw;
    }
}
