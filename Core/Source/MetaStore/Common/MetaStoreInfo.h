#pragma once

#include <cstdint>

// A short report of the metadata cache: its size limit and stored size in bytes, the pinned
// ranges and how many more may be pinned.
struct MetaStoreInfo
{
    std::uint64_t maxCacheSize = 0;
    std::uint64_t currentCacheSize = 0;
    std::uint64_t pinnedRangesCount = 0;
    std::uint64_t pinnedRangesLimit = 0;
};
