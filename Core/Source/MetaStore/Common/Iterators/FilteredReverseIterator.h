#pragma once

#include "MetaStore/Common/Iterators/FilteredIterator.h"

// A reverse stage iterator that shows only the records of the wrapped iterator that the filter
// accepts. A new iterator already stands on the last accepted record, or is invalid.
template <typename IteratorType = StageReverseIterator, int Variant = 0>
class FilteredReverseIterator : public Detail::FilteredIteratorBase<IteratorType, Variant>
{
    using Base = Detail::FilteredIteratorBase<IteratorType, Variant>;

public:
    // Takes both over and moves to the last accepted record. REQUIRES: wrapped is not null.
    FilteredReverseIterator(std::unique_ptr<IteratorType> wrapped, typename Base::Filter filter)
        : Base(std::move(wrapped), std::move(filter))
    {
        FilteredReverseIterator::MoveLast();
    }

    void MoveLast() override
    {
        PROFILE_FUNCTION();
        this->Wrapped().MoveLast();
        this->SkipRejected();
    }

    void MovePrev() override
    {
        PROFILE_FUNCTION();
        this->Wrapped().MovePrev();
        this->SkipRejected();
    }

    void RawStep() override { this->Wrapped().MovePrev(); }
};
