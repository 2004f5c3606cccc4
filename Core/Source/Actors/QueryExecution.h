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
    std::exception_ptr failure;
    try
    {
        prologue();
        MethodCallBase* call = query.GetCall();
        if (call == nullptr || call->GetInterface() != typeid(I))
        {
            THROW_EXCEPTION(std::invalid_argument("The query carries no call of this interface"));
        }
        // Only MethodCall<I> names I as its interface, which makes the cast safe.
        std::unique_ptr<Message> result = static_cast<MethodCall<I>*>(call)->InvokeOn(&target);
        const TurnEndingSend answer(answerEndsTurn);
        query.SetResult(std::move(result));
        return;
    }
    catch (const ExceptionWrapperBase& error)
    {
        failure = error.CopyAsExceptionPtr();
    }
    catch (const std::exception&)
    {
        failure = CaptureCurrentException();
    }
    catch (...)
    {
        try
        {
            THROW_EXCEPTION(std::runtime_error("Unknown non-standard error occurred."));
        }
        catch (...)
        {
            failure = std::current_exception();
        }
    }
    const TurnEndingSend answer(answerEndsTurn);
    query.SetException(failure);
}

template <typename I, typename Prologue>
void ExecuteQueryCall(QueryBase& query, I& target, Prologue&& prologue)
{
    ExecuteQueryCall(query, target, std::forward<Prologue>(prologue), false);
}

template <typename I>
void ExecuteQueryCall(QueryBase& query, I& target)
{
    ExecuteQueryCall(query, target, [] {});
}
