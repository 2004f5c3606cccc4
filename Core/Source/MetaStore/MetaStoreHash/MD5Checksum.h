#pragma once

#include "Common/Buffers/MemRange.h"
#include "Common/Utils/UuidHelpers.h"

#include <boost/uuid/uuid.hpp>

#include <string>
#include <string_view>

// An order-independent checksum of a set of byte ranges: the XOR of their MD5 digests, 16 bytes,
// all zero for the empty set. Adding a range a second time removes it again. It detects
// accidental damage (a crash, a torn write, a failing disk); MD5 gives no protection against
// deliberate changes.
using MD5Checksum = boost::uuids::uuid;

// checksum ^= MD5(bytes).
inline void AddToChecksum(MD5Checksum& checksum, const MemRange& bytes)
{
    MixUuid(std::string_view(bytes.GetData(), bytes.GetSize()), checksum);
}

// The 16 bytes as capital hexadecimal pairs joined by "-" (47 characters).
inline std::string ChecksumToString(const MD5Checksum& checksum)
{
    return UuidToString(checksum);
}
