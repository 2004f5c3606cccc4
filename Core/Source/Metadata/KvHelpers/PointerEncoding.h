#pragma once

#include "Common/Tuple/ConstTuple.h"
#include "ObjectLayout/Pointer.h"

#include <array>
#include <cstdint>

// The stored form P of a layout pointer: (UUID physId, uint8 type, for types 1 to 3 the two
// uint32 fields, Version ver, uint8 noData). Its elements are all of fixed size, so the fixed and
// the adaptive encodings write the same bytes.
namespace PointerEncoding {

// Enough for the six elements of P in the widest key stack.
using Buffer = std::array<char, 64>;

// Writes P into the buffer and returns its view (valid while the buffer lives).
ConstTuple Encode(const ObjectLayout::Pointer& pointer, Buffer& buffer);

// Reads P; noData is set when its element is not 0. Throws std::out_of_range "elementIndex too
// big" when the tuple has fewer elements than its type needs.
ObjectLayout::Pointer Decode(const ConstTuple& encoded);

} // namespace PointerEncoding
