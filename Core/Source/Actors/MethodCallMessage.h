#pragma once

#include "Actors/Message.h"
#include "Actors/ResultMessage.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

// A call of an interface method, carried by a query to the actor that serves the interface.
// Knows the interface's type identity and the call's priority.
class MethodCallBase : public Message
{
public:
    const std::type_info& GetInterface() const { return *m_interface; }
    MessagePriority GetPriority() const override { return m_priority; }
    void SetPriority(MessagePriority priority) { m_priority = priority; }

protected:
    // Only MethodCall<I> names an interface I here; other kinds of call name themselves.
    explicit MethodCallBase(const std::type_info& interface)
        : m_interface(&interface)
    {}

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

// A call of I returning R, bound to its arguments, the target left open.
template <typename I, typename R>
class BoundMethodCall : public MethodCall<I>
{
public:
    // Runs the bound call on the target. Throws what the call throws.
    std::unique_ptr<ResultMessage<R>> Invoke(I* target)
    {
        if constexpr (std::is_void_v<R>)
        {
            Call(target);
            return std::make_unique<ResultMessage<void>>();
        }
        else
        {
            return std::make_unique<ResultMessage<R>>(Call(target));
        }
    }

    // Builds the ResultMessage without naming its own pointer type: a unique_ptr of each result
    // message type, and its conversion to the base, cost every interface and result type a nest
    // of constraint checks; the message is owned by the base pointer from its allocation on.
    std::unique_ptr<Message> InvokeOn(I* target) override
    {
        if constexpr (std::is_void_v<R>)
        {
            Call(target);
            return std::unique_ptr<Message>(new ResultMessage<void>());
        }
        else
        {
            return std::unique_ptr<Message>(new ResultMessage<R>(Call(target)));
        }
    }

protected:
    virtual R Call(I* target) = 0;
};

// A call of I returning R made of any callable: for calls that are not one method of I.
template <typename I, typename R>
class MethodCallMessageBase : public BoundMethodCall<I, R>
{
public:
    explicit MethodCallMessageBase(std::function<R(I*)> call)
        : m_call(std::move(call))
    {}

protected:
    // Throws std::bad_function_call for an empty call.
    R Call(I* target) override { return m_call(target); }

private:
    std::function<R(I*)> m_call;
};

// The interface, result and parameter types of a pointer to an interface method (const or not).
template <typename Method>
struct MethodTraits;

namespace MethodCallArguments {
// One argument's copy. The index keeps two arguments of the same type apart.
template <std::size_t Index, typename T>
struct Slot
{
    template <typename U>
    explicit Slot(U&& argument)
        : value(std::forward<U>(argument))
    {}

    T value;
};

template <typename Indices, typename... Ts>
struct Pack;

// The copies of a call's arguments, each made by direct initialisation from what the caller
// passed, first to last. Plain slots rather than a std::tuple: a tuple's
// constructors and std::apply cost every call site a deep nest of constraint checks, and there
// are thousands of call sites.
template <std::size_t... Indices, typename... Ts>
struct Pack<std::index_sequence<Indices...>, Ts...> : Slot<Indices, Ts>...
{
    template <typename... Us>
    explicit Pack(Us&&... arguments)
        : Slot<Indices, Ts>(std::forward<Us>(arguments))...
    {}

    // Calls the method with the copies: as lvalues when every one can be copied, else all moved
    // (a call runs once, so a move-only argument is handed over then).
    template <typename R, typename I, typename Method>
    R Apply(I* target, Method method)
    {
        if constexpr ((std::is_copy_constructible_v<Ts> && ...))
        {
            return (target->*method)(static_cast<Slot<Indices, Ts>&>(*this).value...);
        }
        else
        {
            return (target->*method)(std::move(static_cast<Slot<Indices, Ts>&>(*this).value)...);
        }
    }
};
} // namespace MethodCallArguments

template <typename I, typename R, typename... Params>
struct MethodTraits<R (I::*)(Params...)>
{
    using Interface = I;
    using Result = R;
    using Arguments =
        MethodCallArguments::Pack<std::index_sequence_for<Params...>, std::decay_t<Params>...>;
};

template <typename I, typename R, typename... Params>
struct MethodTraits<R (I::*)(Params...) const> : MethodTraits<R (I::*)(Params...)>
{};

// Binds `method` of I to copies of the arguments, converted to the method's parameter types. The
// copies live in the message itself, so a call costs no allocation beyond the message and what
// the copies themselves allocate. Move-only arguments (a std::unique_ptr handing a message over)
// are moved into the method when the call runs, which it does once.
template <typename I, typename R, typename Method>
class MethodCallMessage : public BoundMethodCall<I, R>
{
public:
    template <typename... Args>
    explicit MethodCallMessage(Method method, Args&&... args)
        : m_method(method)
        , m_arguments(std::forward<Args>(args)...)
    {}

protected:
    R Call(I* target) override { return m_arguments.template Apply<R>(target, m_method); }

private:
    using Arguments = typename MethodTraits<Method>::Arguments;

    Method m_method;
    Arguments m_arguments;
};

// A call of `method` with copies of the arguments, at priority 0; what it is beyond a call
// (a BoundMethodCall of the method's interface and result) is found by dynamic_cast.
template <typename Method, typename... Args>
std::unique_ptr<MethodCallBase> MakeMethodCall(Method method, Args&&... args)
{
    using Traits = MethodTraits<Method>;
    using I = typename Traits::Interface;
    using R = typename Traits::Result;
    // Owned by the base pointer that every taker of a call holds from the start: a unique_ptr of
    // the message's own type, or of its BoundMethodCall, and the conversion to the base cost
    // each method (each interface and result) a nest of unique_ptr's constraint checks.
    return std::unique_ptr<MethodCallBase>(
        new MethodCallMessage<I, R, Method>(method, std::forward<Args>(args)...));
}
