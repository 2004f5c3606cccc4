/*
 * Offers each received message to TryDispatch, which derived classes override, and fails the
 * queries that nobody took. A matched query returns here through ServeQuery, which ties the call's
 * priority and cancel record to the actor while it executes.
 */
#include "Actors/CallableActorBase.h"

#include "Actors/ActorHost.h"
#include "Actors/ActorState.h"
#include "Actors/CancelRecord.h"
#include "Actors/QueryMessage.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

void CallableActorBase::OnReceive(std::unique_ptr<Message> message)
{
    if (!TryDispatch(*message))
    {
        // TryDispatch only borrowed the message, so after false it is still owned here and can be
        // moved on.
        UnknownMessageHandler(std::move(message));
    }
}

bool CallableActorBase::TryDispatch(Message&)
{
    return false;
}

void CallableActorBase::UnknownMessageHandler(std::unique_ptr<Message> message)
{
    QueryBase* query = message->AsQuery();
    if (query == nullptr)
    {
        return;
    }
    // Thrown and caught at once, because the catch yields the wrapped form that CopyAsExceptionPtr
    // turns into the query's answer.
    try
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    catch (const ExceptionWrapperBase& error)
    {
        query->SetException(error.CopyAsExceptionPtr());
    }
}

namespace {
struct ServedCall
{
    CallableActorBase* actor;
    QueryBase* query;
    CancelRecord* cancelRecord;
};
} // namespace

void CallableActorBase::ServeQuery(Message& message, const std::type_info& interface, void* target,
                                   QueryCallInvoker invoke)
{
    auto& query = static_cast<QueryBase&>(message);
    CancelRecord cancelRecord;
    ServedCall served{this, &query, &cancelRecord};
    ExecuteQueryCallOn(
        query, interface, target, invoke,
        [](void* context) {
            const ServedCall& call = *static_cast<ServedCall*>(context);
            ActorHost* host = call.actor->GetHost();
            // A call the actor sent to itself skips the wait: the start may be awaiting that very
            // call, and neither would then finish.
            if (host != nullptr && host->GetState() == ActorState::Starting &&
                !call.query->IsSentBy(call.actor->GetSelf()))
            {
                host->AwaitRunningState();
            }
            call.actor->SetCurrentPriority(call.query->GetPriority());
            call.actor->SetCurrentCancelRecord(call.cancelRecord);
            call.query->SetCancelRecord(call.cancelRecord);
        },
        &served, true);
    // The record ends with this function, so the actor must not keep a pointer to it.
    SetCurrentPriority(0);
    SetCurrentCancelRecord(nullptr);
}
