/*
 * Lets tasks of one actor wait for an event: each waiter gets a promise of its own, kept in
 * m_waiters until Set or Fail completes all those present. No method here clears m_set or
 * m_failure, so an event once set stays set.
 */
#include "Actors/ActorEvent.h"

#include "Actors/Actor.h"
#include "Actors/ResumableActor.h"
#include "Actors/WaiterWakeup.h"

ActorEvent::ActorEvent(bool set)
    : ActorEvent(CurrentActor(), set)
{}

ActorEvent::ActorEvent(Actor* context, bool set)
    : m_context(context)
    , m_set(set ? 1 : 0)
{}

ActorEvent ActorEvent::ForContext(Actor* context, bool set)
{
    return ActorEvent(context, set);
}

void ActorEvent::Await()
{
    // Tested before m_set, so an event that is both set and failed rethrows.
    if (m_failure)
    {
        std::rethrow_exception(m_failure);
    }
    if (m_set != 0)
    {
        return;
    }
    // The event may be gone once the wait ends (its owner moved on): touch nothing of it after.
    Actor* context = m_context;
    context->Await(GetFuture());
}

FutureRef<void> ActorEvent::GetFuture()
{
    std::unique_ptr<Promise<void>> promise = MakeWaiterPromise(m_context->GetSelf());
    FutureRef<void> future = promise->GetTypedFuture();
    if (m_set != 0)
    {
        WakeWaiter(m_context->GetSelf(), std::move(promise), m_failure);
        return future;
    }
    m_waiters.emplace_back(m_context->GetSelf(), std::move(promise));
    return future;
}

void ActorEvent::Set()
{
    m_set = 1;
    WakeAll(nullptr);
}

void ActorEvent::Fail(std::exception_ptr error)
{
    m_failure = std::move(error);
    WakeAll(m_failure);
}

void ActorEvent::WakeAll(const std::exception_ptr& error)
{
    // Moved out first, so a waiter added during the loop lands in the emptied member list and is
    // left for the next Set or Fail.
    auto waiters = std::move(m_waiters);
    m_waiters.clear();
    for (auto& [actor, promise] : waiters)
    {
        WakeWaiter(actor, std::move(promise), error);
    }
}
