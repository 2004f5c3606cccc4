#pragma once

#include "Actors/Mutex.h"
#include "Actors/MutexNotLockedException.h"
#include "Actors/ResumableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"

#include <functional>
#include <unordered_map>

// One actor Mutex per key, made when a key is first locked and dropped when it is unlocked with
// nobody waiting for it. Used only from tasks of the context actor.
template <typename Key, typename Hash = std::hash<Key>>
class MutexMap
{
public:
    // Bound to the actor of CurrentActor(); throws InternalErrorException outside an actor task.
    MutexMap()
        : m_context(CurrentActor())
    {}
    explicit MutexMap(Actor* context)
        : m_context(context)
    {}

    // Locks the key's mutex, making it when the key has none; waits while another call holds it.
    // Throws ActorStoppedException as Mutex::Lock does.
    void AcquireLock(const Key& key) { m_mutexes.try_emplace(key, m_context).first->second.Lock(); }

    // Unlocks the key's mutex, handing it to the oldest waiter, and drops the entry when nobody
    // took it over. Throws MutexNotLockedException when the key has no mutex.
    void ReleaseLock(const Key& key)
    {
        auto found = m_mutexes.find(key);
        if (found == m_mutexes.end())
        {
            THROW_EXCEPTION(MutexNotLockedException());
        }
        found->second.Unlock();
        if (!found->second.IsLocked())
        {
            m_mutexes.erase(found);
        }
    }

    bool IsLocked(const Key& key) const
    {
        auto found = m_mutexes.find(key);
        return found != m_mutexes.end() && found->second.IsLocked();
    }

    std::size_t GetSize() const { return m_mutexes.size(); }

private:
    Actor* m_context;
    // Nodes do not move, so a waiter parked in a mutex keeps it in place.
    std::unordered_map<Key, Mutex, Hash> m_mutexes;
};
