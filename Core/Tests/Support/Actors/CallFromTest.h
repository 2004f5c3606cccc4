#pragma once

#include "Actors/ActorRef.h"
#include "Actors/ExternalQuery.h"
#include "Actors/MethodCallMessage.h"
#include "Support/Actors/TestActorSystem.h"

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <utility>

namespace ActorsTest {
// Sends a call of `method` with copies of the arguments to the target from the test thread; the
// future holds the value or the callee's exception.
template <typename Method, typename... Args, typename R = typename MethodTraits<Method>::Result>
std::future<R> SendCall(MessagePriority priority, const ActorRef& target, Method method,
                        Args&&... args)
{
    return ExternalQuery<>::SendCall(priority, target, method, std::forward<Args>(args)...);
}

// Calls the method on an actor of a TestActorSystem from the test thread, running the actors
// until idle, and returns the value or rethrows the callee's exception. Throws
// std::runtime_error when the call is still unanswered once the actors are idle.
template <typename Method, typename... Args, typename R = typename MethodTraits<Method>::Result>
R Call(TestActorSystem& system, const ActorRef& target, Method method, Args&&... args)
{
    std::future<R> future = SendCall(0, target, method, std::forward<Args>(args)...);
    system.RunUntilIdle();
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    {
        throw std::runtime_error("Call: no answer once the actors were idle");
    }
    return future.get();
}
} // namespace ActorsTest
