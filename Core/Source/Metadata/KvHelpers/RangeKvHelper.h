#pragma once

#include "Metadata/KvHelpers/NodeMetaBase.h"
#include "Metadata/KvHelpers/RangeKvHelperBase.h"

// The node ranges of filespace versions 11 and later: a node's own records run from its
// attributes to its node references; its layout records are the base pointer and the global
// metadata. Points at helpers of the same NodeKvHelper, which outlive it.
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
