#include "Metadata/KvHelpers/RangeKvHelper.h"

#include "Metadata/KvHelpers/MetadataKeySpaces.h"
#include "Metadata/KvHelpers/V10/RangeKvHelper.h"

RangeKvHelper::RangeKvHelper(const NodeKvHelper::AttrBase& attr, const NodeKvHelper::MetaBase& meta,
                             const NodeKvHelper::NodeRefHelper& nodeRef)
    : attr(&attr)
    , meta(&meta)
    , nodeRef(&nodeRef)
{}

TupleRange RangeKvHelper::MakeNodeRecordsRange(const FileId& id) const
{
    TupleRange attributes = attr->MakeAttributesRange(id);
    TupleRange references = nodeRef->MakeRange(id);
    return TupleRange(std::move(attributes.begin), std::move(references.end));
}

TupleRange RangeKvHelper::MakeLayoutRange(const FileId& id) const
{
    return TupleRange(
        MakeAdaptiveTuple(MetadataKeySpace::NodeRecords, id, NodeRecordKind::BasePointer),
        meta->MakeGlobalMetadataKey(id));
}

bool RangeKvHelper::IsNodeRecordKey(const ConstTuple& key) const
{
    return V10::IsNodeRecordKeyUpTo(key, NodeRecordKind::NodeReference);
}
