#pragma once

#include "BlockStore/Common/ExtendedObjectId.h"

#include <cstdint>
#include <iosfwd>

namespace BlockStore {

// A run of blocks [start, limit) of one object that a prefetcher wants fetched.
struct PrefetchRange
{
    // Where the blocks go.
    static constexpr std::uint8_t DataCache = 0;
    static constexpr std::uint8_t MemCache = 1;

    ExtendedObjectId objectId;
    std::uint32_t start = 0;
    std::uint32_t limit = 0;
    std::uint8_t kind = DataCache;
    // 1 when every block of a memory-cache range is already on its way into the data cache by
    // the data stream of the same object; such reads are not counted against the manager's limit.
    std::uint8_t overlap = 0;

    std::uint32_t Size() const { return limit > start ? limit - start : 0; }

    friend bool operator==(const PrefetchRange&, const PrefetchRange&) = default;
};

// "PrefetchRange(" id ", [" start ", " limit "), kind=" kind ", overlap=" overlap ")".
std::ostream& operator<<(std::ostream& stream, const PrefetchRange& range);

} // namespace BlockStore
