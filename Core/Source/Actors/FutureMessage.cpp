/*
 * Stores a call's outcome, then publishes it through the ready flag; RetrieveResult consumes it.
 */
#include "Actors/FutureMessage.h"

void FutureMessage::SetResult(std::unique_ptr<Message> result)
{
    m_result = std::move(result);
    // Stored last: this release pairs with IsReady's acquire, so a reader seeing true also sees
    // m_result.
    m_ready.store(true, std::memory_order_release);
}

void FutureMessage::SetException(std::exception_ptr error)
{
    m_exception = std::move(error);
    m_ready.store(true, std::memory_order_release);
}

std::unique_ptr<Message> FutureMessage::RetrieveResult()
{
    m_retrieved = true;
    if (m_exception)
    {
        std::rethrow_exception(m_exception);
    }
    return std::move(m_result);
}
