#pragma once

#include "Metadata/KvHelpers/NodeMetaBase.h"

namespace V8 {

// What the metadata values of filespace versions up to 8 share: they carry no external part and
// no base pointer, so those reads give NoBasePointer and (0, 0) and writing them throws
// FilespaceVersionException "Base root pointer is not supported in filespace versions < V9".
class MetaKvHelperCommon : public NodeKvHelper::MetaBase
{
public:
    Tuple MakeExternalMetadataValue(const ObjectLayout::BasePointer& basePointer,
                                    const ExternalFileMetadata& metadata) const override;
    std::uint8_t GetExternalFileType(const ConstTuple& value) const override;
    ObjectLayout::BasePointer ParseBasePointer(const ConstTuple& value) const override;
    ExternalFileMetadata ParseExternalMetadata(const ConstTuple& value) const override;
    LayoutInfo ParseLayoutValue(const ConstTuple& value) const override;
    KeyValue MakeLinkedFileIndex(const ConstKeyValue& record) const override;
};

} // namespace V8
