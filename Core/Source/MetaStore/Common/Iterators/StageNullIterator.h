#pragma once

#include "MetaStore/Common/Iterators/StageIterator.h"

#include <memory>

// The iterator that never holds an entry: the answer of a stage for a range it has nothing in.
class StageNullIterator final : public StageBidirectionalIterator
{
public:
    static std::unique_ptr<StageIterator> CreateIterator();
    static std::unique_ptr<StageReverseIterator> CreateReverseIterator();

    bool IsValid() const override { return false; }
    bool HasMore() const override { return false; }
    bool IsBypassed() const override { return false; }

    // Throw InvalidStateException: there is no current entry.
    ConstBoxedKey GetKey() const override;
    ConstBoxedValue GetValue() const override;

    void MoveFirst() override {}
    void MoveNext() override {}
    void MoveLast() override {}
    void MovePrev() override {}
    void SetBypassed(bool) override {}
    std::uint64_t GetCount() const override { return 0; }
    std::int32_t GetTag() const override { return 0; }
};
