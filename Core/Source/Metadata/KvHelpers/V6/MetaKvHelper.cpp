/*
 * Stores file metadata as three separate integers at elements 1 to 3, in the same order for
 * building, parsing and updating.
 */
#include "Metadata/KvHelpers/V6/MetaKvHelper.h"

namespace V6 {

Tuple MetaKvHelper::MakeMetadataValue(const FileMetadata& metadata) const
{
    // The placeholder holds the root pointer's position, so size lands at element 1, where parsing
    // expects it.
    return MakeAdaptiveTuple(TupleElement::Any(), metadata.size, metadata.creationTime,
                             metadata.updateTime);
}

FileMetadata MetaKvHelper::ParseMetadataValue(const ConstTuple& value) const
{
    FileMetadata metadata;
    metadata.size = value.Get(1).GetWord();
    metadata.creationTime = value.Get(2).GetWord();
    metadata.updateTime = value.Get(3).GetWord();
    return metadata;
}

void MetaKvHelper::UpdateMetadataValue(Tuple& value, const FileMetadata& metadata) const
{
    // Element 0 is not written, so the value keeps its root pointer; lastAccessDay has no place
    // here and is dropped.
    value.SetAdaptive(1, TupleElement::FromUInt64(metadata.size));
    value.SetAdaptive(2, TupleElement::FromUInt64(metadata.creationTime));
    value.SetAdaptive(3, TupleElement::FromUInt64(metadata.updateTime));
}

} // namespace V6
