#pragma once

#include "MetaStore/Common/CachePrefetcher.h"
#include "MetaStore/Common/Iterators/UnboxedTupleIteratorAdapter.h"

#include <memory>

namespace Detail {
// A bidirectional tuple iterator over a stage iterator, owned or not: positions and status flags
// are the wrapped iterator's; derived classes decide how keys and values are shown.
class TupleBidirectionalIteratorAdapterBase : public TupleBidirectionalIterator,
                                              public WrappedIteratorBase<StageIterator>
{
public:
    // Takes the iterator over.
    explicit TupleBidirectionalIteratorAdapterBase(std::unique_ptr<StageIterator> wrapped);
    // REQUIRES: the iterator outlives the adapter.
    explicit TupleBidirectionalIteratorAdapterBase(StageIterator* wrapped);

    bool IsValid() const override { return raw->IsValid(); }
    bool HasMore() const override { return raw->HasMore(); }
    bool IsBypassed() const override { return raw->IsBypassed(); }
    void MoveFirst() override { raw->MoveFirst(); }
    void MoveNext() override { raw->MoveNext(); }
    // Throw NotImplementedException when the wrapped iterator walks forward only.
    void MoveLast() override;
    void MovePrev() override;
    StageIterator* GetWrappedIterator() const override { return raw; }

private:
    ReverseIteratorBase<ConstBoxedKey, ConstBoxedValue>& RequireReverse() const;

    std::unique_ptr<StageIterator> owned;
    StageIterator* raw;
};
} // namespace Detail

// Shows a stage iterator's entries as the store's users see them, in both directions: the key
// without its key space and the value tuple without its version data. GetKey and GetValue throw
// BadValueException for a malformed entry.
class UnboxedTupleBidirectionalIteratorAdapter final
    : public Detail::TupleBidirectionalIteratorAdapterBase
{
public:
    using TupleBidirectionalIteratorAdapterBase::TupleBidirectionalIteratorAdapterBase;

    ConstTuple GetKey() const override { return GetWrappedIterator()->GetKey().GetKey(); }
    ConstTuple GetValue() const override { return GetWrappedIterator()->GetValue().GetValue(); }
};
