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

    // Throws std::bad_function_call for an empty function.
    std::unique_ptr<Message> Invoke() override
    {
        if constexpr (std::is_void_v<R>)
        {
            m_function();
            return std::make_unique<ResultMessage<void>>();
        }
        else
        {
            return std::make_unique<ResultMessage<R>>(m_function());
        }
    }

private:
    std::function<R()> m_function;
};

// A function of type Function returning R, held as it is: what CallAsync sends. One small object
// per kind of function instead of a std::function around it, whose handler, manager and
// constraint checks every call site paid for; the result message is owned by its base pointer
// from its allocation on, for the same reason.
template <typename R, typename Function>
class AsyncFunctionCall final : public AsyncFunctionMessageBase
{
public:
    explicit AsyncFunctionCall(Function function)
        : m_function(std::move(function))
    {}

    // Throws what the function throws (std::bad_function_call for an empty std::function).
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
    Function m_function;
};
