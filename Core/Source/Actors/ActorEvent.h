#pragma once

#include "Actors/ActorRef.h"
#include "Actors/PromiseMessage.h"

#include <deque>
#include <exception>
#include <memory>
#include <utility>

class Actor;

// An event that calls of one actor (its context) await: Set completes every waiter with success,
// Fail with a failure that later Awaits rethrow. Set and Fail may be called repeatedly, each
// waking the waiters present at that moment. Used only from tasks of the context actor; not
// thread-safe.
class ActorEvent
{
public:
    // Bound to the actor of CurrentActor(); throws InternalErrorException outside an actor task.
    explicit ActorEvent(bool set = false);
    // Bound to the given actor.
    static ActorEvent ForContext(Actor* context, bool set = false);

    ActorEvent(ActorEvent&&) = default;
    ActorEvent& operator=(ActorEvent&&) = default;

    // Rethrows a stored failure; returns when set; otherwise waits until Set or Fail. Throws
    // ActorStoppedException when the actor stopped while waiting.
    void Await();

    // A future completed when the event is set or failed. When the event is set already, the
    // future is complete (failed with the stored failure when there is one) and its promise is
    // told to the context at once, so awaiting it still passes through the mailbox.
    FutureRef<void> GetFuture();

    // Marks the event set and wakes every waiter with success.
    void Set();

    // Stores the failure and wakes every waiter with it.
    void Fail(std::exception_ptr error);

    bool IsSet() const { return m_set != 0; }
    bool HasFailed() const { return static_cast<bool>(m_failure); }

private:
    ActorEvent(Actor* context, bool set);
    void WakeAll(const std::exception_ptr& error);

    Actor* m_context;
    int m_set;
    std::exception_ptr m_failure;
    std::deque<std::pair<ActorRefWeak, std::unique_ptr<Promise<void>>>> m_waiters;
};
