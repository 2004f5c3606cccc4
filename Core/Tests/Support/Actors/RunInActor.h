#pragma once

#include "Actors/Actor.h"
#include "Actors/ActorHost.h"
#include "Actors/ActorRef.h"
#include "Actors/Message.h"
#include "Support/Actors/FulfilPromise.h"
#include "Support/Actors/TestActorSystem.h"

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <type_traits>

// A message that runs a function on the host's thread, whatever the actor's state, bypassing
// the actor's own message handling. Tests use it to look at or act on an actor from inside.
class HostTaskMessage : public Message
{
public:
    explicit HostTaskMessage(std::function<void(ActorHostBase&)> task, MessagePriority priority = 0)
        : m_task(std::move(task))
        , m_priority(priority)
    {}
    void Dispatch(ActorHostBase* host, std::unique_ptr<Message>) override { m_task(*host); }
    MessagePriority GetPriority() const override { return m_priority; }

private:
    std::function<void(ActorHostBase&)> m_task;
    MessagePriority m_priority;
};

namespace ActorsTest {
template <typename ActorType>
ActorType& ActorOf(ActorHostBase& host)
{
    return dynamic_cast<ActorType&>(static_cast<ActorHost&>(host).GetActor());
}

// Sends the actor's host a task that runs `function(actor)`; the future holds its result or
// exception once it has run.
template <typename ActorType, typename Function>
auto SendActorTask(const ActorRef& actor, Function function)
    -> std::future<std::invoke_result_t<Function, ActorType&>>
{
    using Result = std::invoke_result_t<Function, ActorType&>;
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> future = promise->get_future();
    actor->Tell(std::make_unique<HostTaskMessage>([promise, function](ActorHostBase& host) mutable {
                    auto onActor = [&] { return function(ActorOf<ActorType>(host)); };
                    FulfilPromise(*promise, onActor);
                }),
                nullptr);
    return future;
}

// Runs `function(actor)` on the actor's host of a TestActorSystem from the test thread, running
// the actors until idle, and returns its result. Throws std::runtime_error when the function
// did not run (the actor's host is gone), and what the function throws.
template <typename ActorType, typename Function>
auto RunInActor(TestActorSystem& system, const ActorRef& actor, Function function)
    -> std::invoke_result_t<Function, ActorType&>
{
    auto future = SendActorTask<ActorType>(actor, std::move(function));
    system.RunUntilIdle();
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    {
        throw std::runtime_error("RunInActor: the function did not run");
    }
    return future.get();
}

// The same for an actor system with threads: blocks until the function has run on the actor's
// thread, at most `timeout`.
template <typename ActorType, typename Function>
auto RunInActor(const ActorRef& actor, Function function,
                std::chrono::milliseconds timeout = std::chrono::seconds(30))
    -> std::invoke_result_t<Function, ActorType&>
{
    auto future = SendActorTask<ActorType>(actor, std::move(function));
    if (future.wait_for(timeout) != std::future_status::ready)
    {
        throw std::runtime_error("RunInActor: the function did not run in time");
    }
    return future.get();
}
} // namespace ActorsTest
