#pragma once

#include <cstdint>

namespace BlockStore {

// How many prefetched blocks (and bytes) a client read later ("productive") and how many not
// (yet). The totals are the sums of the two.
struct PrefetcherStats
{
    std::uint64_t productivePrefetches = 0;
    std::uint64_t productiveBytes = 0;
    std::uint64_t unproductivePrefetches = 0;
    std::uint64_t unproductiveBytes = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t totalPrefetches = 0;

    // Adds every counter, the totals included.
    PrefetcherStats& operator+=(const PrefetcherStats& other);
    // Sets the totals from the four counters.
    void ComputeTotals();

    friend bool operator==(const PrefetcherStats&, const PrefetcherStats&) = default;
};

} // namespace BlockStore
