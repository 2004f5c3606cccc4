#pragma once

#include "MetaStore/Common/KeyRangeQuery.h"
#include "MetaStore/Common/TupleIterator.h"
#include "MetaStore/Common/TupleWriteBatch.h"

#include <memory>

// A store of tuple keys and tuple values: the metadata store, the in-memory tuple store and the
// wrappers that reach a tuple store served by an actor. Writes go through a batch that the same
// store made; reads return an iterator positioned on the first record of the query's range.
class TupleKeyStore
{
public:
    virtual ~TupleKeyStore() = default;

    // A new, empty batch of this store.
    virtual std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const = 0;

    // Applies the batch. REQUIRES: the batch was made by this store's CreateWriteBatch.
    virtual void Commit(std::shared_ptr<TupleWriteBatch> batch) = 0;

    virtual std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const = 0;

    // Writes pending state to the store's backing storage.
    virtual void Flush() = 0;
};
