#pragma once

#include "Actors/ActorHost.h"
#include "Actors/ActorState.h"
#include "Actors/CallableActorBase.h"
#include "Actors/CancelRecord.h"
#include "Actors/QueryExecution.h"
#include "Actors/QueryMessage.h"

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
            const HandlerTable& handlers = Handlers();
            auto found = handlers.find(std::type_index(call->GetInterface()));
            if (found != handlers.end())
            {
                (this->*(found->second))(&message);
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
    // no failure escapes. A call from another actor arriving while this actor starts waits for
    // the start to finish (and fails with ActorStoppedException when it failed).
    // REQUIRES: `message` is a query whose call is a call of SpecificInterface.
    template <typename SpecificInterface>
    void CallMethod(Message* message)
    {
        auto& query = static_cast<QueryBase&>(*message);
        CancelRecord cancelRecord;
        ExecuteQueryCall<SpecificInterface>(
            query, *this,
            [this, &query, &cancelRecord] {
                ActorHost* host = this->GetHost();
                if (host != nullptr && host->GetState() == ActorState::Starting &&
                    !query.IsSentBy(this->GetSelf()))
                {
                    host->AwaitRunningState();
                }
                this->SetCurrentPriority(query.GetPriority());
                this->SetCurrentCancelRecord(&cancelRecord);
                query.SetCancelRecord(&cancelRecord);
            },
            true);
        this->SetCurrentPriority(0);
        this->SetCurrentCancelRecord(nullptr);
    }

private:
    using Handler = void (CallableActor::*)(Message*);
    using HandlerTable = std::unordered_map<std::type_index, Handler>;

    // One entry per interface of the list, in list order; an extended callable actor gets none,
    // its own table serves its interfaces. Built once, never changed.
    static const HandlerTable& Handlers()
    {
        static const HandlerTable table = [] {
            HandlerTable handlers;
            (AddHandler<Is>(handlers), ...);
            return handlers;
        }();
        return table;
    }

    template <typename Interface>
    static void AddHandler(HandlerTable& handlers)
    {
        if constexpr (!std::is_base_of_v<CallableActorBase, Interface>)
        {
            handlers.emplace(std::type_index(typeid(Interface)),
                             &CallableActor::template CallMethod<Interface>);
        }
    }
};
