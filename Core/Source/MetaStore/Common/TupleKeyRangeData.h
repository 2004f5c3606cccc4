#pragma once

#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/IteratorBase.h"
#include "KeyStore/Common/TupleRange.h"

#include <memory>

// A bidirectional walk over plain key and value tuples.
using TupleBidirectionalIterator = BidirectionalIteratorBase<ConstTuple, ConstTuple>;

// One range of records in tuple terms: the range, its records (owned) and the continuation key.
struct TupleKeyRangeData
{
    TupleRange range;
    std::unique_ptr<TupleBidirectionalIterator> data;
    Tuple cursor;
};
