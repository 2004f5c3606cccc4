#include "Metadata/KvHelpers/V3/PathKvHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Log/Logger.h"
#include "ConfigManager/KeyRangeQueries.h"
#include "DevSupport/DebugPointManager.h"
#include "Metadata/KvHelpers/KeyValueParseException.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"

using namespace KvHelperSupport;

namespace {

constexpr std::uint8_t V3PathSpace = MetadataKeySpace::V3Paths;
constexpr std::uint64_t V3SharedToIndex = 4;

const Logger& PathRecordsLogger()
{
    static const Logger logger("Metadata.V3.PathKvHelper");
    return logger;
}

MemRange IvRange(const std::string& bytes)
{
    return MemRange(bytes.data(), bytes.size());
}

// Whether the key's first two elements have the low bytes given; false for a shorter key.
bool HasSpaceAndRecord(const ConstTuple& key, std::uint8_t record)
{
    ElementReader elements(key);
    if (elements.IsEnd() || LowByte(elements.Next()) != V3PathSpace || elements.IsEnd())
    {
        return false;
    }
    return LowByte(elements.Next()) == record;
}

// Element 4 as stored: the empty element for an empty list (which clears a stored one), else a
// sub-tuple of one UUID per principal, in list order.
Tuple MakeSharedToElement(const V3::PathKvHelper::SharedToList& sharedTo)
{
    Tuple list;
    list.Reserve(sharedTo.size() * 17);
    for (const auto& principal : sharedTo)
    {
        list.Append(TupleElement::FromUuid(principal));
    }
    return list;
}

void WriteSharedTo(Tuple& value, const V3::PathKvHelper::SharedToList& sharedTo)
{
    if (sharedTo.empty())
    {
        if (value.Count() > V3SharedToIndex)
        {
            value.Set(V3SharedToIndex, TupleElement::Empty());
        }
        return;
    }
    const Tuple list = MakeSharedToElement(sharedTo);
    value.Set(V3SharedToIndex, TupleElement::FromConstTuple(list));
}

void ReadSharedTo(const ConstTuple& value, std::uint64_t count,
                  V3::PathKvHelper::SharedToList& sharedTo)
{
    sharedTo.clear();
    if (count <= V3SharedToIndex)
    {
        return;
    }
    const TupleElement element = value.Get(V3SharedToIndex);
    if (element.GetType() == TupleElementType::Empty)
    {
        return;
    }
    ElementReader principals(AsTuple(element));
    while (!principals.IsEnd())
    {
        sharedTo.push_back(principals.Next().AsUuid());
    }
}

} // namespace

