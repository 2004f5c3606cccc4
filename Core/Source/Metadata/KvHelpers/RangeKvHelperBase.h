#pragma once

#include "Common/FileId/FileId.h"
#include "Common/Tuple/ConstTuple.h"
#include "KeyStore/Common/TupleRange.h"

// Ranges over a node's own records (attributes, base pointer, metadata and, from filespace
// version 11, node references; never its backward and forward records). Stateless.
class RangeKvHelperBase
{
public:
    virtual ~RangeKvHelperBase() = default;

    virtual TupleRange MakeNodeRecordsRange(const FileId& id) const = 0;
    // The records that hold the file's layout: its global metadata and, from version 11, its base
    // pointer.
    virtual TupleRange MakeLayoutRange(const FileId& id) const = 0;
    // More than two elements and element 2 a uint8 of one of the node's own record kinds.
    virtual bool IsNodeRecordKey(const ConstTuple& key) const = 0;

    // Whether an evicted key range touches node records: IsNodeRecordKey of either bound.
    bool RangeMatches(const TupleRange& range) const
    {
        return IsNodeRecordKey(range.begin) || IsNodeRecordKey(range.end);
    }
};
