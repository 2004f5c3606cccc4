#include "MetaStore/MetaStoreCache/RangeLru.h"

namespace {
bool EntryContains(const BoxedRange& outer, const BoxedRange& inner)
{
    return outer.begin <= inner.begin && inner.end <= outer.end;
}
} // namespace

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
    recency.erase(position->second);
    index.erase(position);
}

void RangeLru::TouchKey(const BoxedRange& key)
{
    const auto found = FindAtOrBefore(key.begin);
    if (found != index.end() && EntryContains(*found->second, key))
    {
        Promote(found);
        return;
    }
    Insert(key);
}

void RangeLru::TouchRange(const BoxedRange& range)
{
    const auto same = index.find(range.begin);
    if (same != index.end())
    {
        // The entry keeps its own end, even when the range's differs.
        Promote(same);
        return;
    }
    // The range absorbs the single keys that follow one another from its begin within it.
    for (auto next = index.lower_bound(range.begin);
         next != index.end() && next->second->IsSingleKey() && next->second->end <= range.end;)
    {
        const auto absorbed = next++;
        Erase(absorbed);
    }
    Insert(range);
}

void RangeLru::Insert(const BoxedRange& range)
{
    recency.push_front(range);
    const auto same = index.find(range.begin);
    if (same != index.end())
    {
        Erase(same);
    }
    index.emplace(range.begin, recency.begin());
    while (index.size() > capacity)
    {
        index.erase(recency.back().begin);
        recency.pop_back();
    }
}

bool RangeLru::IsRecentlyUsed(const BoxedRange& range) const
{
    const auto before = FindAtOrBefore(range.begin);
    if (before != index.end() && EntryContains(*before->second, range))
    {
        return true;
    }
    const auto after = index.lower_bound(range.begin);
    return after != index.end() && EntryContains(range, *after->second);
}

void RangeLru::PopFront()
{
    index.erase(recency.front().begin);
    recency.pop_front();
}

void RangeLru::Clear()
{
    index.clear();
    recency.clear();
}
