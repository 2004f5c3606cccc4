/*
 * Keeps the texts in a vector in order of insertion and searches it linearly, so the front is the
 * oldest.
 */
#include "Common/Utils/RecentTextSet.h"

#include <algorithm>

RecentTextSet::RecentTextSet(std::uint32_t limit)
    : limit(limit)
{
    texts.reserve(limit);
}

bool RecentTextSet::Contains(const std::string& text) const
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool RecentTextSet::Insert(const std::string& text)
{
    if (Contains(text))
    {
        return false;
    }
    // Without this exit a limit of 0 would reach erase on an empty vector.
    if (limit == 0)
    {
        return true;
    }
    if (texts.size() >= limit)
    {
        texts.erase(texts.begin());
    }
    texts.push_back(text);
    return true;
}
