#pragma once

#include "KeyStore/Common/TupleIterator.h"
#include "MetaStore/Common/Iterators/UnboxedTupleIteratorAdapter.h"
#include "MetaStore/Common/VersionSpaceHelpers.h"

#include <memory>
#include <stdexcept>
#include <utility>

namespace HubTest {

// The records of an iterator of the hub's store without its tombstones, which the hub's own store
// hands out like any record (it has no version stage to hide them).
class LiveRecordIterator final : public TupleIterator
{
public:
    explicit LiveRecordIterator(std::unique_ptr<TupleIterator> records)
        : records(std::move(records))
        , boxed(dynamic_cast<WrappedIteratorBase<StageIterator>*>(this->records.get()))
    {
        if (boxed == nullptr)
        {
            throw std::logic_error("the hub's records need its metadata store's iterators");
        }
        SkipTombstones();
    }

    bool IsValid() const override { return records->IsValid(); }
    bool HasMore() const override { return records->HasMore(); }
    bool IsBypassed() const override { return records->IsBypassed(); }
    ConstTuple GetKey() const override { return records->GetKey(); }
    ConstTuple GetValue() const override { return records->GetValue(); }
    void MoveFirst() override
    {
        records->MoveFirst();
        SkipTombstones();
    }
    void MoveNext() override
    {
        records->MoveNext();
        SkipTombstones();
    }

private:
    void SkipTombstones()
    {
        while (records->IsValid() && IsDeletedValue(boxed->GetWrappedIterator()->GetValue()))
        {
            records->MoveNext();
        }
    }

    std::unique_ptr<TupleIterator> records;
    WrappedIteratorBase<StageIterator>* boxed;
};

} // namespace HubTest
