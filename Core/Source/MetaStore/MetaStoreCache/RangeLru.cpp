#include "MetaStore/MetaStoreCache/RangeLru.h"

#include "MetaStore/MetaStoreCache/CacheRecords.h"

#include <optional>
#include <string_view>

namespace {
bool EntryContains(const BoxedRange& outer, const BoxedRange& inner)
{
    return outer.begin <= inner.begin && inner.end <= outer.end;
}

} // namespace

void RangeLru::ListPoint(Index::iterator position)
{
    if (const std::optional<std::string_view> bytes = PointBytesOf(position->second->range))
    {
        points.insert_or_assign(*bytes, position);
    }
}

void RangeLru::UnlistPoint(const Entry& entry)
{
    if (const std::optional<std::string_view> bytes = PointBytesOf(entry.range))
    {
        const auto listed = points.find(*bytes);
        if (listed != points.end() && listed->second == entry.position)
        {
            points.erase(listed);
        }
    }
}

RangeLru::RangeLru(std::uint64_t capacity)
    : capacity(capacity)
{}

RangeLru::Index::const_iterator RangeLru::FindAtOrBefore(const ConstBoxedKey& key) const
{
    auto after = index.upper_bound(key);
    if (after == index.begin())
    {
        return index.end();
    }
    return std::prev(after);
}

void RangeLru::Promote(Index::const_iterator position)
{
    recency.splice(recency.begin(), recency, position->second);
}

void RangeLru::Erase(Index::const_iterator position)
{
    // The index key views the listed entry: it goes first.
    const Entries::iterator entry = position->second;
    UnlistPoint(*entry);
    index.erase(position);
    recency.erase(entry);
}

void RangeLru::TouchKey(const BoxedRange& key)
{
    if (const std::optional<std::string_view> bytes = PointBytesOf(key))
    {
        // An entry that begins with the key is the one at or before it, and holds it.
        const auto listed = points.find(*bytes);
        if (listed != points.end())
        {
            Promote(listed->second);
            return;
        }
    }
    const auto found = FindAtOrBefore(key.begin);
    // The entry found begins at or before the key: only its end decides whether it holds it.
    if (found != index.end() && key.end <= found->second->range.end)
    {
        Promote(found);
        return;
    }
    // An entry with the key as its begin would contain it: the key is new to the index, and its
    // place follows the entry found.
    Insert(key, found == index.end() ? index.begin() : std::next(found));
}

void RangeLru::TouchRange(const BoxedRange& range)
{
    auto next = index.lower_bound(range.begin);
    if (next != index.end() && next->first == range.begin)
    {
        // The entry keeps its own end, even when the range's differs.
        Promote(next);
        return;
    }
    // The range absorbs the single keys that follow one another from its begin within it.
    while (next != index.end() && next->second->range.IsSingleKey() &&
           next->second->range.end <= range.end)
    {
        const auto absorbed = next++;
        Erase(absorbed);
    }
    Insert(range, next);
}

void RangeLru::Insert(const BoxedRange& range, Index::const_iterator next)
{
    const bool beginTaken = next != index.begin() && std::prev(next)->first == range.begin;
    if (!beginTaken && !index.empty() && index.size() >= capacity)
    {
        Recycle(range, next);
        return;
    }
    recency.push_front(Entry{range, {}});
    const ConstBoxedKey begin = recency.front().range.begin;
    auto position = index.emplace_hint(next, begin, recency.begin());
    if (position->second != recency.begin())
    {
        // The begin was indexed already (a range that ends before it begins): the new entry
        // takes the old one's place.
        Erase(position);
        position = index.emplace(begin, recency.begin()).first;
    }
    recency.front().position = position;
    ListPoint(position);
    while (index.size() > capacity)
    {
        UnlistPoint(recency.back());
        index.erase(recency.back().position);
        recency.pop_back();
    }
}

void RangeLru::Recycle(const BoxedRange& range, Index::const_iterator next)
{
    // The new entry would push the least recently used one out: it takes that entry's list node,
    // index node and key bytes instead, so that a full list (every random point read) allocates
    // and frees nothing.
    const Entries::iterator oldest = std::prev(recency.end());
    if (next == oldest->position)
    {
        ++next;
    }
    UnlistPoint(*oldest);
    Index::node_type node = index.extract(oldest->position);
    recency.splice(recency.begin(), recency, oldest);
    oldest->range.begin = range.begin;
    oldest->range.end = range.end;
    node.key() = oldest->range.begin;
    oldest->position = index.insert(next, std::move(node));
    ListPoint(oldest->position);
}

bool RangeLru::IsRecentlyUsed(const BoxedRange& range) const
{
    const auto before = FindAtOrBefore(range.begin);
    if (before != index.end() && EntryContains(before->second->range, range))
    {
        return true;
    }
    const auto after = before == index.end() ? index.begin() : std::next(before);
    if (after != index.end() && EntryContains(range, after->second->range))
    {
        return true;
    }
    // The entry found at or before may begin exactly at the range's begin.
    return before != index.end() && before->first == range.begin &&
           EntryContains(range, before->second->range);
}

void RangeLru::PopFront()
{
    UnlistPoint(recency.front());
    index.erase(recency.front().position);
    recency.pop_front();
}

void RangeLru::Clear()
{
    points.clear();
    index.clear();
    recency.clear();
}
