#pragma once

#include "Actors/ActorRef.h"
#include "Actors/PromiseMessage.h"

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

// A signal that calls of any actors await and any actor notifies: each notification wakes the
// oldest waiter (NotifyOne) or all of them (NotifyAll). A notification with nobody waiting is
// lost. Thread-safe; its lock is never held while awaiting.
class CompletionSignal
{
public:
    CompletionSignal() = default;
    CompletionSignal(const CompletionSignal&) = delete;
    CompletionSignal& operator=(const CompletionSignal&) = delete;

    // Waits for the next notification. REQUIRES: called on a task of a resumable actor
    // (InternalErrorException otherwise). Throws ActorStoppedException when the actor stopped
    // while waiting.
    void Await();

    // Wakes the oldest waiter, when there is one.
    void NotifyOne();

    // Wakes every waiter, in order.
    void NotifyAll();

    bool HasWaiters() const;

private:
    mutable std::mutex m_lock;
    std::deque<std::pair<ActorRefWeak, std::unique_ptr<Promise<void>>>> m_waiters;
};
