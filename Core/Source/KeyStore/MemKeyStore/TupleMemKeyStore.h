#pragma once

#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"

#include <memory>

// A tuple key store entirely in memory: a MemKeyStore ordered by the tuple order, with tuple keys
// and values passed as their encoded bytes. Iterators are copies of the answer taken when they
// are made, so later writes never show in them. Thread-safe as MemKeyStore is; a batch is used by
// one thread at a time.
class TupleMemKeyStore final : public TupleKeyStore
{
public:
    TupleMemKeyStore();

    // A WriteBatchAdapter over a new batch of the inner store.
    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override;

    // Applies the batch atomically. Throws InvalidArgumentException for a batch this kind of store
    // did not make, std::invalid_argument "Key cannot be empty." for a batch holding an empty key;
    // nothing is applied then.
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override;

    // A copy of the pairs in the query's range (bounds inclusive; an empty bound leaves that side
    // open), in key order, cut at the query's key-count and size limits. The snapshot, resume key
    // and flags of the query are not used: the copy always reads the current content.
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override;

    // Nothing to write.
    void Flush() override;

    // Removes every pair.
    void DeleteAll();

private:
    const std::unique_ptr<MemKeyStore> store;
};