namespace V3 {

Tuple PathKvHelper::MakeFwdKey(const FileId& parent, const MemRange& nameHash)
{
    return MakeTuple(V3PathSpace, FwdRecord, parent, nameHash);
}

MutableBuffer PathKvHelper::MakeFwdKeyBuffer(const FileId& parent, const MemRange& nameHash)
{
    return MutableBuffer(MakeFwdKey(parent, nameHash).GetMemRange());
}

void PathKvHelper::ParseFwdKey(const ConstTuple& key, FileId& parent, BasicMutableBuffer& nameHash)
{
    if (key.Count() != 4)
    {
        THROW_EXCEPTION(KeyValueParseException(), "ParseFwdKey (encrypted)",
                        "key.ElementCount() != 4");
    }
    parent = key.Get(2).AsFileId();
    ReplaceContent(nameHash, Payload(key.Get(3)));
}

Tuple PathKvHelper::MakeFwdValue(const std::string& iv, const MemRange& nameCiphertext,
                                 const FileId& entry, FsEntry::Type type)
{
    return MakeTuple(IvRange(iv), nameCiphertext, entry, static_cast<std::uint8_t>(type));
}

void PathKvHelper::ParseFwdValueEncrypted(const ConstTuple& value, FileId& entry)
{
    if (value.Count() != 4)
    {
        THROW_EXCEPTION(KeyValueParseException(), "ParseFwdValueEncrypted",
                        "value.ElementCount() != 4");
    }
    entry = value.Get(2).AsFileId();
}

void PathKvHelper::ParseFwdValue(const ConstTuple& value, std::string& iv,
                                 BasicMutableBuffer& nameCiphertext, FileId& entry,
                                 FsEntry::Type& type)
{
    if (value.Count() != 4)
    {
        THROW_EXCEPTION(KeyValueParseException(), "ParseFwdValueEncrypted",
                        "value.ElementCount() != 4");
    }
    ElementReader elements(value);
    iv = PayloadString(elements.Next());
    ReplaceContent(nameCiphertext, Payload(elements.Next()));
    entry = elements.Next().AsFileId();
    type = static_cast<FsEntry::Type>(LowByte(elements.Next()));
}

Tuple PathKvHelper::MakeBwdKey(const FileId& entry)
{
    return MakeTuple(V3PathSpace, BwdRecord, entry);
}

void PathKvHelper::ParseBwdKey(const ConstTuple& key, FileId& entry)
{
    if (key.Count() != 3)
    {
        THROW_EXCEPTION(KeyValueParseException(), "ParseBwdKey", "key.ElementCount() != 3");
    }
    entry = key.Get(2).AsFileId();
}

Tuple PathKvHelper::MakeBwdValue(const FileId& parent, const std::string& iv,
                                 const MemRange& nameCiphertext, const MemRange& keyCiphertext,
                                 const SharedToList& sharedTo)
{
    Tuple value = keyCiphertext.GetSize() == 0
                      ? MakeTuple(parent, IvRange(iv), nameCiphertext)
                      : MakeTuple(parent, IvRange(iv), nameCiphertext, keyCiphertext);
    WriteSharedTo(value, sharedTo);
    return value;
}

void PathKvHelper::ParseBwdValue(const ConstTuple& value, FileId& parent, std::string& iv,
                                 BasicMutableBuffer& nameCiphertext,
                                 BasicMutableBuffer& keyCiphertext, SharedToList* sharedTo)
{
    const std::uint64_t count = value.Count();
    if (count < 3)
    {
        THROW_EXCEPTION(KeyValueParseException(), "ParseBwdValue (encrypted)",
                        "value.ElementCount() < 3");
    }
    ElementReader elements(value);
    parent = elements.Next().AsFileId();
    iv = PayloadString(elements.Next());
    ReplaceContent(nameCiphertext, Payload(elements.Next()));
    // An empty element 3 (the padding before a sharedTo list) has no payload: no key.
    ReplaceContent(keyCiphertext, count > 3 ? Payload(elements.Next()) : MemRange());
    if (sharedTo != nullptr)
    {
        ReadSharedTo(value, count, *sharedTo);
    }
}

FileId PathKvHelper::BwdGetParentId(const ConstTuple& value)
{
    return value.Get(0).AsFileId();
}

void PathKvHelper::BwdGetSharedTo(const ConstTuple& value, SharedToList& sharedTo)
{
    const std::uint64_t count = value.Count();
    if (count < 3)
    {
        THROW_EXCEPTION(KeyValueParseException(), "BwdGetSharedTo (encrypted)",
                        "value.ElementCount() < 3");
    }
    ReadSharedTo(value, count, sharedTo);
}

Tuple PathKvHelper::BwdSetSharedTo(const ConstTuple& value, const SharedToList& sharedTo)
{
    if (IsDebugConditionSet("SimulateMissingCryptoKey"))
    {
        const Logger& log = PathRecordsLogger();
        if (log.IsEnabled(LogLevel::Warning))
        {
            log.Log(LogLevel::Warning, "Intentionally dropping crypto key!");
        }
        Tuple truncated;
        truncated.Assign(value.SubTuple(0, 3));
        return truncated;
    }
    if (value.Count() < 4)
    {
        THROW_EXCEPTION(KeyValueParseException(), "BwdSetSharedTo (encrypted)",
                        "value.ElementCount() < 4");
    }
    Tuple updated;
    updated.Assign(value);
    WriteSharedTo(updated, sharedTo);
    return updated;
}

Tuple PathKvHelper::MakeLinkKey(const OptionalParentId&, const FileId& entry)
{
    return MakeLinkKey(entry);
}

Tuple PathKvHelper::MakeLinkKey(const FileId& entry)
{
    return MakeTuple(V3PathSpace, LinkRecord, entry);
}

void PathKvHelper::ParseLinkKey(const ConstTuple& key, OptionalParentId&, FileId& entry)
{
    if (key.Count() != 3)
    {
        THROW_EXCEPTION(KeyValueParseException(), "ParseLinkKey", "key.ElementCount() != 3");
    }
    entry = key.Get(2).AsFileId();
}

Tuple PathKvHelper::MakeLinkValue(const std::string& iv, const MemRange& targetCiphertext)
{
    return MakeTuple(IvRange(iv), targetCiphertext);
}

void PathKvHelper::ParseLinkValue(const ConstTuple& value, std::string& iv,
                                  BasicMutableBuffer& targetCiphertext)
{
    if (value.Count() != 2)
    {
        THROW_EXCEPTION(KeyValueParseException(), "ParseLinkValue (encrypted)",
                        "value.ElementCount() != 2");
    }
    ElementReader elements(value);
    iv = PayloadString(elements.Next());
    ReplaceContent(targetCiphertext, Payload(elements.Next()));
}

FileId PathKvHelper::GetKeyFileId(const ConstTuple& key)
{
    return key.Get(2).AsFileId();
}

bool PathKvHelper::IsPathKey(const ConstTuple& key)
{
    return HasSpace(key, V3PathSpace);
}

bool PathKvHelper::IsFwdKey(const ConstTuple& key)
{
    return HasSpaceAndRecord(key, FwdRecord);
}

bool PathKvHelper::IsBwdKey(const ConstTuple& key)
{
    return HasSpaceAndRecord(key, BwdRecord);
}

std::uint8_t PathKvHelper::GetRecordType(const ConstTuple& key)
{
    return LowByte(key.Get(1));
}

TupleRange PathKvHelper::FwdRangeOfParent(const FileId& parent)
{
    return MakePrefixRange(MakeTuple(V3PathSpace, FwdRecord, parent));
}

TupleRange PathKvHelper::FwdSpaceRange()
{
    return MakePrefixRange(MakeTuple(V3PathSpace, FwdRecord));
}

TupleRange PathKvHelper::BwdSpaceRange()
{
    return MakePrefixRange(MakeTuple(V3PathSpace, BwdRecord));
}

TupleRange PathKvHelper::PathSpaceRange()
{
    return MakePrefixRange(MakeTuple(V3PathSpace));
}

std::function<bool(const ConstTuple&)> PathKvHelper::PathSpaceFilter()
{
    return MakeNotificationFilter(PathSpaceRange());
}

} // namespace V3
