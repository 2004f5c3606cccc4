#pragma once

#include "KeyStore/Common/TupleIterator.h"
#include "MetaStore/Common/Iterators/StageIterator.h"

#include <memory>

// An iterator that wraps another one and hands it out.
template <typename Wrapped>
class WrappedIteratorBase
{
public:
    virtual ~WrappedIteratorBase() = default;

    virtual Wrapped* GetWrappedIterator() const = 0;
};

namespace Detail {
// A tuple iterator over an owned stage iterator: positions and status flags are the wrapped
// iterator's; derived classes decide how keys and values are shown.
class TupleIteratorAdapterBase : public TupleIterator, public WrappedIteratorBase<StageIterator>
{
public:
    explicit TupleIteratorAdapterBase(std::unique_ptr<StageIterator> wrapped) noexcept
        : iterator(std::move(wrapped))
        , raw(iterator.get())
    {}

    bool IsValid() const override { return raw->IsValid(); }
    bool HasMore() const override { return raw->HasMore(); }
    bool IsBypassed() const override { return raw->IsBypassed(); }
    void MoveFirst() override { raw->MoveFirst(); }
    void MoveNext() override { raw->MoveNext(); }
    StageIterator* GetWrappedIterator() const override { return raw; }

private:
    std::unique_ptr<StageIterator> iterator;
    StageIterator* raw;
};
} // namespace Detail

// Shows a stage iterator's entries as the store's users see them: the key without its key space
// and the value tuple without its version data (empty for an absent value). Unboxes on every call.
// GetKey and GetValue throw BadValueException for a malformed entry.
class UnboxedTupleIteratorAdapter final : public Detail::TupleIteratorAdapterBase
{
public:
    using TupleIteratorAdapterBase::TupleIteratorAdapterBase;

    ConstTuple GetKey() const override { return GetWrappedIterator()->GetKey().GetKey(); }
    ConstTuple GetValue() const override { return GetWrappedIterator()->GetValue().GetValue(); }
};
