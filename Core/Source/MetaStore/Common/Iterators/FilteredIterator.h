#pragma once

#include "Common/Profile/ProfileScope.h"
#include "MetaStore/Common/Iterators/StageIterator.h"
#include "MetaStore/Common/Iterators/UnboxedTupleIteratorAdapter.h"

#include <functional>
#include <memory>

namespace Detail {
// The common part of the filtering stage iterators: owns the wrapped iterator (StageIterator or
// StageReverseIterator) and the filter, forwards every reading operation to the wrapped iterator
// and hands it out; the derived templates move it and skip the records the filter rejects. The
// filter is called with the wrapped iterator standing on the candidate record; an empty filter
// throws std::bad_function_call as soon as a record has to be judged. Variant tells apart
// filtering families over one iterator type; all of them use 0 today.
template <typename IteratorType, int Variant>
class FilteredIteratorBase : public IteratorType, public WrappedIteratorBase<IteratorType>
{
public:
    using Filter = std::function<bool(IteratorType*)>;

    // Takes both over. REQUIRES: wrapped is not null.
    FilteredIteratorBase(std::unique_ptr<IteratorType> wrapped, Filter filter)
        : wrapped(std::move(wrapped))
        , filter(std::move(filter))
    {}

    bool IsValid() const override { return wrapped->IsValid(); }
    bool HasMore() const override { return wrapped->HasMore(); }
    bool IsBypassed() const override { return wrapped->IsBypassed(); }
    ConstBoxedKey GetKey() const override { return wrapped->GetKey(); }
    ConstBoxedValue GetValue() const override { return wrapped->GetValue(); }
    std::int32_t GetTag() const override { return wrapped->GetTag(); }
    void SetBypassed(bool value) override { wrapped->SetBypassed(value); }

    IteratorType* GetWrappedIterator() const override { return wrapped.get(); }

    // One step of the wrapped iterator, without filtering.
    virtual void RawStep() = 0;

protected:
    // Takes raw steps until the wrapped iterator stands on an accepted record or is exhausted.
    void SkipRejected()
    {
        while (wrapped->IsValid() && !filter(wrapped.get()))
        {
            RawStep();
        }
    }

    IteratorType& Wrapped() const { return *wrapped; }

private:
    std::unique_ptr<IteratorType> wrapped;
    Filter filter;
};
} // namespace Detail

// A forward stage iterator that shows only the records of the wrapped iterator that the filter
// accepts. A new iterator already stands on the first accepted record, or is invalid.
template <typename IteratorType = StageIterator, int Variant = 0>
class FilteredIterator : public Detail::FilteredIteratorBase<IteratorType, Variant>
{
    using Base = Detail::FilteredIteratorBase<IteratorType, Variant>;

public:
    // Takes both over and moves to the first accepted record. REQUIRES: wrapped is not null.
    FilteredIterator(std::unique_ptr<IteratorType> wrapped, typename Base::Filter filter)
        : Base(std::move(wrapped), std::move(filter))
    {
        FilteredIterator::MoveFirst();
    }

    void MoveFirst() override
    {
        PROFILE_FUNCTION();
        this->Wrapped().MoveFirst();
        this->SkipRejected();
    }

    void MoveNext() override
    {
        PROFILE_FUNCTION();
        this->Wrapped().MoveNext();
        this->SkipRejected();
    }

    void RawStep() override { this->Wrapped().MoveNext(); }
};
