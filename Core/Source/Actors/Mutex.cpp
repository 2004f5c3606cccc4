#include "Actors/Mutex.h"

#include "Actors/Actor.h"
#include "Actors/ActorStoppedException.h"
#include "Actors/MutexNotLockedException.h"
#include "Actors/ResumableActor.h"
#include "Actors/WaiterWakeup.h"
#include "Common/BasicTypes/ExceptionWrapper.h"

Mutex::Mutex()
    : m_context(CurrentActor())
{}

Mutex::Mutex(Actor* context)
    : m_context(context)
{}

void Mutex::Lock()
{
    if (!m_locked)
    {
        m_locked = true;
        return;
    }
    std::unique_ptr<Promise<void>> promise = MakeWaiterPromise(m_context->GetSelf());
    FutureRef<void> future = promise->GetTypedFuture();
    m_waiters.push_back(std::move(promise));
    std::exception_ptr stopped;
    try
    {
        m_context->Await(future);
    }
    catch (const ActorStoppedException&)
    {
        stopped = std::current_exception();
    }
    if (stopped)
    {
        // The mutex was handed to this waiter, whose actor has stopped: pass it on.
        Unlock();
        std::rethrow_exception(stopped);
    }
}

void Mutex::Unlock()
{
    if (!m_locked)
    {
        THROW_EXCEPTION(MutexNotLockedException(), "void Mutex::Unlock()");
    }
    if (m_waiters.empty())
    {
        m_locked = false;
        return;
    }
    std::unique_ptr<Promise<void>> next = std::move(m_waiters.front());
    m_waiters.pop_front();
    WakeWaiter(m_context->GetSelf(), std::move(next));
}
