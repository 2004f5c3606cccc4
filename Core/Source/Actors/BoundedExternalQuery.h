#pragma once

// A wait at the client's boundary (the daemon, the Python layer, the REST handlers) for an
// actor's answer that is bounded in time: an actor that never answers fails the caller with the
// time-out error and is named in the log, instead of holding the caller's thread for good.

#include "Actors/ExternalQuery.h"

#include <chrono>
#include <future>
#include <utility>

// How long a caller at the client's boundary waits for an actor's answer to a call that does no
// long work of its own (a status, a setting, a key, a directory entry).
inline constexpr std::chrono::seconds BoundaryAnswerLimit{120};

// Logs "<actor> did not answer within <limit> ms" at warning level and throws TimeoutException
// with that text.
[[noreturn]] void ThrowUnansweredQuery(const ActorRef& target, std::chrono::milliseconds limit);

// ExternalQuery::AwaitCall waiting for the answer until `deadline`; past it throws as
// ThrowUnansweredQuery with `limit`, the bound the caller drew the deadline from. The call stays
// with the actor, and its late answer is dropped, so only a call that may run again (a query, an
// idempotent change) is sent this way. REQUIRES: not called on a thread that runs actors.
template <typename Method, typename... Args, typename R = typename MethodTraits<Method>::Result>
R AwaitAnswerBy(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds limit,
                MessagePriority priority, const ActorRef& target, Method method, Args&&... args)
{
    OnBlockingWait();
    std::future<R> answer =
        ExternalQuery<>::SendCall(priority, target, method, std::forward<Args>(args)...);
    SpinForAnswer(answer);
    if (answer.wait_until(deadline) != std::future_status::ready)
    {
        ThrowUnansweredQuery(target, limit);
    }
    return answer.get();
}

// AwaitAnswerBy waiting at most `limit` from now.
template <typename Method, typename... Args, typename R = typename MethodTraits<Method>::Result>
R AwaitAnswerWithin(std::chrono::milliseconds limit, MessagePriority priority,
                    const ActorRef& target, Method method, Args&&... args)
{
    return AwaitAnswerBy(std::chrono::steady_clock::now() + limit, limit, priority, target, method,
                         std::forward<Args>(args)...);
}
