/*
 * Uses a semaphore of one unit as the right to run: AwaitBegin takes it, End gives it back, and
 * Stop empties the queue, then waits for the signal from End.
 */
#include "Actors/SingleOperation.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

namespace {
constexpr const char* StoppingText = "Operation stopping.";
} // namespace

SingleOperation::SingleOperation(Actor* context)
    : m_semaphore(std::make_unique<Semaphore>(context, 1))
    , m_completion(std::make_unique<CompletionSignal>())
{}

void SingleOperation::AwaitBegin()
{
    if (m_stopping)
    {
        THROW_EXCEPTION(InvalidStateException(StoppingText));
    }
    m_semaphore->AwaitAcquire(1);
}

void SingleOperation::End()
{
    m_semaphore->Release(1);
    if (m_stopping)
    {
        m_completion->NotifyAll();
    }
}

bool SingleOperation::IsRunning() const
{
    return m_semaphore->HasWaiters() || m_semaphore->GetAvailable() == 0;
}

void SingleOperation::Stop()
{
    if (!IsRunning())
    {
        return;
    }
    // Must be set before the wait, because End signals completion only while this flag is set; it
    // also turns away new callers meanwhile.
    m_stopping = true;
    m_semaphore->RejectWaiting(InvalidStateException(StoppingText));
    m_completion->Await();
    m_stopping = false;
}
