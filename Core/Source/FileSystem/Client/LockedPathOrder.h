#pragma once

#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <optional>
#include <vector>

// The order of file-lock audit entries by their optional locked path: an entry without a path
// before every entry with one; two paths as the path library compares them, element by element
// (root, then each name in turn, each compared as text), so "a/c" sorts before "a-b" although the
// whole text "a-b" is smaller.
inline bool LockedPathLess(const std::optional<boost::filesystem::path>& a,
                           const std::optional<boost::filesystem::path>& b)
{
    if (!b)
    {
        return false;
    }
    return !a || a->compare(*b) < 0;
}

// Sorts the entries ascending by the locked path that pathOf(entry) returns. Not stable:
// entries with equal paths, and entries without one, keep no defined order among themselves.
template <typename Entry, typename PathOf>
void SortByLockedPath(std::vector<Entry>& entries, PathOf pathOf)
{
    std::sort(entries.begin(), entries.end(), [&pathOf](const Entry& a, const Entry& b) {
        return LockedPathLess(pathOf(a), pathOf(b));
    });
}
