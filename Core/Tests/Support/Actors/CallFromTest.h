#pragma once

#include "Actors/ActorRef.h"
#include "Actors/MethodCallMessage.h"
#include "Actors/QueryMessage.h"
#include "Support/Actors/TestActorSystem.h"

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace ActorsTest {
// A query sent from the test thread: the outcome lands in a standard promise. Destroyed
// unanswered, it breaks the promise.
template <typename R>
class TestQuery : public QueryBase
{
public:
    explicit TestQuery(std::unique_ptr<MethodCallBase> call)
        : m_call(std::move(call))
    {}

    MessagePriority GetPriority() const override { return m_call ? m_call->GetPriority() : 0; }
    MethodCallBase* GetCall() override { return m_call.get(); }
    std::unique_ptr<MethodCallBase> TakeCall() override { return std::move(m_call); }
    void SetResult(std::unique_ptr<Message> result) override
    {
        if constexpr (std::is_void_v<R>)
        {
            m_promise.set_value();
        }
        else
        {
            m_promise.set_value(static_cast<ResultMessage<R>&>(*result).TakeValue());
        }
    }
    void SetException(std::exception_ptr error) override { m_promise.set_exception(error); }
    bool IsSentBy(const ActorRefWeak&) const override { return false; }
    void SetCancelRecord(CancelRecord*) override {}

    std::future<R> GetFuture() { return m_promise.get_future(); }

private:
    std::unique_ptr<MethodCallBase> m_call;
    std::promise<R> m_promise;
};

// Sends a call of `method` with copies of the arguments to the target from outside the actors;
// the future holds the value or the callee's exception.
template <typename Method, typename... Args, typename R = typename MethodTraits<Method>::Result>
std::future<R> SendCall(MessagePriority priority, const ActorRef& target, Method method,
                        Args&&... args)
{
    auto call = MakeMethodCall(method, std::forward<Args>(args)...);
    call->SetPriority(priority);
    auto query = std::make_unique<TestQuery<R>>(std::move(call));
    std::future<R> future = query->GetFuture();
    target->Tell(std::move(query), nullptr);
    return future;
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
