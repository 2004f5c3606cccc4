#pragma once

#include "Metadata/KvHelpers/NodeMetaBase.h"

// The metadata values of filespace versions 11 and later: (root pointer, external part sub-tuple
// (uint8 type tag, uint64 size) or __empty__, sub-tuple encoded FileMetadata). The base pointer is
// a record of its own.
class MetaKvHelper : public NodeKvHelper::MetaBase
{
public:
    // The base pointer is not used: (__any__, (type, size) or __empty__ for type 0,
    // __any_suffix__).
    Tuple MakeExternalMetadataValue(const ObjectLayout::BasePointer& basePointer,
                                    const ExternalFileMetadata& metadata) const override;
    // (__any__, __any__, sub-tuple encoded FileMetadata).
    Tuple MakeMetadataValue(const FileMetadata& metadata) const override;
    FileMetadata ParseMetadataValue(const ConstTuple& value) const override;
    std::uint8_t GetExternalFileType(const ConstTuple& value) const override;
    // Always NoBasePointer.
    ObjectLayout::BasePointer ParseBasePointer(const ConstTuple& value) const override;
    // (0, 0) for __empty__ or an empty sub-tuple.
    ExternalFileMetadata ParseExternalMetadata(const ConstTuple& value) const override;
    LayoutInfo ParseLayoutValue(const ConstTuple& value) const override;
    void UpdateMetadataValue(Tuple& value, const FileMetadata& metadata) const override;
    // Always empty: the base-pointer record gives the entry.
    KeyValue MakeLinkedFileIndex(const ConstKeyValue& record) const override;
};
