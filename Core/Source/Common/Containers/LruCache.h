#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

// A bounded map that forgets its least recently used entries: a recency list (most recent first)
// and a hash map from each key to its list position. Every key stands once in both. Only Put
// evicts, and after a Put the cache holds at most `capacity` entries (none with capacity 0).
// Not thread-safe.
template <typename Key, typename Value, typename Hash = std::hash<Key>>
class LruCache
{
public:
    using EvictionCallback = std::function<void(const Key&)>;

    explicit LruCache(std::uint64_t capacity, EvictionCallback onEvict = nullptr)
        : capacity(capacity)
        , onEvict(std::move(onEvict))
    {
        positions.max_load_factor(1.0f);
    }

    // Enters the value as the most recent entry, replacing an older entry of the key, then evicts
    // from the least recent end (calling the eviction callback with each key) down to capacity.
    void Put(const Key& key, Value value)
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
    }

    // The key's value, now the most recent entry; null when absent. Valid until the cache changes.
    Value* Find(const Key& key)
    {
        const auto position = positions.find(key);
        if (position == positions.end())
        {
            return nullptr;
        }
        recency.splice(recency.begin(), recency, position->second);
        return &position->second->second;
    }

    // Whether the key is present, without counting as a use.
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
    using Entry = std::pair<Key, Value>;

    std::uint64_t capacity;
    EvictionCallback onEvict;
    std::list<Entry> recency;
    std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> positions;
};
