// The key operations of the node record families (attributes, node references, backward and
// forward entries): the static halves of their helper interfaces.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Log/Logger.h"
#include "Metadata/KvHelpers/KeyValueParseException.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"
#include "Metadata/KvHelpers/NodeAttrBase.h"
#include "Metadata/KvHelpers/NodeBwdBase.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeRefHelper.h"

using namespace KvHelperSupport;

namespace {

constexpr std::uint8_t Node = MetadataKeySpace::NodeRecords;

// The name-key bytes that backward keys and name-key texts carry.
constexpr std::size_t NameKeyPrefixSize = 8;

MemRange NameKeyPrefix(const MemRange& nameKey, const char* operation)
{
    if (nameKey.GetSize() < NameKeyPrefixSize)
    {
        THROW_EXCEPTION(KeyValueParseException(), operation, "nameKey.size() < 8",
                        nameKey.GetSize());
    }
    return MemRange(nameKey.GetData(), NameKeyPrefixSize);
}

} // namespace

// Attributes.

bool NodeKvHelper::AttrBase::IsAttributeKey(const ConstTuple& key)
{
    return HasSpaceAndKind(key, Node, NodeRecordKind::Attribute);
}

Tuple NodeKvHelper::AttrBase::MakeKey(const FsEntryAttribute& attribute)
{
    return MakeAdaptiveTuple(Node, attribute.fileId, NodeRecordKind::Attribute,
                             std::string_view(attribute.name),
                             static_cast<std::uint32_t>(attribute.visibility));
}

TupleRange NodeKvHelper::AttrBase::MakeAttributesRange(const FileId& id)
{
    return MakePrefixRange(MakeAdaptiveTuple(Node, id, NodeRecordKind::Attribute));
}

TupleRange NodeKvHelper::AttrBase::MakeNameRange(const FileId& id, const std::string& name)
{
    return MakePrefixRange(
        MakeAdaptiveTuple(Node, id, NodeRecordKind::Attribute, std::string_view(name)));
}

Tuple NodeKvHelper::AttrBase::MakeValue(const MemRange& bytes)
{
    return MakeAdaptiveTuple(bytes);
}

void NodeKvHelper::AttrBase::ParseKey(const ConstTuple& key, FsEntryAttribute& attribute)
{
    if (key.Count() != 5)
    {
        THROW_EXCEPTION(KeyValueParseException(), "ParseAttributeKeyValue (encrypted)",
                        "key.ElementCount() != 5");
    }
    FsEntryAttribute parsed;
    parsed.fileId = key.Get(1).AsFileId();
    parsed.name = PayloadString(key.Get(3));
    parsed.visibility = static_cast<AttributeVisibility>(key.Get(4).GetWord());
    attribute = std::move(parsed);
}

void NodeKvHelper::AttrBase::ParseValue(const ConstTuple& value, MemRange& bytes)
{
    if (value.Count() != 1)
    {
        THROW_EXCEPTION(KeyValueParseException(), "ParseAttributeKeyValue (unencrypted)",
                        "value.ElementCount() != 1");
    }
    bytes = Payload(value.Get(0));
}

void NodeKvHelper::AttrBase::Parse(const ConstTuple& key, const ConstTuple& value,
                                   FsEntryAttribute& attribute, MemRange& bytes)
{
    ParseKey(key, attribute);
    if (!value.IsEmpty())
    {
        ParseValue(value, bytes);
    }
}

void NodeKvHelper::AttrBase::ParseKeyAndValue(const ConstTuple& key, const ConstTuple& value,
                                              FsEntryAttribute& attribute,
                                              FsEntryAttributeValue& out) const
{
    ParseKey(key, attribute);
    if (!value.IsEmpty())
    {
        ParseValue(value, out);
    }
}

// Node references.

Tuple NodeKvHelper::NodeRefHelper::MakeKey(const FileId& node, const FileId& referenced)
{
    return MakeAdaptiveTuple(Node, node, NodeRecordKind::NodeReference, referenced);
}

TupleRange NodeKvHelper::NodeRefHelper::MakeRange(const FileId& node)
{
    return MakePrefixRange(MakeAdaptiveTuple(Node, node, NodeRecordKind::NodeReference));
}

// Backward entries.

bool NodeKvHelper::BwdBase::IsBwdKey(const ConstTuple& key)
{
    return HasSpaceAndKind(key, Node, NodeRecordKind::Backward);
}

void NodeKvHelper::BwdBase::ParseKey(const ConstTuple& key, FileId* parent, FileId* linkId,
                                     BasicMutableBuffer* nameKey)
{
    if (linkId != nullptr)
    {
        *linkId = key.Get(1).AsFileId();
    }
    if (parent != nullptr)
    {
        *parent = key.Get(3).AsFileId();
    }
    if (nameKey != nullptr)
    {
        ReplaceContent(*nameKey, Payload(key.Get(4)));
    }
}

FileId NodeKvHelper::BwdBase::GetParentId(const ConstTuple& key)
{
    return key.Get(3).AsFileId();
}

MutableBuffer NodeKvHelper::BwdBase::GetEncryptedName(const ConstTuple& value)
{
    return MutableBuffer(Payload(value.Get(0)));
}

TupleRange NodeKvHelper::BwdBase::MakeBwdRange(const LinkId& linkId)
{
    return MakePrefixRange(MakeAdaptiveTuple(Node, linkId, NodeRecordKind::Backward));
}

