#include "Actors/QueryExecution.h"

void ExecuteQueryCallOn(QueryBase& query, const std::type_info& interface, void* target,
                        QueryCallInvoker invoke, void (*prologue)(void* context),
                        void* prologueContext, bool answerEndsTurn)
{
    std::exception_ptr failure;
    try
    {
        if (prologue != nullptr)
        {
            prologue(prologueContext);
        }
        MethodCallBase* call = query.GetCall();
        if (call == nullptr || call->GetInterface() != interface)
        {
            THROW_EXCEPTION(std::invalid_argument("The query carries no call of this interface"));
        }
        // Only MethodCall<I> names I as its interface, and the invoker was made for the
        // interface compared above, which makes its cast safe.
        std::unique_ptr<Message> result = invoke(*call, target);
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
