#pragma once

#include "KeyStore/Common/TupleIterator.h"
#include "MetaStore/Common/Iterators/StageIterator.h"
#include "MetaStore/Common/Iterators/StageIteratorAdapter.h"

#include <cstdint>
#include <memory>

// A stage iterator over the records of a tuple iterator, reaching through to the stage iterator
// underneath when there is one. When the tuple iterator wraps a stage iterator, every wrapping
// layer is skipped and the innermost stage iterator (the first in the chain that wraps no
// other) serves every operation: filters between it and the reader are bypassed, so records
// they hide (tombstones, the stages' own key spaces) are seen, unboxing costs nothing, and the
// records keep their version data. Otherwise an owned StageIteratorAdapter boxes the tuple
// iterator's records. Nothing is owned of the given iterator, which must outlive the unwrapper.
class StageIteratorUnwrapper final : public StageIterator
{
public:
    // REQUIRES: records is not null.
    explicit StageIteratorUnwrapper(TupleIterator* records);

    bool IsValid() const override { return target->IsValid(); }
    bool HasMore() const override { return target->HasMore(); }
    bool IsBypassed() const override { return target->IsBypassed(); }
    ConstBoxedKey GetKey() const override { return target->GetKey(); }
    ConstBoxedValue GetValue() const override { return target->GetValue(); }
    void MoveFirst() override { target->MoveFirst(); }
    void MoveNext() override { target->MoveNext(); }
    std::int32_t GetTag() const override { return target->GetTag(); }
    void SetBypassed(bool value) override { target->SetBypassed(value); }

    // The iterator that serves the operations.
    StageIterator* GetTarget() const { return target; }

private:
    std::unique_ptr<StageIteratorAdapter> adapter;
    StageIterator* target = nullptr;
};
