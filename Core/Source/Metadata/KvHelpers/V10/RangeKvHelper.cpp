#include "Metadata/KvHelpers/V10/RangeKvHelper.h"

#include "Metadata/KvHelpers/MetadataKeySpaces.h"

namespace V10 {

bool IsNodeRecordKeyUpTo(const ConstTuple& key, std::uint8_t lastKind)
{
    TupleElementIterator element(key);
    for (int skip = 0; skip < 2 && !element.IsEnd(); ++skip)
    {
        element.Next();
    }
    if (element.IsEnd())
    {
        return false;
    }
    const TupleElement kind = element.Get();
    return kind.GetType() == TupleElementType::UInt8 &&
           kind.GetWord() >= NodeRecordKind::Attribute && kind.GetWord() <= lastKind;
}

Tuple MakeNodeKindBound(const FileId& id, std::uint8_t kind, const TupleElement& bound)
{
    // A listing builds two of these for every entry it reads: the key and then a copy with the
    // bound appended cost three allocations and two encodings where this takes one of each.
    return MakeAdaptiveTuple(MetadataKeySpace::NodeRecords, id, kind, bound);
}

RangeKvHelper::RangeKvHelper(const NodeKvHelper::MetaBase& meta)
    : meta(&meta)
{}

TupleRange RangeKvHelper::MakeNodeRecordsRange(const FileId& id) const
{
    // The attributes' begin and the metadata's end (the global metadata key, then Max), built
    // alone (see the newer helper).
    return TupleRange(MakeNodeKindBound(id, NodeRecordKind::Attribute, TupleElement::Min()),
                      MakeNodeKindBound(id, NodeRecordKind::Metadata, TupleElement::Max()));
}

TupleRange RangeKvHelper::MakeLayoutRange(const FileId& id) const
{
    const Tuple key = meta->MakeGlobalMetadataKey(id);
    return TupleRange(key, key);
}

bool RangeKvHelper::IsNodeRecordKey(const ConstTuple& key) const
{
    return IsNodeRecordKeyUpTo(key, NodeRecordKind::Metadata);
}

} // namespace V10
