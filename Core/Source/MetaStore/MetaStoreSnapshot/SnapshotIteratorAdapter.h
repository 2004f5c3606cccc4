#pragma once

#include "MetaStore/Common/BoxedKey.h"
#include "MetaStore/Common/Iterators/StageIterator.h"

#include <cstdint>
#include <memory>

// Shows an iterator over one snapshot's keys with the plain keys: each key is unwrapped as it is
// read, everything else passes through. Owns the wrapped iterator.
class SnapshotIteratorAdapter final : public StageIterator
{
public:
    // REQUIRES: wrapped is not null.
    explicit SnapshotIteratorAdapter(std::unique_ptr<StageIterator> wrapped) noexcept;

    bool IsValid() const override { return wrapped->IsValid(); }
    bool HasMore() const override { return wrapped->HasMore(); }
    bool IsBypassed() const override { return wrapped->IsBypassed(); }

    // The current key unwrapped; valid until the iterator moves. Throws BadValueException for a
    // key that is no snapshot key.
    ConstBoxedKey GetKey() const override;
    ConstBoxedValue GetValue() const override { return wrapped->GetValue(); }

    void MoveFirst() override { wrapped->MoveFirst(); }
    void MoveNext() override { wrapped->MoveNext(); }

    std::int32_t GetTag() const override { return wrapped->GetTag(); }
    void SetBypassed(bool bypassed) override { wrapped->SetBypassed(bypassed); }

private:
    std::unique_ptr<StageIterator> wrapped;
    mutable BoxedKey key;
};
