#pragma once

#include <cstdint>
#include <vector>

namespace BlockStore {

// What the read of one prefetch range reports back, taken from the finished read request. A
// read that failed or was refused reports the empty outcome: no flags, every counter 0.
struct PrefetchOutcome
{
    // One per block of the range, in order: non-zero when the block was present below already,
    // zero when this read fetched it.
    std::vector<std::uint8_t> cachedFlags;
    std::uint64_t hitBlocks = 0;
    std::uint64_t missBlocks = 0;
    std::uint64_t hitBytes = 0;
    std::uint64_t missBytes = 0;

    friend bool operator==(const PrefetchOutcome&, const PrefetchOutcome&) = default;
};

} // namespace BlockStore
