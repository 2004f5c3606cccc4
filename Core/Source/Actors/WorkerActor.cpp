#include "Actors/WorkerActor.h"

#include "Actors/AsyncFunctionMessage.h"
#include "Actors/QueryMessage.h"
#include "Actors/TurnEndingSend.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <stdexcept>
#include <utility>

void WorkerActor::OnReceive(std::unique_ptr<Message> message)
{
    QueryBase* query = message->AsQuery();
    if (query == nullptr)
    {
        return;
    }
    std::exception_ptr failure;
    try
    {
        std::unique_ptr<MethodCallBase> call = query->TakeCall();
        auto* function = dynamic_cast<AsyncFunctionMessageBase*>(call.get());
        if (function == nullptr)
        {
            THROW_EXCEPTION(InvalidArgumentException("The query carries no function to run"));
        }
        std::unique_ptr<Message> result = function->Invoke();
        const TurnEndingSend answersLast;
        query->SetResult(std::move(result));
        return;
    }
    catch (const std::exception&)
    {
        failure = CaptureCurrentException();
    }
    catch (...)
    {
        failure = std::make_exception_ptr(ExceptionWrapper<std::runtime_error>(
            std::runtime_error("Unknown non-standard error occurred."),
            "virtual void WorkerActor::OnReceive(unique_ptr<Message>)", __FILE__, __LINE__));
    }
    const TurnEndingSend answersLast;
    query->SetException(failure);
}
