#pragma once

#include "Actors/Message.h"
#include "Actors/ResultMessage.h"

#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

// A call of an interface method, carried by a query to the actor that serves the interface.
// Knows the interface's type identity and the call's priority.
class MethodCallBase : public Message
{
public:
    explicit MethodCallBase(const std::type_info& interface)
        : m_interface(&interface)
    {}

    const std::type_info& GetInterface() const { return *m_interface; }
    MessagePriority GetPriority() const override { return m_priority; }
    void SetPriority(MessagePriority priority) { m_priority = priority; }

private:
    const std::type_info* m_interface;
    MessagePriority m_priority = 0;
};

// A call of an interface I: runs on a target that implements I.
template <typename I>
class MethodCall : public MethodCallBase
{
public:
    MethodCall()
        : MethodCallBase(typeid(I))
    {}

    // Runs the call on the target and returns its ResultMessage.
    virtual std::unique_ptr<Message> InvokeOn(I* target) = 0;
};

// A call of I returning R: the method bound to copies of its arguments, the target left open.
template <typename I, typename R>
class MethodCallMessageBase : public MethodCall<I>
{
public:
    explicit MethodCallMessageBase(std::function<R(I*)> call)
        : m_call(std::move(call))
    {}

    // Runs the bound call on the target. Throws std::bad_function_call for an empty call, and
    // what the method throws.
    std::unique_ptr<ResultMessage<R>> Invoke(I* target)
    {
        if constexpr (std::is_void_v<R>)
        {
            m_call(target);
            return std::make_unique<ResultMessage<void>>();
        }
        else
        {
            return std::make_unique<ResultMessage<R>>(m_call(target));
        }
    }

    std::unique_ptr<Message> InvokeOn(I* target) override { return Invoke(target); }

private:
    std::function<R(I*)> m_call;
};

// The interface, result and parameter types of a pointer to an interface method (const or not).
template <typename Method>
struct MethodTraits;

template <typename I, typename R, typename... Params>
struct MethodTraits<R (I::*)(Params...)>
{
    using Interface = I;
    using Result = R;
    using Arguments = std::tuple<std::decay_t<Params>...>;
};

template <typename I, typename R, typename... Params>
struct MethodTraits<R (I::*)(Params...) const> : MethodTraits<R (I::*)(Params...)>
{};

// Binds `method` of I to copies of the arguments, converted to the method's parameter types.
// Move-only arguments (a std::unique_ptr handing a message over) are moved into the method when
// the call runs, which it does once.
template <typename I, typename R, typename Method>
class MethodCallMessage : public MethodCallMessageBase<I, R>
{
public:
    template <typename... Args>
    explicit MethodCallMessage(Method method, Args&&... args)
        : MethodCallMessageBase<I, R>(Bind(method, std::forward<Args>(args)...))
    {}

private:
    template <typename... Args>
    static std::function<R(I*)> Bind(Method method, Args&&... args)
    {
        using Arguments = typename MethodTraits<Method>::Arguments;
        if constexpr (std::is_copy_constructible_v<Arguments>)
        {
            return [method,
                    arguments = Arguments(std::forward<Args>(args)...)](I* target) mutable -> R {
                return std::apply(
                    [target, method](auto&... values) -> R { return (target->*method)(values...); },
                    arguments);
            };
        }
        else
        {
            // std::function needs a copyable callable: the arguments live behind a shared pointer.
            auto arguments = std::make_shared<Arguments>(std::forward<Args>(args)...);
            return [method, arguments](I* target) -> R {
                return std::apply(
                    [target, method](auto&... values) -> R {
                        return (target->*method)(std::move(values)...);
                    },
                    *arguments);
            };
        }
    }
};

// A call of `method` with copies of the arguments, at priority 0.
template <typename Method, typename... Args>
auto MakeMethodCall(Method method, Args&&... args)
{
    using Traits = MethodTraits<Method>;
    using I = typename Traits::Interface;
    using R = typename Traits::Result;
    return std::make_unique<MethodCallMessage<I, R, Method>>(method, std::forward<Args>(args)...);
}
