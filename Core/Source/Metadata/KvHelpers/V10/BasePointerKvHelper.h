#pragma once

#include "Metadata/KvHelpers/NodeBasePointerBase.h"

namespace V10 {

// Filespace versions up to 10 have no base-pointer record (versions 9 and 10 embed the pointer in
// the metadata value): no key is a base-pointer key and the value operations throw
// NotImplementedException "This operation is not implemented.".
class BasePointerKvHelper : public NodeKvHelper::BasePointerBase
{
public:
    bool IsBasePointerKey(const ConstTuple& key) const override;
    // The empty tuple.
    Tuple MakeBasePointerKey(const FileId& id) const override;
    ObjectLayout::BasePointer ParseValue(const ConstTuple& value) const override;
    Tuple MakeValue(const ObjectLayout::BasePointer& pointer) const override;
    // Always an empty key and value.
    KeyValue MakeLinkedFileIndex(const KeyValue& record) const override;
};

} // namespace V10
