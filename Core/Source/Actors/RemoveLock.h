#pragma once

#include "Actors/PromiseMessage.h"

#include <cstdint>
#include <memory>

class Actor;

// Counts the running operations of an object of one actor (its context) so that removing the
// object can wait for them: once closed, no new operation is admitted and Close waits until the
// running ones have released. Goes from open to closed once. Used only from tasks of the
// context actor; not thread-safe.
class RemoveLock
{
public:
    // Bound to the actor of CurrentActor(); throws InternalErrorException outside an actor task.
    RemoveLock();
    // Bound to the given actor.
    static RemoveLock ForContext(Actor* context);

    RemoveLock(RemoveLock&&) = default;
    RemoveLock& operator=(RemoveLock&&) = default;

    // Admits one more operation and returns true while open; false once closed.
    bool Acquire();

    // One admitted operation finished; the last one to finish after Close wakes its waiter.
    void Release();

    // Refuses new operations and waits until the running ones have released; returns at once
    // when none runs or when closed already. Throws ActorStoppedException when the actor stopped
    // while waiting.
    void Close();

    bool IsClosed() const { return m_closed; }
    std::int32_t GetCount() const { return m_count; }

private:
    explicit RemoveLock(Actor* context);

    Actor* m_context;
    std::int32_t m_count = 0;
    bool m_closed = false;
    std::unique_ptr<Promise<void>> m_closingWaiter;
};
