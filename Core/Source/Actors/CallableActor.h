#pragma once

#include "Actors/ActorHost.h"
#include "Actors/ActorState.h"
#include "Actors/CallableActorBase.h"
#include "Actors/CallableInterfaceTable.h"
#include "Actors/CancelRecord.h"
#include "Actors/QueryExecution.h"
#include "Actors/QueryMessage.h"

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <unordered_map>

template <typename... Is>
class CallableActor;

// A callable actor that serves no interface of its own: the root that other callable actors
// extend.
template <>
class CallableActor<> : public virtual CallableActorBase
{};

// Derives from every element of the list, in order, and virtually from CallableActorBase, so
// that a callable actor extended by another still has one actor part. When the first element is
// itself a callable actor, its constructors are this class's.
template <typename First, typename... Rest>
class CallableActorConstructorInheritor : public First,
                                          public Rest...,
                                          public virtual CallableActorBase
{
public:
    using First::First;
};

// An actor that serves the interfaces of its list by method calls: a query whose call belongs to
// one of them runs that method on this actor (CallMethod) and is answered with its result or its
// failure. The first element may be a callable actor, whose interfaces this class then serves
// too, through that class's own dispatch.
//
// Calls run as tasks of the actor's fiber: a method may await other actors, and meanwhile the
// actor serves further calls, each with its own priority and cancel record.
template <typename... Is>
class CallableActor : public CallableActorConstructorInheritor<Is...>
{
    using Inheritor = CallableActorConstructorInheritor<Is...>;
    using First = std::tuple_element_t<0, std::tuple<Is...>>;
    static constexpr bool ExtendsCallableActor = std::is_base_of_v<CallableActorBase, First>;

public:
    using Inheritor::Inheritor;

    // Runs the message when it is a query for an interface of this level, else offers it to the
    // extended callable actor; false when no level serves it.
    bool TryDispatch(Message& message) override
    {
        QueryBase* query = message.AsQuery();
        MethodCallBase* call = query != nullptr ? query->GetCall() : nullptr;
        if (call != nullptr)
        {
            // One place per element of the list, in list order; an extended callable actor holds
            // an empty one, its own table serves its interfaces. Built once, never changed.
            static const CallableInterfaceTable interfaces{InterfaceOf<Is>()...};
            static constexpr Handler handlers[] = {HandlerOf<Is>()...};
            const std::size_t found = interfaces.Find(call->GetInterface());
            if (found != CallableInterfaceTable::NotFound)
            {
                (this->*(handlers[found]))(&message);
                return true;
            }
        }
        if constexpr (ExtendsCallableActor)
        {
            return First::TryDispatch(message);
        }
        else
        {
            return false;
        }
    }

protected:
    // Executes the query's call on this actor viewed as SpecificInterface and answers the query;
    // no failure escapes (CallableActorBase::ServeQuery).
    // REQUIRES: `message` is a query whose call is a call of SpecificInterface.
    template <typename SpecificInterface>
    void CallMethod(Message* message)
    {
        this->ServeQuery(*message, typeid(SpecificInterface), static_cast<SpecificInterface*>(this),
                         &InvokeQueryCallOn<SpecificInterface>);
    }

private:
    using Handler = void (CallableActor::*)(Message*);

    template <typename Interface>
    static constexpr bool IsServedHere = !std::is_base_of_v<CallableActorBase, Interface>;

    template <typename Interface>
    static const std::type_info* InterfaceOf()
    {
        if constexpr (IsServedHere<Interface>)
        {
            return &typeid(Interface);
        }
        else
        {
            return nullptr;
        }
    }

    template <typename Interface>
    static constexpr Handler HandlerOf()
    {
        if constexpr (IsServedHere<Interface>)
        {
            return &CallableActor::template CallMethod<Interface>;
        }
        else
        {
            return nullptr;
        }
    }
};
