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
    return ExternalQuery<R>::Send(priority, target,
                                  MakeMethodCall(method, std::forward<Args>(args)...));
}

// The half of Call that depends only on the result type.
template <typename R>
R RunUntilAnswered(TestActorSystem& system, std::future<R> future)
{
    system.RunUntilIdle();
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    {
        throw std::runtime_error("Call: no answer once the actors were idle");
    }
    return future.get();
}

// Calls the method on an actor of a TestActorSystem from the test thread, running the actors
// until idle, and returns the value or rethrows the callee's exception. Throws
// std::runtime_error when the call is still unanswered once the actors are idle.
template <typename Method, typename... Args, typename R = typename MethodTraits<Method>::Result>
R Call(TestActorSystem& system, const ActorRef& target, Method method, Args&&... args)
{
    return RunUntilAnswered(system, SendCall(0, target, method, std::forward<Args>(args)...));
}

// Runs the actors of a TestActorSystem, moving its virtual clock on by 1 ms whenever they are
// idle, until the future (answered by an actor, or by another thread such as a network peer's)
// is ready; returns its value or rethrows. Throws std::runtime_error after `timeout` of real
// time.
template <typename R>
R Pump(TestActorSystem& system, std::future<R>& future, std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (system.RunUntilIdle(),
           future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            throw std::runtime_error("Pump: no answer in time");
        }
        system.AdvanceTime(1);
    }
    return future.get();
}
} // namespace ActorsTest
