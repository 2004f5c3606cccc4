#pragma once

#include "Metadata/KvHelpers/AttributeKvHelperBase.h"

#include <cstdint>

namespace V3 {

// The extended-attribute records of filespace version 3, in a key space of their own and in the
// fixed element encoding: key (uint8 132, FileId entry, text name, uint32 visibility), value
// (bytes plain), (bytes iv, bytes ciphertext) or the empty tuple. Data streams cannot be stored.
// Other clients read these records: the layouts never change. Stateless: safe from any thread.
class AttributeKvHelper : public AttributeKvHelperBase
{
public:
    // The most bytes a byte element of the fixed encoding carries.
    static constexpr std::uint64_t MaxElementBytes = 0xFFFF;

    Tuple MakeAttributeKey(const FsEntryAttribute& attribute) const override;
    // The low byte of element 0 is 132; no other element, and not the kind, is looked at. Throws
    // std::out_of_range for the empty key.
    bool IsAttributeKey(const ConstTuple& key) const override;
    TupleRange MakeAttributesRange(const FileId& id) const override;
    TupleRange MakeNameRange(const FileId& id, const std::string& name) const override;

    // The value forms refuse more than MaxElementBytes in any element with
    // InvalidArgumentException: the encoding would silently cut the bytes, and the caller would
    // store a different value than it was given.
    Tuple MakeAttributeValue(const MemRange& bytes) const override;
    Tuple MakeAttributeValue(const std::string& iv, const MemRange& ciphertext) const override;
    // Throws FilespaceVersionException "Datastreams are not supported in filespace versions < V9".
    Tuple MakeAttributeValue(const FileId& stream) const override;

    void ParseAttributeKeyValue(const ConstTuple& key, const ConstTuple& value,
                                FsEntryAttribute& attribute, MemRange& bytes) const override;
    void ParseAttributeKeyValue(const ConstTuple& key, const ConstTuple& value,
                                FsEntryAttribute& attribute,
                                FsEntryAttributeValue& out) const override;
    // Requires four elements; element 0 is not checked.
    void ParseAttributeKey(const ConstTuple& key, FsEntryAttribute& attribute) const override;
    // Requires one element.
    void ParseAttributeValue(const ConstTuple& value, MemRange& bytes) const override;
    // Requires two elements: the IV and the ciphertext.
    void ParseAttributeValue(const ConstTuple& value, FsEntryAttributeValue& out) const override;
};

} // namespace V3
