#pragma once

#include "Metadata/KvHelpers/NodeAttrBase.h"

// The attribute records of filespace versions 11 and later: a stored value is tagged, (uint8 0,
// sub-tuple (bytes iv, bytes ciphertext)) or (uint8 1, sub-tuple (FileId stream)).
class AttributeKvHelper : public NodeKvHelper::AttrBase
{
public:
    using AttrBase::MakeValue;
    using AttrBase::ParseValue;

    Tuple MakeValue(const std::string& iv, const MemRange& ciphertext) const override;
    Tuple MakeValue(const FileId& stream) const override;
    // Throws KeyValueParseException ("AttributeKvHelper::ParseValue", the condition) for other
    // than two elements, and with "Unexpected FsEntryAttributeType: " and the tag for an unknown
    // tag; std::out_of_range when the inner tuple lacks an element the tag needs.
    void ParseValue(const ConstTuple& value, FsEntryAttributeValue& out) const override;
};
