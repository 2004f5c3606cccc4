#pragma once

#include "Common/BasicTypes/Version.h"

#include <cstdint>
#include <vector>

namespace BlockStore {

// A block index and the version of the block, as the log store placed it. The nil version stands
// for a version the store below did not report. A plain value.
struct BlockVersion
{
    friend bool operator==(const BlockVersion&, const BlockVersion&) = default;

    std::uint32_t index = 0;
    Version version;
};

using BlockVersions = std::vector<BlockVersion>;

} // namespace BlockStore
