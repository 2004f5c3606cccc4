#pragma once

#include "Common/Tuple/Tuple.h"
#include "MetaStore/Common/BoxedRange.h"
#include "MetaStore/Common/Iterators/StageIterator.h"

#include <memory>
#include <optional>
#include <vector>

// One range of records fetched from the hub: the range asked for, an iterator over the records
// (owned, may be null), the continuation key (the boxed key of the last record delivered when the
// answer was cut short, empty when nothing remains) and, when the answer covers another range
// than the one asked for, the range it does cover.
class StageKeyRangeData
{
public:
    StageKeyRangeData(BoxedRange requested, std::unique_ptr<StageIterator> data, Tuple cursor);

    const BoxedRange& GetRequestedRange() const { return requested; }
    void SetRequestedRange(const BoxedRange& range) { requested = range; }

    // The covered range when set, else the requested range.
    const BoxedRange& GetRange() const { return result ? *result : requested; }
    void SetResultRange(const BoxedRange& range) { result = range; }

    // The iterator, still owned by the record; null when there is none.
    StageIterator* GetData() const { return data.get(); }
    // The owning pointer itself, so that a caller can take the iterator over.
    std::unique_ptr<StageIterator>& GetDataOwner() { return data; }
    // Replaces the iterator; the previous one is destroyed.
    void SetData(std::unique_ptr<StageIterator> newData) { data = std::move(newData); }

    const Tuple& GetCursor() const { return cursor; }
    void SetCursor(const ConstTuple& newCursor) { cursor.Assign(newCursor); }

    // Whether a covered range is set and its end differs from the requested end.
    bool IsPartial() const { return result && result->end != requested.end; }

private:
    BoxedRange requested;
    std::unique_ptr<StageIterator> data;
    Tuple cursor;
    std::optional<BoxedRange> result;
};

// The fetched ranges of one answer, in order.
using StageDataSet = std::vector<StageKeyRangeData>;
