#pragma once

#include "Common/BasicTypes/Version.h"
#include "ObjectLayout/BasePointer.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <vector>

namespace BlockStore {

// Where one block of a file is stored. The empty layout has every field zero (block 0 included)
// and the nil version. A plain value.
struct BlockLayout
{
    std::uint32_t block = 0;
    // The object that holds the block; all zero when the block is not in an object of the store
    // (an external file, or no data).
    boost::uuids::uuid physId{};
    // Byte range of the block's stored bytes in the object or the external file.
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    // The version of the pointer that placed the block.
    Version version;

    friend bool operator==(const BlockLayout&, const BlockLayout&) = default;
};

// The layout of a read request's blocks, for the block reader.
struct RequestLayout
{
    // In increasing block order; blocks without data are left out.
    std::vector<BlockLayout> layouts;
    ObjectLayout::BasePointer basePointer;
    std::uint64_t externalSize = 0;
};

} // namespace BlockStore
