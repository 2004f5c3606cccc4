#pragma once

#include "Metadata/KvHelpers/NodeMetaBase.h"

namespace V10 {

// The metadata values of filespace versions 9 and 10: (root pointer, embedded base pointer of an
// external file or __empty__, sub-tuple encoded FileMetadata). The embedded pointer carries the
// external file's type tag and size.
class MetaKvHelper : public NodeKvHelper::MetaBase
{
public:
    // (__any__, embedded pointer or __empty__, __any_suffix__).
    Tuple MakeExternalMetadataValue(const ObjectLayout::BasePointer& basePointer,
                                    const ExternalFileMetadata& metadata) const override;
    // (__any__, __any__, sub-tuple encoded FileMetadata).
    Tuple MakeMetadataValue(const FileMetadata& metadata) const override;
    FileMetadata ParseMetadataValue(const ConstTuple& value) const override;
    std::uint8_t GetExternalFileType(const ConstTuple& value) const override;
    ObjectLayout::BasePointer ParseBasePointer(const ConstTuple& value) const override;
    ExternalFileMetadata ParseExternalMetadata(const ConstTuple& value) const override;
    LayoutInfo ParseLayoutValue(const ConstTuple& value) const override;
    void UpdateMetadataValue(Tuple& value, const FileMetadata& metadata) const override;
    // The linked-file record of a global metadata record whose value carries a single-object
    // pointer; empty for any other record and for a value too short to carry a pointer.
    KeyValue MakeLinkedFileIndex(const ConstKeyValue& record) const override;
};

} // namespace V10
