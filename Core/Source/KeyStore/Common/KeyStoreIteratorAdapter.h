#pragma once

#include "KeyStore/Common/KeyStoreIterator.h"
#include "KeyStore/Common/TupleIterator.h"

#include <memory>

// Presents a KeyStoreIterator as a TupleIterator: keys and values are shown as tuple views over
// the inner iterator's bytes, valid until it moves. IsBypassed is always false.
class KeyStoreIteratorAdapter final : public TupleIterator
{
public:
    explicit KeyStoreIteratorAdapter(std::shared_ptr<KeyStoreIterator> inner);

    bool IsValid() const override { return inner->IsValid(); }
    bool HasMore() const override { return inner->HasMore(); }
    bool IsBypassed() const override { return false; }
    ConstTuple GetKey() const override { return ConstTuple(inner->GetKey()); }
    ConstTuple GetValue() const override { return ConstTuple(inner->GetValue()); }
    void MoveFirst() override { inner->MoveFirst(); }
    void MoveNext() override { inner->MoveNext(); }

private:
    const std::shared_ptr<KeyStoreIterator> inner;
};
