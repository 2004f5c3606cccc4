#include "Metadata/KvHelpers/AttributeKvHelperWrapper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Metadata/KvHelpers/NodeAttrBase.h"

AttributeKvHelperWrapper::AttributeKvHelperWrapper(std::unique_ptr<NodeKvHelper> helper)
    : helper(std::move(helper))
{}

AttributeKvHelperWrapper::~AttributeKvHelperWrapper() = default;

Tuple AttributeKvHelperWrapper::MakeAttributeKey(const FsEntryAttribute& attribute) const
{
    return NodeKvHelper::AttrBase::MakeKey(attribute);
}

bool AttributeKvHelperWrapper::IsAttributeKey(const ConstTuple& key) const
{
    return NodeKvHelper::AttrBase::IsAttributeKey(key);
}

TupleRange AttributeKvHelperWrapper::MakeAttributesRange(const FileId& id) const
{
    return NodeKvHelper::AttrBase::MakeAttributesRange(id);
}

TupleRange AttributeKvHelperWrapper::MakeNameRange(const FileId& id, const std::string& name) const
{
    return NodeKvHelper::AttrBase::MakeNameRange(id, name);
}

Tuple AttributeKvHelperWrapper::MakeAttributeValue(const MemRange& bytes) const
{
    return NodeKvHelper::AttrBase::MakeValue(bytes);
}

Tuple AttributeKvHelperWrapper::MakeAttributeValue(const std::string& iv,
                                                   const MemRange& ciphertext) const
{
    return helper->GetAttrHelper().MakeValue(iv, ciphertext);
}

Tuple AttributeKvHelperWrapper::MakeAttributeValue(const FileId& stream) const
{
    return helper->GetAttrHelper().MakeValue(stream);
}

void AttributeKvHelperWrapper::ParseAttributeKeyValue(const ConstTuple& key,
                                                      const ConstTuple& value,
                                                      FsEntryAttribute& attribute,
                                                      MemRange& bytes) const
{
    NodeKvHelper::AttrBase::Parse(key, value, attribute, bytes);
}

void AttributeKvHelperWrapper::ParseAttributeKeyValue(const ConstTuple& key,
                                                      const ConstTuple& value,
                                                      FsEntryAttribute& attribute,
                                                      FsEntryAttributeValue& out) const
{
    helper->GetAttrHelper().ParseKeyAndValue(key, value, attribute, out);
}

void AttributeKvHelperWrapper::ParseAttributeKey(const ConstTuple& key,
                                                 FsEntryAttribute& attribute) const
{
    NodeKvHelper::AttrBase::ParseKey(key, attribute);
}

void AttributeKvHelperWrapper::ParseAttributeValue(const ConstTuple& value, MemRange& bytes) const
{
    NodeKvHelper::AttrBase::ParseValue(value, bytes);
}

void AttributeKvHelperWrapper::ParseAttributeValue(const ConstTuple& value,
                                                   FsEntryAttributeValue& out) const
{
    helper->GetAttrHelper().ParseValue(value, out);
}
