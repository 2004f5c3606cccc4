/*
 * Counts admitted operations; Close parks its task on a promise that the last Release after it
 * moves out and sends.
 */
#include "Actors/RemoveLock.h"

#include "Actors/Actor.h"
#include "Actors/ResumableActor.h"
#include "Actors/WaiterWakeup.h"

RemoveLock::RemoveLock()
    : RemoveLock(CurrentActor())
{}

RemoveLock::RemoveLock(Actor* context)
    : m_context(context)
{}

RemoveLock RemoveLock::ForContext(Actor* context)
{
    return RemoveLock(context);
}

bool RemoveLock::Acquire()
{
    if (m_closed)
    {
        return false;
    }
    ++m_count;
    return true;
}

void RemoveLock::Release()
{
    // Tests the old count: closed with 2 running, only the second release wakes the waiter.
    if (m_count-- == 1 && m_closed && m_closingWaiter)
    {
        WakeWaiter(m_context->GetSelf(), std::move(m_closingWaiter));
    }
}

void RemoveLock::Close()
{
    if (m_closed)
    {
        return;
    }
    // Set before waiting, as other tasks may call Acquire meanwhile.
    m_closed = true;
    if (m_count == 0)
    {
        return;
    }
    m_closingWaiter = MakeWaiterPromise(m_context->GetSelf());
    FutureRef<void> future = m_closingWaiter->GetTypedFuture();
    m_context->Await(future);
}
