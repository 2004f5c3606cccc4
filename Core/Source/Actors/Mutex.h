#pragma once

#include "Actors/PromiseMessage.h"

#include <deque>
#include <memory>

class Actor;

// A mutex for the calls of one actor (its context): a call that awaits while holding it keeps
// the actor's other calls out of the section, without blocking the thread. Waiters queue in
// arrival order and the mutex passes directly from Unlock to the oldest waiter.
// Used only from tasks of the context actor; not thread-safe.
class Mutex
{
public:
    // Bound to the actor of CurrentActor(); throws InternalErrorException outside an actor task.
    Mutex();
    explicit Mutex(Actor* context);

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Takes the mutex, or waits in line until it is handed over. Throws ActorStoppedException
    // when the actor stopped while waiting; the mutex is then handed on, never held.
    void Lock();

    // Hands the mutex to the oldest waiter, or unlocks it. Throws MutexNotLockedException when
    // it is not locked.
    void Unlock();

    bool IsLocked() const { return m_locked; }
    bool HasWaiters() const { return !m_waiters.empty(); }

private:
    Actor* m_context;
    bool m_locked = false;
    std::deque<std::unique_ptr<Promise<void>>> m_waiters;
};
