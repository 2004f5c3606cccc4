#pragma once

#include "Metadata/KvHelpers/NodeMetaBase.h"
#include "Metadata/KvHelpers/RangeKvHelperBase.h"

namespace V10 {

// The node ranges of filespace versions up to 10: a node's own records run from its attributes
// to its local metadata; its layout record is the global metadata alone. Points at helpers of the
// same NodeKvHelper, which outlive it.
class RangeKvHelper : public RangeKvHelperBase
{
public:
    explicit RangeKvHelper(const NodeKvHelper::MetaBase& meta);

    TupleRange MakeNodeRecordsRange(const FileId& id) const override;
    TupleRange MakeLayoutRange(const FileId& id) const override;
    bool IsNodeRecordKey(const ConstTuple& key) const override;

private:
    const NodeKvHelper::MetaBase* meta;
};

// The node record test of both versions: more than two elements and element 2 a uint8 element
// whose value lies in [Attribute, lastKind].
bool IsNodeRecordKeyUpTo(const ConstTuple& key, std::uint8_t lastKind);

// The bound (node records space, id, kind, bound) of the node ranges of both versions: the bytes
// of (space, id, kind) with `bound` (Min or Max) appended, written in one allocation.
Tuple MakeNodeKindBound(const FileId& id, std::uint8_t kind, const TupleElement& bound);

} // namespace V10
