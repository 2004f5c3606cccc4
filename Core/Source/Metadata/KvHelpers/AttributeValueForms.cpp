// The version-specific value forms of extended-attribute records.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Metadata/KvHelpers/AttributeKvHelper.h"
#include "Metadata/KvHelpers/KeyValueParseException.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/V10/AttributeKvHelper.h"

using namespace KvHelperSupport;

namespace {

Tuple MakeEncryptedPair(const std::string& iv, const MemRange& ciphertext)
{
    return MakeAdaptiveTuple(MemRange(iv.data(), iv.size()), ciphertext);
}

EncryptedAttributeValue ParseEncryptedPair(const ConstTuple& pair)
{
    return {Payload(pair.Get(0)), Payload(pair.Get(1))};
}

} // namespace

Tuple AttributeKvHelper::MakeValue(const std::string& iv, const MemRange& ciphertext) const
{
    return MakeAdaptiveTuple(static_cast<std::uint8_t>(FsEntryAttributeType::EncryptedValue),
                             static_cast<const ConstTuple&>(MakeEncryptedPair(iv, ciphertext)));
}

Tuple AttributeKvHelper::MakeValue(const FileId& stream) const
{
    return MakeAdaptiveTuple(static_cast<std::uint8_t>(FsEntryAttributeType::DataStream),
                             static_cast<const ConstTuple&>(MakeAdaptiveTuple(stream)));
}

void AttributeKvHelper::ParseValue(const ConstTuple& value, FsEntryAttributeValue& out) const
{
    if (value.Count() != 2)
    {
        THROW_EXCEPTION(KeyValueParseException(), "AttributeKvHelper::ParseValue",
                        "value.ElementCount() != 2");
    }
    const std::uint8_t tag = LowByte(value.Get(0));
    const ConstTuple inner = AsTuple(value.Get(1));
    switch (static_cast<FsEntryAttributeType>(tag))
    {
    case FsEntryAttributeType::DataStream:
        out = inner.Get(0).AsFileId();
        return;
    case FsEntryAttributeType::EncryptedValue:
        out = ParseEncryptedPair(inner);
        return;
    }
    THROW_EXCEPTION(KeyValueParseException(), "AttributeKvHelper::ParseValue",
                    "Unexpected FsEntryAttributeType: ", static_cast<unsigned>(tag));
}

Tuple V10::AttributeKvHelper::MakeValue(const std::string& iv, const MemRange& ciphertext) const
{
    return MakeEncryptedPair(iv, ciphertext);
}

Tuple V10::AttributeKvHelper::MakeValue(const FileId&) const
{
    THROW_EXCEPTION(
        FilespaceVersionException("Datastreams are not supported in filespace versions < V11"));
}

void V10::AttributeKvHelper::ParseValue(const ConstTuple& value, FsEntryAttributeValue& out) const
{
    if (value.Count() != 2)
    {
        THROW_EXCEPTION(KeyValueParseException(), "ParseAttributeKeyValue (encrypted)",
                        "value.ElementCount() != 2");
    }
    out = ParseEncryptedPair(value);
}
