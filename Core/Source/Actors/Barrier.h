#pragma once

#include "Actors/ActorEvent.h"

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

class Actor;

// Waits for operations of one actor (its context) that were started before the wait: each
// operation holds a numbered ticket from Acquire until it calls Release, and Await returns once
// every ticket issued before it was called has been released, regardless of tickets issued
// later. Used only from tasks of the context actor; not thread-safe.
class Barrier
{
public:
    // Bound to the actor of CurrentActor(); throws InternalErrorException outside an actor task.
    Barrier();
    explicit Barrier(Actor* context);

    Barrier(const Barrier&) = delete;
    Barrier& operator=(const Barrier&) = delete;

    // A new ticket: one more than the last issued (the first is 1).
    std::uint64_t Acquire();

    // The ticket's operation finished; wakes the waiters whose tickets are now all released.
    // A ticket that is not outstanding is ignored.
    void Release(std::uint64_t ticket);

    // Returns at once without outstanding tickets; otherwise waits until every ticket issued so
    // far has been released. Throws what Fail gave, and ActorStoppedException when the actor
    // stopped while waiting.
    void Await();

    // Fails every waiter with the error and forgets all outstanding tickets.
    void Fail(std::exception_ptr error);

    std::size_t GetOutstandingCount() const { return m_outstanding.size(); }

private:
    Actor* m_context;
    std::vector<std::uint64_t> m_outstanding; // ascending
    std::deque<std::pair<std::uint64_t, std::shared_ptr<ActorEvent>>> m_waiters;
    std::uint64_t m_lastTicket = 0;
};
