#pragma once

#include "KeyStore/Common/TupleIterator.h"
#include "MetaStore/Common/BoxedKey.h"
#include "MetaStore/Common/BoxedValue.h"
#include "MetaStore/Common/Iterators/StageIterator.h"

#include <cstdint>
#include <memory>

namespace Detail {
// A stage iterator over a tuple iterator: positions and status flags are the tuple iterator's;
// the derived class decides how keys and values are boxed and caches them per position. The
// tag is -1 (none) and the bypass mark cannot be set.
class StageIteratorAdapterBase : public StageIterator
{
public:
    // Takes the iterator over.
    explicit StageIteratorAdapterBase(std::unique_ptr<TupleIterator> wrapped);
    // REQUIRES: the iterator outlives the adapter.
    explicit StageIteratorAdapterBase(TupleIterator* wrapped);

    bool IsValid() const override { return wrapped->IsValid(); }
    bool HasMore() const override { return wrapped->HasMore(); }
    bool IsBypassed() const override { return wrapped->IsBypassed(); }

    // The tuple iterator's moves; both cached items are dropped.
    void MoveFirst() override;
    void MoveNext() override;

    std::int32_t GetTag() const override { return -1; }
    void SetBypassed(bool /*value*/) override {}

protected:
    TupleIterator& Wrapped() const { return *wrapped; }

    mutable BoxedKey key;
    mutable bool keyValid = false;
    mutable BoxedValue value;
    mutable bool valueValid = false;

private:
    void DropCache();

    std::unique_ptr<TupleIterator> owned;
    TupleIterator* wrapped;
};
} // namespace Detail

// Shows a tuple iterator's records as stage records: each key boxed into the App key space and
// each value boxed without version data (no store time, modification time or state), so such
// records always count as live. Boxes a key or value at most once per position.
class StageIteratorAdapter final : public Detail::StageIteratorAdapterBase
{
public:
    using StageIteratorAdapterBase::StageIteratorAdapterBase;

    // REQUIRES: IsValid(). The views stay valid until the iterator moves.
    ConstBoxedKey GetKey() const override;
    ConstBoxedValue GetValue() const override;
};
