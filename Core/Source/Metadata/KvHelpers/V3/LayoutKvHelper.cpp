#include "Metadata/KvHelpers/V3/LayoutKvHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/KeyRangeQueries.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"
#include "Metadata/KvHelpers/PointerEncoding.h"

using namespace KvHelperSupport;

namespace {

constexpr std::uint8_t V3LayoutSpace = MetadataKeySpace::NodeRecords;
constexpr std::uint8_t V3RootPointerKind = 1;
constexpr std::uint8_t V3ObjectRecordKind = 2;

[[noreturn]] void ThrowNoBasePointers()
{
    THROW_EXCEPTION(
        NotImplementedException("Base root pointer is not supported in filespace versions V3"));
}

// Whether the key's first two elements compare equal to the two-element prefix.
bool StartsWith(const ConstTuple& key, const ConstTuple& prefix)
{
    TupleElementIterator element(key);
    for (int index = 0; index < 2; ++index)
    {
        if (element.IsEnd())
        {
            return false;
        }
        element.Next();
    }
    return ConstTuple(key.GetData(), element.GetPosition()).Compare(prefix) == 0;
}

} // namespace

namespace ObjectLayout::V3 {

LayoutKvHelper::LayoutKvHelper()
    : rootPointerPrefix(MakeTuple(V3LayoutSpace, V3RootPointerKind))
    , objectRecordPrefix(MakeTuple(V3LayoutSpace, V3ObjectRecordKind))
{}

Tuple LayoutKvHelper::MakeRootPointerValue(const Pointer& pointer) const
{
    PointerEncoding::Buffer buffer;
    Tuple value;
    value.Assign(PointerEncoding::Encode(pointer, buffer));
    return value;
}

Tuple LayoutKvHelper::MakeExternalMetadataValue(const BasePointer&,
                                                const ExternalFileMetadata&) const
{
    ThrowNoBasePointers();
}

Tuple LayoutKvHelper::MakeBasePointerKey(const FileId&) const
{
    ThrowNoBasePointers();
}

Tuple LayoutKvHelper::MakeBasePointerValue(const BasePointer&) const
{
    ThrowNoBasePointers();
}

std::optional<Pointer> LayoutKvHelper::ParseRootPointerValue(const ConstTuple& value) const
{
    return PointerEncoding::Decode(value);
}

LayoutInfo LayoutKvHelper::ParseLayoutValue(const ConstTuple& value) const
{
    LayoutInfo info;
    info.rootPointer = ParseRootPointerValue(value);
    return info;
}

void LayoutKvHelper::ParseLayoutRecord(const ConstTuple&, const ConstTuple& value,
                                       LayoutInfo& info) const
{
    info = ParseLayoutValue(value);
}

TupleRange LayoutKvHelper::MakeScanRange(const ConstTuple& resumeKey) const
{
    if (resumeKey.IsEmpty())
    {
        return MakePrefixRange(objectRecordPrefix);
    }
    return TupleRange(resumeKey, Tuple(objectRecordPrefix, TupleElement::Max()));
}

Tuple LayoutKvHelper::MakeRootPointerKey(const FileId& id) const
{
    return MakeTuple(V3LayoutSpace, V3RootPointerKind, id);
}

TupleRange LayoutKvHelper::MakeLayoutRange(const FileId& id) const
{
    return MakeSingleKeyRange(MakeRootPointerKey(id));
}

bool LayoutKvHelper::IsRootPointerKey(const ConstTuple& key) const
{
    return StartsWith(key, rootPointerPrefix);
}

bool LayoutKvHelper::IsObjectRecordKey(const ConstTuple& key) const
{
    return StartsWith(key, objectRecordPrefix);
}

FileId LayoutKvHelper::GetFileId(const ConstTuple& key) const
{
    return key.Get(2).AsFileId();
}

Tuple LayoutKvHelper::MakeObjectRecordKey(const FileId&, const Pointer& pointer) const
{
    return MakeObjectIdKey(pointer.physId);
}

Tuple LayoutKvHelper::MakeObjectIdKey(const boost::uuids::uuid& physId) const
{
    return MakeTuple(V3LayoutSpace, V3ObjectRecordKind, physId);
}

Tuple LayoutKvHelper::MakeObjectRecordValue(const Pointer& pointer) const
{
    const auto type = static_cast<std::uint8_t>(pointer.type);
    if (pointer.type == Pointer::Type::Descriptor)
    {
        return MakeTuple(type, pointer.descr.headerSize);
    }
    return MakeTuple(type);
}

LayoutObjectRecord LayoutKvHelper::ParseObjectRecord(const ConstTuple& key,
                                                     const ConstTuple& value) const
{
    LayoutObjectRecord record;
    record.physId = key.Get(2).AsUuid();
    record.type = LowByte(value.Get(0));
    if (record.type == static_cast<std::uint8_t>(Pointer::Type::Descriptor))
    {
        record.first = static_cast<std::uint32_t>(value.Get(1).GetWord());
    }
    return record;
}

std::function<bool(const ConstTuple&)> LayoutKvHelper::GetLayoutNotificationFilter() const
{
    return MakeNotificationFilter(MakePrefixRange(MakeTuple(V3LayoutSpace)));
}

} // namespace ObjectLayout::V3
