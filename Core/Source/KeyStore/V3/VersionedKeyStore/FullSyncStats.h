#pragma once

#include <cstdint>

namespace V3 {

// What a full sync found, accumulated by its caller over all batches of one full sync.
struct FullSyncStats
{
    // Index records present on both sides.
    std::uint64_t matchingKeys = 0;
    // Local keys deleted.
    std::uint64_t deletedKeys = 0;
    // Hub index records we do not have because the key has a newer local version.
    std::uint64_t locallyUpdatedKeys = 0;
};

} // namespace V3
