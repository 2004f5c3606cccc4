#pragma once

#include "KeyStore/Common/KeyStoreIterator.h"
#include "MetaStore/Common/Iterators/StageIterator.h"

#include <memory>

// Stage iterators straight over a key-store iterator: keys and values are viewed as boxed keys
// and values over the store's bytes, without copying. The key-store iterator arrives positioned
// on the first (last) key of its range. Views stay valid until the iterator moves.
class RawStageIterator final : public StageIterator
{
public:
    explicit RawStageIterator(std::unique_ptr<KeyStoreIterator> iterator) noexcept
        : iterator(std::move(iterator))
    {}

    bool IsValid() const override { return iterator->IsValid(); }
    bool HasMore() const override { return iterator->HasMore(); }
    bool IsBypassed() const override { return statusFlag; }
    ConstBoxedKey GetKey() const override { return ConstBoxedKey(ConstTuple(iterator->GetKey())); }
    ConstBoxedValue GetValue() const override
    {
        return ConstBoxedValue(ConstTuple(iterator->GetValue()));
    }

    // Repositions the store iterator only when it has moved since the last MoveFirst.
    void MoveFirst() override
    {
        if (!atFirst)
        {
            iterator->MoveFirst();
            atFirst = true;
        }
    }
    void MoveNext() override
    {
        atFirst = false;
        iterator->MoveNext();
    }

    std::int32_t GetTag() const override { return -1; }
    void SetBypassed(bool value) override { statusFlag = value; }

private:
    std::unique_ptr<KeyStoreIterator> iterator;
    bool atFirst = false;
    bool statusFlag = false;
};

class RawStageReverseIterator final : public StageReverseIterator
{
public:
    explicit RawStageReverseIterator(std::unique_ptr<KeyStoreReverseIterator> iterator) noexcept
        : iterator(std::move(iterator))
    {}

    bool IsValid() const override { return iterator->IsValid(); }
    bool HasMore() const override { return iterator->HasMore(); }
    bool IsBypassed() const override { return statusFlag; }
    ConstBoxedKey GetKey() const override { return ConstBoxedKey(ConstTuple(iterator->GetKey())); }
    ConstBoxedValue GetValue() const override
    {
        return ConstBoxedValue(ConstTuple(iterator->GetValue()));
    }
    // The store iterator's MoveFirst positions on the last key of the range.
    void MoveLast() override { iterator->MoveFirst(); }
    void MovePrev() override { iterator->MoveNext(); }
    std::int32_t GetTag() const override { return -1; }
    void SetBypassed(bool value) override { statusFlag = value; }

private:
    std::unique_ptr<KeyStoreReverseIterator> iterator;
    bool statusFlag = false;
};
