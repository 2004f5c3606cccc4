/*
 * Queues one promise per waiting call and fulfils them from the front, each through its actor's
 * weak reference.
 */
#include "Actors/CompletionSignal.h"

#include "Actors/ResumableActor.h"
#include "Actors/WaiterWakeup.h"

void CompletionSignal::Await()
{
    ResumableActor* actor = CurrentActor();
    std::unique_ptr<Promise<void>> promise = MakeWaiterPromise(actor->GetSelf());
    // Taken before the promise moves into the list, where a notifier may remove and fulfil it
    // before the await below begins.
    FutureRef<void> future = promise->GetTypedFuture();
    {
        std::lock_guard guard(m_lock);
        m_waiters.emplace_back(actor->GetSelf(), std::move(promise));
    }
    actor->Await(future);
}

void CompletionSignal::NotifyOne()
{
    std::pair<ActorRefWeak, std::unique_ptr<Promise<void>>> waiter;
    {
        std::lock_guard guard(m_lock);
        if (m_waiters.empty())
        {
            return;
        }
        waiter = std::move(m_waiters.front());
        m_waiters.pop_front();
    }
    WakeWaiter(waiter.first, std::move(waiter.second));
}

void CompletionSignal::NotifyAll()
{
    std::lock_guard guard(m_lock);
    // The lock is held throughout, so a call that awaits again joins after this loop and needs
    // another notification.
    while (!m_waiters.empty())
    {
        auto waiter = std::move(m_waiters.front());
        m_waiters.pop_front();
        WakeWaiter(waiter.first, std::move(waiter.second));
    }
}

bool CompletionSignal::HasWaiters() const
{
    std::lock_guard guard(m_lock);
    return !m_waiters.empty();
}
