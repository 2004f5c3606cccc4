/*
 * Converts FileMetadata to and from a sub-tuple at a position the caller chooses, and builds
 * patterns that write one element and keep the others.
 */
#include "Metadata/KvHelpers/MetaValueCodec.h"

#include "Metadata/KvHelpers/FileMetadataEncoding.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/NodeMetaBase.h"

#include <array>

namespace MetaValueCodec {

Tuple MakeMetadataPattern(const FileMetadata& metadata, std::uint64_t index)
{
    FileMetadataEncoding::Buffer buffer;
    const TupleElement encoded =
        TupleElement::FromConstTuple(FileMetadataEncoding::Encode(metadata, buffer));
    // The index must be 0 to 2, the bounds of this array; it is not checked. Slots before it stay
    // __any__ and the span cuts off those after it: index 1 gives (__any__, metadata), index 2
    // uses all three.
    std::array<TupleElement, 3> elements = {TupleElement::Any(), TupleElement::Any(),
                                            TupleElement::Any()};
    elements[index] = encoded;
    return BuildTuple(std::span(elements.data(), index + 1), true);
}

FileMetadata ParseMetadataAt(const ConstTuple& value, std::uint64_t index)
{
    return DecodeFileMetadata(KvHelperSupport::AsTuple(value.Get(index)));
}

void UpdateMetadataAt(Tuple& value, std::uint64_t index, const FileMetadata& metadata)
{
    FileMetadataEncoding::Buffer buffer;
    value.SetAdaptive(index,
                      TupleElement::FromConstTuple(FileMetadataEncoding::Encode(metadata, buffer)));
}

Tuple MakeElementOnePattern(const TupleElement& element)
{
    return MakeAdaptiveTuple(TupleElement::Any(), element, TupleElement::AnySuffix());
}

LayoutInfo RootPointerOnly(const ConstTuple& value)
{
    LayoutInfo info;
    // The other fields keep their defaults for the caller to fill in.
    info.rootPointer = NodeKvHelper::MetaBase::ParseRootPointerValue(value);
    return info;
}

} // namespace MetaValueCodec
