#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Remembers the most recent distinct texts, up to a limit, so that a repeated message can be kept
// out of the log. Not thread-safe.
class RecentTextSet
{
public:
    // A set that holds at most limit texts; a limit of 0 remembers nothing.
    explicit RecentTextSet(std::uint32_t limit);

    // Whether an equal text is held.
    bool Contains(const std::string& text) const;

    // Returns false and changes nothing when an equal text is held. Otherwise remembers text,
    // dropping the oldest one when the set is full, and returns true.
    bool Insert(const std::string& text);

private:
    std::vector<std::string> texts;
    std::uint32_t limit;
};
