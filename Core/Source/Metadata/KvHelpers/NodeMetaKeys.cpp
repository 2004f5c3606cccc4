// The key operations of the metadata records and the local metadata index: the static half of
// NodeKvHelper::MetaBase.

#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"
#include "Metadata/KvHelpers/NodeMetaBase.h"
#include "Metadata/KvHelpers/PointerEncoding.h"

using namespace KvHelperSupport;

namespace {

constexpr std::uint8_t MetaNode = MetadataKeySpace::NodeRecords;
constexpr std::uint8_t MetaIndex = MetadataKeySpace::LocalMetadataIndex;

// The element count of a metadata key, or 0 for any other key; walks at most four elements.
std::uint64_t MetadataKeyLength(const ConstTuple& key)
{
    if (!HasSpaceAndKind(key, MetaNode, NodeRecordKind::Metadata))
    {
        return 0;
    }
    TupleElementIterator element(key);
    std::uint64_t count = 0;
    for (; count < 4 && !element.IsEnd(); ++count)
    {
        element.Next();
    }
    return count;
}

} // namespace

bool NodeKvHelper::MetaBase::IsMetadataKey(const ConstTuple& key)
{
    return MetadataKeyLength(key) >= 3;
}

bool NodeKvHelper::MetaBase::IsGlobalMetadataKey(const ConstTuple& key)
{
    return MetadataKeyLength(key) == 3;
}

bool NodeKvHelper::MetaBase::IsLocalMetadataKey(const ConstTuple& key)
{
    return MetadataKeyLength(key) > 3;
}

Tuple NodeKvHelper::MetaBase::MakeGlobalMetadataKey(const FileId& id)
{
    return MakeAdaptiveTuple(MetaNode, id, NodeRecordKind::Metadata);
}

Tuple NodeKvHelper::MetaBase::MakeLocalMetadataKey(const FileId& id, NodeId node)
{
    return MakeAdaptiveTuple(MetaNode, id, NodeRecordKind::Metadata,
                             static_cast<std::uint32_t>(node));
}

FileId NodeKvHelper::MetaBase::GetFileId(const ConstTuple& key)
{
    return key.Get(1).AsFileId();
}

NodeId NodeKvHelper::MetaBase::GetNodeId(const ConstTuple& key)
{
    if (key.Count() < 4)
    {
        return NodeId(0u);
    }
    return NodeId(static_cast<std::uint32_t>(key.Get(3).GetWord()));
}

TupleRange NodeKvHelper::MetaBase::MakeMetadataRange(const FileId& id)
{
    Tuple key = MakeGlobalMetadataKey(id);
    Tuple end(key, TupleElement::Max());
    return TupleRange(std::move(key), std::move(end));
}

TupleRange NodeKvHelper::MetaBase::MakeNodeSpaceRange()
{
    return MakePrefixRange(MakeAdaptiveTuple(MetaNode));
}

KeyValue NodeKvHelper::MetaBase::CreateLocalMetadataIndex(const ConstTuple& key)
{
    if (!IsLocalMetadataKey(key))
    {
        return KeyValue();
    }
    return KeyValue(MakeAdaptiveTuple(MetaIndex, static_cast<std::uint32_t>(key.Get(3).GetWord()),
                                      key.Get(1).AsFileId()),
                    Tuple());
}

Tuple NodeKvHelper::MetaBase::LocalMetadataKeyFromIndex(const ConstTuple& indexKey)
{
    if (!HasSpace(indexKey, MetaIndex))
    {
        return Tuple();
    }
    return MakeLocalMetadataKey(indexKey.Get(2).AsFileId(),
                                NodeId(static_cast<std::uint32_t>(indexKey.Get(1).GetWord())));
}

TupleRange NodeKvHelper::MetaBase::MakeLocalMetadataIndexRange(NodeId node)
{
    return MakePrefixRange(MakeAdaptiveTuple(MetaIndex, static_cast<std::uint32_t>(node)));
}

std::optional<ObjectLayout::Pointer>
NodeKvHelper::MetaBase::ParseRootPointerValue(const ConstTuple& value)
{
    if (value.IsEmpty())
    {
        return std::nullopt;
    }
    const TupleElement element = value.Get(0);
    if (element.GetType() == TupleElementType::Empty)
    {
        return std::nullopt;
    }
    return PointerEncoding::Decode(AsTuple(element));
}
