#pragma once

#include "Common/Buffers/MemRange.h"

#include <cstddef>
#include <string>

// The IV of every encrypted element of an entry's forward and backward records.
inline constexpr std::size_t NameIvSize = 12;

// The name IV of an entry: the first 8 bytes of its name HMAC followed by 4 zero bytes. Shorter
// bytes (the 8 that a backward key keeps, or fewer) are widened with zero bytes to 12 likewise.
std::string MakeNameIv(const MemRange& nameHmac);
