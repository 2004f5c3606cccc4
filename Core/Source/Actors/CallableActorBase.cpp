#include "Actors/CallableActorBase.h"

#include "Actors/QueryMessage.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

void CallableActorBase::OnReceive(std::unique_ptr<Message> message)
{
    if (!TryDispatch(*message))
    {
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
    try
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    catch (const ExceptionWrapperBase& error)
    {
        query->SetException(error.CopyAsExceptionPtr());
    }
}
