/*
 * Builds and parses the records that tie a file to its layout. Metadata and base-pointer formats
 * are delegated to the NodeKvHelper's sub-helpers, which keeps version differences out of here,
 * while object records are encoded directly. ParseLayoutRecord merges a file's records one at a
 * time into a LayoutInfo that the caller keeps between calls. MakeObjectRecordKey and
 * MakeObjectRecordValue must stay in step with ParseObjectRecord, which reads elements by
 * position.
 */
#include "Metadata/KvHelpers/LayoutKvHelper.h"

#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"
#include "Metadata/KvHelpers/NodeBasePointerBase.h"
#include "Metadata/KvHelpers/NodeMetaBase.h"
#include "Metadata/KvHelpers/PointerEncoding.h"
#include "Metadata/KvHelpers/RangeKvHelperBase.h"

#include <boost/uuid/uuid_io.hpp>

using namespace KvHelperSupport;

std::string MakeObjectName(const boost::uuids::uuid& physId, const std::string& prefix)
{
    // boost writes the lower-case 8-4-4-4-12 form.
    const std::string text = boost::uuids::to_string(physId);
    // A non-empty prefix gets the slash unconditionally, so it is to be passed without one at its
    // end.
    return prefix.empty() ? text : prefix + "/" + text;
}

namespace ObjectLayout {

// The pointer must not be null: the methods dereference it without a check.
LayoutKvHelper::LayoutKvHelper(std::shared_ptr<const NodeKvHelper> nodeKvHelper)
    : nodeKvHelper(std::move(nodeKvHelper))
{}

Tuple LayoutKvHelper::MakeRootPointerValue(const Pointer& pointer) const
{
    // Encode works with this local buffer, so it has to stay in scope until the returned tuple is
    // built.
    PointerEncoding::Buffer buffer;
    const ConstTuple encoded = PointerEncoding::Encode(pointer, buffer);
    return MakeAdaptiveTuple(encoded, TupleElement::AnySuffix());
}

Tuple LayoutKvHelper::MakeExternalMetadataValue(const BasePointer& basePointer,
                                                const ExternalFileMetadata& metadata) const
{
    return nodeKvHelper->GetMetaHelper().MakeExternalMetadataValue(basePointer, metadata);
}

Tuple LayoutKvHelper::MakeBasePointerKey(const FileId& id) const
{
    return nodeKvHelper->GetBasePointerHelper().MakeBasePointerKey(id);
}

Tuple LayoutKvHelper::MakeBasePointerValue(const BasePointer& basePointer) const
{
    return nodeKvHelper->GetBasePointerHelper().MakeValue(basePointer);
}

std::optional<Pointer> LayoutKvHelper::ParseRootPointerValue(const ConstTuple& value) const
{
    return NodeKvHelper::MetaBase::ParseRootPointerValue(value);
}

LayoutInfo LayoutKvHelper::ParseLayoutValue(const ConstTuple& value) const
{
    return nodeKvHelper->GetMetaHelper().ParseLayoutValue(value);
}

void LayoutKvHelper::ParseLayoutRecord(const ConstTuple& key, const ConstTuple& value,
                                       LayoutInfo& info) const
{
    if (IsRootPointerKey(key))
    {
        LayoutInfo parsed = ParseLayoutValue(value);
        // Assigned even when unset: a metadata record without a root pointer clears one merged
        // earlier.
        info.rootPointer = parsed.rootPointer;
        info.externalMetadata = parsed.externalMetadata;
        // From version 11 the base pointer is a record of its own, which the metadata record
        // must not wipe out whatever order the two are read in.
        if (!std::holds_alternative<NoBasePointer>(parsed.basePointer))
        {
            info.basePointer = std::move(parsed.basePointer);
        }
        return;
    }
    const NodeKvHelper::BasePointerBase& basePointers = nodeKvHelper->GetBasePointerHelper();
    if (basePointers.IsBasePointerKey(key))
    {
        info.basePointer = basePointers.ParseValue(value);
    }
}

TupleRange LayoutKvHelper::MakeObjectRecordsRange()
{
    return MakePrefixRange(MakeAdaptiveTuple(MetadataKeySpace::ObjectRecords));
}

TupleRange LayoutKvHelper::MakeScanRange(const ConstTuple& resumeKey) const
{
    if (resumeKey.IsEmpty())
    {
        return MakeObjectRecordsRange();
    }
    // The end key equals that of the full scan, (1, __max__), so a resumed scan stops at the same
    // place.
    return TupleRange(
        resumeKey, Tuple(MakeAdaptiveTuple(MetadataKeySpace::ObjectRecords), TupleElement::Max()));
}

Tuple LayoutKvHelper::MakeRootPointerKey(const FileId& id) const
{
    return NodeKvHelper::MetaBase::MakeGlobalMetadataKey(id);
}

TupleRange LayoutKvHelper::MakeLayoutRange(const FileId& id) const
{
    return nodeKvHelper->GetRangeHelper().MakeLayoutRange(id);
}

bool LayoutKvHelper::IsRootPointerKey(const ConstTuple& key) const
{
    return NodeKvHelper::MetaBase::IsGlobalMetadataKey(key);
}

bool LayoutKvHelper::IsObjectRecordKey(const ConstTuple& key) const
{
    TupleElementIterator element(key);
    if (element.IsEnd())
    {
        return false;
    }
    const TupleElement space = element.Get();
    // Stricter than HasSpace, which compares only the low byte: an integer element of 257 has low
    // byte 1 and would pass there, but is refused here.
    return space.GetType() == TupleElementType::UInt8 &&
           space.GetWord() == MetadataKeySpace::ObjectRecords;
}

FileId LayoutKvHelper::GetFileId(const ConstTuple& key) const
{
    // Element 1 is the FileId in object record keys and in node record keys alike, so this serves
    // both; the key space is not checked.
    return key.Get(1).AsFileId();
}

Tuple LayoutKvHelper::MakeObjectRecordKey(const FileId& id, const Pointer& pointer) const
{
    // Only Data gives 0. ParseObjectRecord maps 0 to type 1 and anything else to type 2, so the
    // key alone does not tell the non-data types apart.
    const std::uint8_t isNotData = pointer.type == Pointer::Type::Data ? 0 : 1;
    return MakeTuple(MetadataKeySpace::ObjectRecords, id, pointer.ver, pointer.physId, isNotData);
}

Tuple LayoutKvHelper::MakeObjectIdKey(const boost::uuids::uuid&) const
{
    return Tuple();
}

Tuple LayoutKvHelper::MakeObjectRecordValue(const Pointer& pointer) const
{
    if (pointer.type == Pointer::Type::Data)
    {
        // Read back as first and second: offset 4096 with size 512 gives first 4096 and second
        // 512.
        return MakeAdaptiveTuple(pointer.data.offset, pointer.data.size);
    }
    if (pointer.type == Pointer::Type::Descriptor)
    {
        // The zero fills the second place, because ParseObjectRecord reads element 1 of every
        // non-empty value.
        return MakeAdaptiveTuple(pointer.descr.headerSize, std::uint32_t{0});
    }
    return Tuple();
}

LayoutObjectRecord LayoutKvHelper::ParseObjectRecord(const ConstTuple& key,
                                                     const ConstTuple& value) const
{
    LayoutObjectRecord record;
    record.fileId = key.Get(1).AsFileId();
    record.version = key.Get(2).AsVersion();
    record.physId = key.Get(3).AsUuid();
    record.type = key.Get(4).GetWord() != 0 ? 2 : 1;
    // An empty value, as written for pointers that are neither Data nor Descriptor, leaves first
    // and second unset, which differs from a stored 0.
    if (!value.IsEmpty())
    {
        record.first = static_cast<std::uint32_t>(value.Get(0).GetWord());
        record.second = static_cast<std::uint32_t>(value.Get(1).GetWord());
    }
    return record;
}

std::function<bool(const ConstTuple&)> LayoutKvHelper::GetLayoutNotificationFilter() const
{
    // Captures the shared pointer by value instead of this, so the predicate keeps the
    // NodeKvHelper alive by itself.
    return [helper = nodeKvHelper](const ConstTuple& key) {
        return helper->GetMetaHelper().IsGlobalMetadataKey(key);
    };
}

} // namespace ObjectLayout