// Forward entries.

NodeKvHelper::FwdBase::FwdBase(std::unique_ptr<BwdBase> bwd)
    : bwd(std::move(bwd))
{}

NodeKvHelper::FwdBase::~FwdBase() = default;

bool NodeKvHelper::FwdBase::IsFwdKey(const ConstTuple& key)
{
    return HasSpaceAndKind(key, Node, NodeRecordKind::Forward);
}

Tuple NodeKvHelper::FwdBase::MakeDirPrefix(const FileId& parent)
{
    return MakeAdaptiveTuple(Node, parent, NodeRecordKind::Forward);
}

Tuple NodeKvHelper::FwdBase::MakeKey(const FileId& parent, const MemRange& nameKey)
{
    return MakeAdaptiveTuple(Node, parent, NodeRecordKind::Forward, nameKey);
}

TupleRange NodeKvHelper::FwdBase::MakeDirEntriesRange(const FileId& parent)
{
    return MakePrefixRange(MakeDirPrefix(parent));
}

TupleRange NodeKvHelper::FwdBase::MakeEntryRange(const FileId& parent, const MemRange& nameKey)
{
    return MakeSingleKeyRange(MakeKey(parent, nameKey));
}

void NodeKvHelper::FwdBase::ParseKey(const ConstTuple& key, FileId* parent,
                                     BasicMutableBuffer* nameKey)
{
    if (parent != nullptr)
    {
        *parent = key.Get(1).AsFileId();
    }
    if (nameKey != nullptr)
    {
        ReplaceContent(*nameKey, Payload(key.Get(3)));
    }
}

FileId NodeKvHelper::FwdBase::GetParentId(const ConstTuple& key)
{
    return key.Get(1).AsFileId();
}

std::uint8_t NodeKvHelper::FwdBase::GetRecordKind(const ConstTuple& key)
{
    return LowByte(key.Get(2));
}

std::string NodeKvHelper::FwdBase::GetNameKey(const ConstTuple& key)
{
    return MemRangeToString(NameKeyPrefix(Payload(key.Get(3)), "GetNameKey"));
}

std::string NodeKvHelper::FwdBase::NameKeyToString(const MemRange& nameKey)
{
    return MemRangeToString(NameKeyPrefix(nameKey, "NameKeyToString"));
}

std::string NodeKvHelper::FwdBase::MemRangeToString(const MemRange& bytes)
{
    return bytes.GetSize() == 0 ? std::string() : std::string(bytes.GetData(), bytes.GetSize());
}

KeyValue NodeKvHelper::FwdBase::MakeBwdKeyFromFwd(const ConstKeyValue& record) const
{
    if (!IsFwdKey(record.key))
    {
        return KeyValue();
    }
    const MemRange prefix = NameKeyPrefix(Payload(record.key.Get(3)), "MakeBwdKeyFromFwd");
    return KeyValue(MakeAdaptiveTuple(Node, GetLinkId(record.value), NodeRecordKind::Backward,
                                      record.key.Get(1).AsFileId(), prefix),
                    Tuple());
}

LinkId NodeKvHelper::FwdBase::GetLinkId(const ConstTuple& value) const
{
    return GetEntryId(value);
}

FileId NodeKvHelper::FwdBase::GetEntryId(const ConstTuple& value) const
{
    return value.Get(1).AsFileId();
}

KeyValue NodeKvHelper::FwdBase::MakeBwdKeyValue(const ConstKeyValue& record) const
{
    if (!IsFwdKey(record.key))
    {
        return KeyValue();
    }
    try
    {
        KeyValue bwdRecord = MakeBwdKeyFromFwd(record);
        MutableBuffer encryptedName;
        std::uint8_t type = 0;
        MutableBuffer cryptoKey;
        std::optional<MutableBuffer> bwdCryptoKey;
        MutableBuffer bwdChainKey;
        ParseValue(record.value,
                   FwdEntryCryptoFields(&encryptedName, nullptr, &type, &cryptoKey, &bwdCryptoKey,
                                        &bwdChainKey, nullptr, nullptr));
        std::optional<MemRange> bwdCryptoKeyRange;
        if (bwdCryptoKey.has_value())
        {
            bwdCryptoKeyRange = bwdCryptoKey->GetMemRange();
        }
        bwdRecord.value = bwd->MakeValue(BwdValueParams(encryptedName.GetMemRange(), type,
                                                        cryptoKey.GetMemRange(), bwdCryptoKeyRange,
                                                        bwdChainKey.GetMemRange()));
        return bwdRecord;
    }
    catch (const KeyValueParseException& error)
    {
        LogUnindexedRecord(record, error);
    }
    catch (const std::out_of_range& error)
    {
        LogUnindexedRecord(record, error);
    }
    return KeyValue();
}

void NodeKvHelper::FwdBase::LogUnindexedRecord(const ConstKeyValue& record,
                                               const std::exception& error)
{
    // The bytes are printed raw: a malformed record may not even walk as a tuple.
    static const Logger logger("Metadata.PathIndex");
    logger.Log(LogLevel::Warning, "Malformed forward record left without a backward record: ",
               TupleElement::FromMemRange(record.key.GetMemRange()).ToString(), " -> ",
               TupleElement::FromMemRange(record.value.GetMemRange()).ToString(), ": ",
               error.what());
}
