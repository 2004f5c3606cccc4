#pragma once

#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/Common/TupleRange.h"
#include "MetaStore/Common/KeySpace.h"

// A reading stage that finds the first record of a live range without building iterators: the
// record its GetIterator over the same range, boxed into `space`, would show first, unboxed as the
// store's users see it (the key without its space, the value without its version data), with the
// same errors. The store reads through it only when it is its topmost StageAccessor, so the
// stages above that would filter or rewrite a record are never passed over. Not thread-safe, as
// every stage.
class StageFirstRecordReader
{
public:
    virtual ~StageFirstRecordReader() = default;

    // False, without calling `visit`, when the range holds no record. Throws
    // BadValueException for a malformed key or value, as unboxing them from the iterator does.
    virtual bool VisitFirst(KeySpace space, const TupleRange& range,
                            const TupleKeyStore::RecordVisitor& visit) = 0;
};
