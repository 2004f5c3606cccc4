/*
 * Keeps a unit count and a queue of waiters, each with a promise. AwaitAcquire queues the caller
 * and awaits that promise; Release later deducts the units for the oldest waiter and only then
 * wakes it, so a resumed call takes nothing itself. Every deduction goes through Take, whose
 * callers first make sure the count covers it, as the unsigned subtraction would wrap.
 */
#include "Actors/Semaphore.h"

#include "Actors/Actor.h"
#include "Actors/ResumableActor.h"
#include "Actors/WaiterWakeup.h"

Semaphore::Semaphore(Actor* context, std::uint64_t units, std::function<void()> onDepleted)
    : m_context(context != nullptr ? context : CurrentActor())
    , m_available(units)
    , m_onDepleted(std::move(onDepleted))
{}

void Semaphore::Take(std::uint64_t n)
{
    m_available -= n;
    if (n != 0 && m_available == 0 && m_onDepleted)
    {
        m_onDepleted();
    }
}

void Semaphore::AwaitAcquire(std::uint64_t n)
{
    if (m_available < n || !m_waiters.empty())
    {
        std::unique_ptr<Promise<void>> promise = MakeWaiterPromise(m_context->GetSelf());
        FutureRef<void> future = promise->GetTypedFuture();
        m_waiters.push_back(Waiter{n, std::move(promise)});
        m_context->Await(future);
        return;
    }
    Take(n);
}

std::uint64_t Semaphore::TryAcquire(std::uint64_t n, bool partial)
{
    if (!m_waiters.empty())
    {
        return 0;
    }
    if (m_available >= n)
    {
        Take(n);
        return n;
    }
    if (!partial)
    {
        return 0;
    }
    const std::uint64_t taken = m_available;
    Take(taken);
    return taken;
}

void Semaphore::Release(std::uint64_t n)
{
    m_available += n;
    while (m_available > 0 && !m_waiters.empty())
    {
        // With 1 unit available and waiters wanting 3 and 1, Release(1) makes 2 available: the
        // first still lacks one, so the loop ends and the second waits too.
        if (m_waiters.front().units > m_available)
        {
            break;
        }
        Waiter waiter = std::move(m_waiters.front());
        m_waiters.pop_front();
        Take(waiter.units);
        WakeWaiter(m_context->GetSelf(), std::move(waiter.promise));
    }
}

std::uint64_t Semaphore::RejectWaitingWith(const std::exception_ptr& error)
{
    // The queue is emptied before the first wake-up; the moved-out entries stay in the local
    // deque, so its size is still the count to return.
    std::deque<Waiter> waiters = std::move(m_waiters);
    m_waiters.clear();
    for (Waiter& waiter : waiters)
    {
        WakeWaiter(m_context->GetSelf(), std::move(waiter.promise), error);
    }
    return waiters.size();
}
