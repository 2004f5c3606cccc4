#include "Metadata/KvHelpers/V3/AttributeKvHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Metadata/KvHelpers/KeyValueParseException.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"

using namespace KvHelperSupport;

namespace {

constexpr std::uint8_t V3AttributeSpace = MetadataKeySpace::V3Attributes;

// Refuses bytes the fixed encoding would cut, before any record is built from them.
void CheckV3AttributeElement(const char* what, std::uint64_t size)
{
    if (size > V3::AttributeKvHelper::MaxElementBytes)
    {
        THROW_EXCEPTION(InvalidArgumentException(std::string("Attribute ") + what + " of " +
                                                 std::to_string(size) +
                                                 " bytes exceeds the 65535 bytes that filespace "
                                                 "version 3 can store"));
    }
}

} // namespace

namespace V3 {

Tuple AttributeKvHelper::MakeAttributeKey(const FsEntryAttribute& attribute) const
{
    return MakeTuple(V3AttributeSpace, attribute.fileId, std::string_view(attribute.name),
                     static_cast<std::uint32_t>(attribute.visibility));
}

bool AttributeKvHelper::IsAttributeKey(const ConstTuple& key) const
{
    return LowByte(key.Get(0)) == V3AttributeSpace;
}

TupleRange AttributeKvHelper::MakeAttributesRange(const FileId& id) const
{
    return MakePrefixRange(MakeTuple(V3AttributeSpace, id));
}

TupleRange AttributeKvHelper::MakeNameRange(const FileId& id, const std::string& name) const
{
    return MakePrefixRange(MakeTuple(V3AttributeSpace, id, std::string_view(name)));
}

Tuple AttributeKvHelper::MakeAttributeValue(const MemRange& bytes) const
{
    CheckV3AttributeElement("value", bytes.GetSize());
    return MakeTuple(bytes);
}

Tuple AttributeKvHelper::MakeAttributeValue(const std::string& iv, const MemRange& ciphertext) const
{
    CheckV3AttributeElement("IV", iv.size());
    CheckV3AttributeElement("ciphertext", ciphertext.GetSize());
    return MakeTuple(MemRange(iv.data(), iv.size()), ciphertext);
}

Tuple AttributeKvHelper::MakeAttributeValue(const FileId&) const
{
    THROW_EXCEPTION(
        FilespaceVersionException("Datastreams are not supported in filespace versions < V9"));
}

void AttributeKvHelper::ParseAttributeKeyValue(const ConstTuple& key, const ConstTuple& value,
                                               FsEntryAttribute& attribute, MemRange& bytes) const
{
    ParseAttributeKey(key, attribute);
    if (!value.IsEmpty())
    {
        ParseAttributeValue(value, bytes);
    }
}

void AttributeKvHelper::ParseAttributeKeyValue(const ConstTuple& key, const ConstTuple& value,
                                               FsEntryAttribute& attribute,
                                               FsEntryAttributeValue& out) const
{
    ParseAttributeKey(key, attribute);
    if (!value.IsEmpty())
    {
        ParseAttributeValue(value, out);
    }
}

void AttributeKvHelper::ParseAttributeKey(const ConstTuple& key, FsEntryAttribute& attribute) const
{
    if (key.Count() != 4)
    {
        THROW_EXCEPTION(KeyValueParseException(), "ParseAttributeKeyValue",
                        "key.ElementCount() != 4");
    }
    ElementReader elements(key);
    elements.Skip();
    FsEntryAttribute parsed;
    parsed.fileId = elements.Next().AsFileId();
    parsed.name = PayloadString(elements.Next());
    parsed.visibility = static_cast<AttributeVisibility>(elements.Next().GetWord());
    attribute = std::move(parsed);
}

void AttributeKvHelper::ParseAttributeValue(const ConstTuple& value, MemRange& bytes) const
{
    if (value.Count() != 1)
    {
        THROW_EXCEPTION(KeyValueParseException(), "ParseAttributeKeyValue (unencrypted)",
                        "value.ElementCount() != 1");
    }
    bytes = Payload(value.Get(0));
}

void AttributeKvHelper::ParseAttributeValue(const ConstTuple& value,
                                            FsEntryAttributeValue& out) const
{
    if (value.Count() != 2)
    {
        THROW_EXCEPTION(KeyValueParseException(), "ParseAttributeKeyValue (encrypted)",
                        "value.ElementCount() != 2");
    }
    ElementReader elements(value);
    const MemRange iv = Payload(elements.Next());
    out = EncryptedAttributeValue{iv, Payload(elements.Next())};
}

} // namespace V3
