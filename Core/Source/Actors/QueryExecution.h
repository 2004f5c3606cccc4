#pragma once

#include "Actors/MethodCallMessage.h"
#include "Actors/QueryMessage.h"
#include "Actors/TurnEndingSend.h"
#include "Common/BasicTypes/ExceptionWrapper.h"

#include <memory>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>
#include <utility>

// Runs a call on its target, seen as the interface the invoker was made for; returns the call's
// ResultMessage. InvokeQueryCallOn<I> is the one for interface I.
using QueryCallInvoker = std::unique_ptr<Message> (*)(MethodCallBase& call, void* target);

// REQUIRES: `call` is a MethodCall of I and `target` points to an I.
template <typename I>
std::unique_ptr<Message> InvokeQueryCallOn(MethodCallBase& call, void* target)
{
    return static_cast<MethodCall<I>&>(call).InvokeOn(static_cast<I*>(target));
}

// ExecuteQueryCall with the interface told by its type identity and its invoker, and the
// prologue (null: none) called with `prologueContext`. Compiled once: the guard and the
// answering it holds cost every interface and every actor class that serves one a copy of their
// own when written in the template.
void ExecuteQueryCallOn(QueryBase& query, const std::type_info& interface, void* target,
                        QueryCallInvoker invoke, void (*prologue)(void* context),
                        void* prologueContext, bool answerEndsTurn);

// Runs the query's call on the target, an implementation of interface I, and answers the query
// with the result or the failure: a wrapped exception as a copy of the whole wrapper (its type
// survives), another std::exception as it is, anything else as a wrapped std::runtime_error
// "Unknown non-standard error occurred.". Nothing escapes.
// `prologue` runs first inside the same guard, so that its failure answers the query too.
// `answerEndsTurn`: the caller's turn ends once the query is answered, with no actor code after
// it (TurnEndingSend).
// REQUIRES: the query's call is a MethodCall of I.
template <typename I, typename Prologue>
void ExecuteQueryCall(QueryBase& query, I& target, Prologue&& prologue, bool answerEndsTurn)
{
    static_assert(!std::is_base_of_v<MethodCallBase, I>, "an interface is not a kind of call");
    using PrologueType = std::remove_reference_t<Prologue>;
    ExecuteQueryCallOn(
        query, typeid(I), &target, &InvokeQueryCallOn<I>,
        [](void* context) { (*static_cast<PrologueType*>(context))(); },
        const_cast<void*>(static_cast<const volatile void*>(std::addressof(prologue))),
        answerEndsTurn);
}

template <typename I, typename Prologue>
void ExecuteQueryCall(QueryBase& query, I& target, Prologue&& prologue)
{
    ExecuteQueryCall(query, target, std::forward<Prologue>(prologue), false);
}

template <typename I>
void ExecuteQueryCall(QueryBase& query, I& target)
{
    ExecuteQueryCallOn(query, typeid(I), &target, &InvokeQueryCallOn<I>, nullptr, nullptr, false);
}
