#pragma once

#include "Actors/MutexMap.h"

#include <memory>

// Holds the mutex of one key of a MutexMap, taken before the guard was made; the last shared owner
// to drop it unlocks the key (MutexMap::ReleaseLock), handing the mutex to the next waiter or
// dropping the map entry. Shared, so that a file's mutex can stay held by whatever keeps a copy
// (a pending lock operation, or a client lock that blocks new operations on its file).
//
// REQUIRES: the map outlives every copy; used from tasks of the map's context actor only.
template <typename Key, typename Hash = std::hash<Key>>
class MutexMapGuard
{
public:
    // Locks the key's mutex (waiting while another task holds it) and returns its guard.
    // Throws ActorStoppedException as MutexMap::AcquireLock does; nothing is held then.
    static std::shared_ptr<MutexMapGuard> Acquire(MutexMap<Key, Hash>& map, const Key& key)
    {
        map.AcquireLock(key);
        return Adopt(map, key);
    }

    // The guard of a mutex the caller has just locked; when the guard cannot be made, the mutex is
    // released again before the error reaches the caller.
    static std::shared_ptr<MutexMapGuard> Adopt(MutexMap<Key, Hash>& map, const Key& key)
    {
        try
        {
            return std::shared_ptr<MutexMapGuard>(new MutexMapGuard(map, key));
        }
        catch (...)
        {
            map.ReleaseLock(key);
            throw;
        }
    }

    ~MutexMapGuard()
    {
        try
        {
            map.ReleaseLock(key);
        }
        catch (...)
        {
            // The key was locked when the guard was made and nothing else unlocks it: there is
            // nothing a destructor could do about a map that disagrees.
        }
    }

    MutexMapGuard(const MutexMapGuard&) = delete;
    MutexMapGuard& operator=(const MutexMapGuard&) = delete;

    const Key& GetKey() const { return key; }

private:
    MutexMapGuard(MutexMap<Key, Hash>& map, const Key& key)
        : map(map)
        , key(key)
    {}

    MutexMap<Key, Hash>& map;
    Key key;
};
