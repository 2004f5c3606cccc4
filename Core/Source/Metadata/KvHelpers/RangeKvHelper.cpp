#include "Metadata/KvHelpers/RangeKvHelper.h"

#include "Metadata/KvHelpers/MetadataKeySpaces.h"
#include "Metadata/KvHelpers/V10/RangeKvHelper.h"

RangeKvHelper::RangeKvHelper(const NodeKvHelper::MetaBase& meta)
    : meta(&meta)
{}

TupleRange RangeKvHelper::MakeNodeRecordsRange(const FileId& id) const
{
    // The attributes' begin and the references' end, the bounds of those two ranges built alone:
    // the whole ranges were six tuples to keep two (once for every entry a listing reads).
    return TupleRange(
        V10::MakeNodeKindBound(id, NodeRecordKind::Attribute, TupleElement::Min()),
        V10::MakeNodeKindBound(id, NodeRecordKind::NodeReference, TupleElement::Max()));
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
