#pragma once

#include "Common/Tuple/Tuple.h"
#include "ObjectLayout/BasePointer.h"

#include <cstdint>
#include <optional>

// The base pointer embedded in the metadata value of filespace versions 9 and 10, as a sub-tuple
// element: (uint8 1, bytes encryptedUrl, bytes encryptedObjectId, bytes iv, text checksum, uint64
// size, UUID keyId) or (uint8 2, bytes encryptedUrl, uint64 size); __empty__ for NoBasePointer.
namespace V10::BasePointerHelper {

// No tuple for NoBasePointer. Throws UnsupportedLayoutFeatureException for a variant that holds
// no alternative.
std::optional<Tuple> Make(const ObjectLayout::BasePointer& pointer, std::uint64_t size);

// The pointer of the metadata value's element; __empty__, an empty sub-tuple and tag 0 read as
// NoBasePointer. Passes the debug point "BasePointerHelper.ParseBasePointer". Throws
// UnsupportedLayoutFeatureException "Unknown base pointer type: " for a tag other than 0 to 2,
// std::out_of_range when the tuple lacks an element of its tag.
ObjectLayout::BasePointer ParseBasePointer(const TupleElement& element);

// The stored tag: 0 for __empty__ or an empty sub-tuple.
std::uint64_t GetType(const TupleElement& element);

// The stored size: 0 for __empty__, an empty sub-tuple or a tag other than 1 and 2.
std::uint64_t GetSize(const TupleElement& element);

} // namespace V10::BasePointerHelper
