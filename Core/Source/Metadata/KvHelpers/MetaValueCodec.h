#pragma once

// The parts of the metadata value that several versions share; not part of the helpers'
// interfaces.

#include "Common/Tuple/Tuple.h"
#include "Metadata/FileMetadata.h"
#include "Metadata/KvHelpers/LayoutInfo.h"

#include <cstdint>

namespace MetaValueCodec {

// The pattern (__any__ x index, sub-tuple encoded FileMetadata): writes the FileMetadata at the
// index and keeps the elements before it; allocated once.
Tuple MakeMetadataPattern(const FileMetadata& metadata, std::uint64_t index);

// The FileMetadata encoded in the sub-tuple at the index.
FileMetadata ParseMetadataAt(const ConstTuple& value, std::uint64_t index);

// Replaces the element at the index by the encoded FileMetadata.
void UpdateMetadataAt(Tuple& value, std::uint64_t index, const FileMetadata& metadata);

// The pattern (__any__, element, __any_suffix__) that writes element 1 and keeps the rest.
Tuple MakeElementOnePattern(const TupleElement& element);

// A LayoutInfo with the value's root pointer and nothing else.
LayoutInfo RootPointerOnly(const ConstTuple& value);

} // namespace MetaValueCodec
