#pragma once

#include "Metadata/KvHelpers/NodeAttrBase.h"

namespace V10 {

// The attribute records of filespace versions 4 to 10: an encrypted value is the untagged pair
// (bytes iv, bytes ciphertext), and data streams cannot be stored.
class AttributeKvHelper : public NodeKvHelper::AttrBase
{
public:
    using AttrBase::MakeValue;
    using AttrBase::ParseValue;

    Tuple MakeValue(const std::string& iv, const MemRange& ciphertext) const override;
    // Throws FilespaceVersionException "Datastreams are not supported in filespace versions <
    // V11".
    Tuple MakeValue(const FileId& stream) const override;
    // Throws KeyValueParseException ("ParseAttributeKeyValue (encrypted)", "value.ElementCount()
    // != 2") for other than two elements.
    void ParseValue(const ConstTuple& value, FsEntryAttributeValue& out) const override;
};

} // namespace V10
