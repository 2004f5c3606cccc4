#pragma once

#include "MetaStore/Common/BoxedKey.h"
#include "MetaStore/Common/BoxedRange.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

// A bounded list of ranges, most recently used first, indexed by begin key (at most one entry per
// begin key). A point entry holds a single key (begin equals end). A range inserted absorbs the
// point entries that follow one another from its begin within it. When the list holds more than
// its capacity, the least recently used entries are dropped. Not thread-safe.
class RangeLru
{
public:
    explicit RangeLru(std::uint64_t capacity);

    // Moves the entry that contains the key to the front, or inserts the key as a point entry.
    void TouchKey(const BoxedRange& key);
    // Moves the entry with the range's begin key to the front (its end stays as it was), or
    // inserts the range after removing the point entries it absorbs.
    void TouchRange(const BoxedRange& range);

    // Whether the entry with the largest begin at or before the range's begin contains it, or
    // the first entry that begins at or after the range's begin lies within it.
    bool IsRecentlyUsed(const BoxedRange& range) const;

    bool IsEmpty() const { return recency.empty(); }
    std::uint64_t GetCapacity() const { return capacity; }
    std::uint64_t GetSize() const { return recency.size(); }

    // The most recently used entry. REQUIRES: !IsEmpty().
    const BoxedRange& Front() const { return recency.front().range; }
    // Removes the most recently used entry. REQUIRES: !IsEmpty().
    void PopFront();

    void Clear();

private:
    struct Entry;
    using Entries = std::list<Entry>;
    // Keyed by views of the begin keys the list entries own: list nodes never move, and an
    // entry's range never changes while it is listed.
    using Index = std::map<ConstBoxedKey, Entries::iterator, std::less<>>;
    // A list entry keeps its place in the index, so that dropping the least recently used entry
    // needs no search among the keys (each comparison there is a tuple comparison).
    struct Entry
    {
        BoxedRange range;
        Index::iterator position;
    };

    // Adds the range, whose begin the index does not hold, before `next` (the first entry that
    // begins after it).
    void Insert(const BoxedRange& range, Index::const_iterator next);
    // Insert into a full list whose index does not hold the range's begin.
    void Recycle(const BoxedRange& range, Index::const_iterator next);
    // Moves the entry to the front of the recency list.
    void Promote(Index::const_iterator position);
    void Erase(Index::const_iterator position);
    // The entry with the largest begin key at or before the key; end() when there is none.
    Index::const_iterator FindAtOrBefore(const ConstBoxedKey& key) const;
    // Lists the entry among the point entries when its begin and end are the same bytes, and
    // takes it off that list.
    void ListPoint(Index::iterator position);
    void UnlistPoint(const Entry& entry);

    std::uint64_t capacity;
    Entries recency;
    Index index;
    // The entries whose begin and end are the same bytes, by those bytes (views of the entries'
    // own keys): a key touched again is found without a search among the keys, each step of
    // which is a tuple comparison.
    std::unordered_map<std::string_view, Index::iterator> points;
};
