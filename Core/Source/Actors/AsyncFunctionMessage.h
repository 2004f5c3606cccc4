#pragma once

#include "Actors/MethodCallMessage.h"
#include "Actors/ResultMessage.h"

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

// A call that carries its own function and needs no target object: what a query takes to the
// worker pool. It travels in the query's call slot, so it is a call of its own pseudo-interface;
// its priority is 0 unless the sender sets another.
class AsyncFunctionMessageBase : public MethodCallBase
{
public:
    AsyncFunctionMessageBase()
        : MethodCallBase(typeid(AsyncFunctionMessageBase))
    {}

    // Runs the function and returns its ResultMessage. Throws what the function throws.
    virtual std::unique_ptr<Message> Invoke() = 0;
};

// A function returning R, run by whoever receives it.
template <typename R>
class AsyncFunctionMessage : public AsyncFunctionMessageBase
{
public:
    explicit AsyncFunctionMessage(std::function<R()> function)
        : m_function(std::move(function))
    {}

    // Throws std::bad_function_call for an empty function. The result message is owned by its
    // base pointer from its allocation on: a unique_ptr of its own type, and its conversion to
    // the base, cost every result type a nest of constraint checks.
    std::unique_ptr<Message> Invoke() override
    {
        if constexpr (std::is_void_v<R>)
        {
            m_function();
            return std::unique_ptr<Message>(new ResultMessage<void>());
        }
        else
        {
            return std::unique_ptr<Message>(new ResultMessage<R>(m_function()));
        }
    }

private:
    std::function<R()> m_function;
};
