#pragma once

#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "Metadata/FileMetadata.h"

#include <array>

// The encodings of FileMetadata and TieringData inside metadata values and metadata operations,
// both written with the fixed element encoding.

// (uint64 lastAccessDay).
Tuple EncodeTieringData(const TieringData& tieringData);
// The scalar of element 0, whatever its kind. Throws std::out_of_range for the empty tuple.
TieringData DecodeTieringData(const ConstTuple& encoded);

// (uint64 size, uint64 creationTime, uint64 updateTime, sub-tuple encoded TieringData,
// sub-tuple (__empty__)); the last element is written always and never read.
Tuple EncodeFileMetadata(const FileMetadata& metadata);
// Throws std::out_of_range "elementIndex too big" when an element read is missing.
FileMetadata DecodeFileMetadata(const ConstTuple& encoded);

namespace FileMetadataEncoding {
// The encoded size of every FileMetadata.
inline constexpr std::size_t EncodedSize = 43;
using Buffer = std::array<char, EncodedSize>;
// EncodeFileMetadata into a caller's buffer, so that a value can embed it without a second
// allocation; the view is valid while the buffer lives.
ConstTuple Encode(const FileMetadata& metadata, Buffer& buffer);
} // namespace FileMetadataEncoding
