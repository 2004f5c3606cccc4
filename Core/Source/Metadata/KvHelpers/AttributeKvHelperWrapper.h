#pragma once

#include "Metadata/KvHelpers/AttributeKvHelperBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"

// The attribute records of filespace versions 4 and later: forwards every operation to the
// attribute helper of the helper set it owns.
class AttributeKvHelperWrapper : public AttributeKvHelperBase
{
public:
    explicit AttributeKvHelperWrapper(std::unique_ptr<NodeKvHelper> helper);
    ~AttributeKvHelperWrapper() override;

    Tuple MakeAttributeKey(const FsEntryAttribute& attribute) const override;
    bool IsAttributeKey(const ConstTuple& key) const override;
    TupleRange MakeAttributesRange(const FileId& id) const override;
    TupleRange MakeNameRange(const FileId& id, const std::string& name) const override;
    Tuple MakeAttributeValue(const MemRange& bytes) const override;
    Tuple MakeAttributeValue(const std::string& iv, const MemRange& ciphertext) const override;
    Tuple MakeAttributeValue(const FileId& stream) const override;
    void ParseAttributeKeyValue(const ConstTuple& key, const ConstTuple& value,
                                FsEntryAttribute& attribute, MemRange& bytes) const override;
    void ParseAttributeKeyValue(const ConstTuple& key, const ConstTuple& value,
                                FsEntryAttribute& attribute,
                                FsEntryAttributeValue& out) const override;
    void ParseAttributeKey(const ConstTuple& key, FsEntryAttribute& attribute) const override;
    void ParseAttributeValue(const ConstTuple& value, MemRange& bytes) const override;
    void ParseAttributeValue(const ConstTuple& value, FsEntryAttributeValue& out) const override;

    const NodeKvHelper& GetNodeKvHelper() const { return *helper; }

private:
    std::unique_ptr<NodeKvHelper> helper;
};
