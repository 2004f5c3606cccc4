/*
 * Lets an actor's tasks wait for operations already started, by ticket order: Await files an event
 * under the last ticket issued, and Release sets it once the oldest outstanding ticket is above
 * that level.
 */
#include "Actors/Barrier.h"

#include "Actors/ResumableActor.h"

#include <algorithm>
#include <limits>

Barrier::Barrier()
    : Barrier(CurrentActor())
{}

Barrier::Barrier(Actor* context)
    : m_context(context)
{}

std::uint64_t Barrier::Acquire()
{
    // Appending growing numbers keeps the vector sorted, which the binary search in Release relies
    // on.
    m_outstanding.push_back(++m_lastTicket);
    return m_lastTicket;
}

void Barrier::Release(std::uint64_t ticket)
{
    auto found = std::lower_bound(m_outstanding.begin(), m_outstanding.end(), ticket);
    if (found == m_outstanding.end() || *found != ticket)
    {
        return;
    }
    // Only releasing the oldest ticket can free a waiter. With 1, 2 and 3 outstanding and a waiter
    // at level 2, releasing 2 wakes nobody; releasing 1 then makes 3 the oldest, and 2 < 3 wakes
    // it.
    if (found == m_outstanding.begin())
    {
        const std::uint64_t newOldest = std::next(found) != m_outstanding.end()
                                            ? *std::next(found)
                                            : std::numeric_limits<std::uint64_t>::max();
        while (!m_waiters.empty() && m_waiters.front().first < newOldest)
        {
            std::shared_ptr<ActorEvent> event = std::move(m_waiters.front().second);
            m_waiters.pop_front();
            event->Set();
        }
    }
    m_outstanding.erase(found);
}

void Barrier::Await()
{
    if (m_outstanding.empty())
    {
        return;
    }
    const std::uint64_t level = m_lastTicket;
    // Waits with no Acquire between them share one event, so levels in the queue strictly ascend.
    if (m_waiters.empty() || m_waiters.back().first != level)
    {
        m_waiters.emplace_back(level,
                               std::make_shared<ActorEvent>(ActorEvent::ForContext(m_context)));
    }
    // Held here: Release drops the waiter's entry when it wakes it.
    std::shared_ptr<ActorEvent> event = m_waiters.back().second;
    event->Await();
}

void Barrier::Fail(std::exception_ptr error)
{
    auto waiters = std::move(m_waiters);
    m_waiters.clear();
    for (auto& [level, event] : waiters)
    {
        event->Fail(error);
    }
    m_outstanding.clear();
}
