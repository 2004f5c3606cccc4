#pragma once

#include "MetaStore/Common/BoxedKeyValue.h"
#include "MetaStore/Common/Iterators/StageIterator.h"
#include "MetaStore/Common/StageKvGenerator.h"

#include <memory>

// The answer of the view stage to one read: walks the records of a view's generator. Invalid
// once the generator yields a key without an unboxed part (also before the first MoveFirst).
// Key and value views stay valid until the iterator moves.
class MetaStoreViewIterator final : public StageIterator
{
public:
    // REQUIRES: generator is not null.
    explicit MetaStoreViewIterator(std::unique_ptr<StageKvGenerator> generator) noexcept;

    // Throws BadValueException when the current key is bad.
    bool IsValid() const override;
    bool HasMore() const override { return false; }
    bool IsBypassed() const override { return false; }
    ConstBoxedKey GetKey() const override { return current.key; }
    ConstBoxedValue GetValue() const override { return current.value; }

    // Asks the generator for its first record, unless the last move already did.
    void MoveFirst() override;
    // Asks the generator for its next record.
    void MoveNext() override;

    // The generator's tag.
    std::int32_t GetTag() const override;
    void SetBypassed(bool) override {}

private:
    std::unique_ptr<StageKvGenerator> generator;
    BoxedKeyValue current;
    bool atFirst = false;
};
