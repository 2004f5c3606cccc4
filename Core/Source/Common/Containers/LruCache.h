#pragma once

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

// A bounded map that forgets its least recently stored or used entries: a recency list (most
// recent first) and a hash map from each key to its list position. Every key stands once in both.
// Only Put evicts, and after a Put the cache holds at most `capacity` entries. Entries stay at
// their address until they are replaced, evicted, erased or cleared. Not thread-safe.
template <typename Key, typename Value, typename Hash = std::hash<Key>>
class LruCache
{
public:
    using Entry = std::pair<const Key, Value>;
    using EvictionCallback = std::function<void(const Key&)>;

    // A capacity of 0 gives a cache that keeps nothing (its owner runs uncached).
    explicit LruCache(std::uint64_t capacity)
        : capacity(capacity)
    {
        positions.max_load_factor(1.0f);
    }

    // Enters the value as the most recent entry, replacing an older entry of the key, then evicts
    // from the least recent end down to capacity, calling onEvict (when set) with each evicted
    // key before its entry goes. Returns the entry just stored; null only with capacity 0, where
    // the new entry itself is evicted.
    Entry* Put(const Key& key, Value value, const EvictionCallback& onEvict = nullptr)
    {
        recency.emplace_front(key, std::move(value));
        const auto [position, inserted] = positions.try_emplace(key, recency.begin());
        if (!inserted)
        {
            recency.erase(position->second);
            position->second = recency.begin();
        }
        while (positions.size() > capacity)
        {
            const Key& victim = recency.back().first;
            if (onEvict)
            {
                onEvict(victim);
            }
            positions.erase(victim);
            recency.pop_back();
        }
        return recency.empty() ? nullptr : &recency.front();
    }

    // The key's entry, or null when absent; not a use (the order stays as it is).
    Entry* Find(const Key& key)
    {
        const auto position = positions.find(key);
        return position == positions.end() ? nullptr : &*position->second;
    }

    const Entry* Find(const Key& key) const
    {
        const auto position = positions.find(key);
        return position == positions.end() ? nullptr : &*position->second;
    }

    // Makes an entry of this cache (one Find or Put returned) the most recent, so it is evicted
    // last.
    void Touch(Entry& entry)
    {
        recency.splice(recency.begin(), recency, positions.at(entry.first));
    }

    // The key's value, now the most recent entry. Throws InvalidKeyException "Invalid key." with
    // the key's printed form when the key is absent.
    const Value& Get(const Key& key)
    {
        const auto position = positions.find(key);
        if (position == positions.end())
        {
            THROW_EXCEPTION(InvalidKeyException(), key);
        }
        recency.splice(recency.begin(), recency, position->second);
        return position->second->second;
    }

    // Whether the key is present; not a use.
    bool Contains(const Key& key) const { return positions.count(key) != 0; }

    // Removes the key's entry; false when there was none.
    bool Erase(const Key& key)
    {
        const auto position = positions.find(key);
        if (position == positions.end())
        {
            return false;
        }
        recency.erase(position->second);
        positions.erase(position);
        return true;
    }

    // Walks the entries from the most to the least recent and removes each one for which
    // drop(key, value) is true; returns how many went. Costs one pass over all entries.
    template <typename Predicate>
    std::uint64_t EraseIf(Predicate drop)
    {
        std::uint64_t erased = 0;
        for (auto entry = recency.begin(); entry != recency.end();)
        {
            if (drop(entry->first, entry->second))
            {
                positions.erase(entry->first);
                entry = recency.erase(entry);
                ++erased;
            }
            else
            {
                ++entry;
            }
        }
        return erased;
    }

    void Clear()
    {
        positions.clear();
        recency.clear();
    }

    std::uint64_t Size() const { return positions.size(); }
    std::uint64_t GetCapacity() const { return capacity; }

    // Calls visit(key, value) from the most to the least recent entry; not a use.
    template <typename Visit>
    void ForEach(Visit visit) const
    {
        for (const auto& [key, value] : recency)
        {
            visit(key, value);
        }
    }

private:
    std::uint64_t capacity;
    std::list<Entry> recency;
    std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> positions;
};

// The name under which the block layout's caches know the same map (Get and Put with an optional
// eviction callback).
template <typename Key, typename Value, typename Hash = std::hash<Key>>
using LruMapBase = LruCache<Key, Value, Hash>;
