#pragma once

#include "KeyStore/Common/TupleKeyStore.h"

#include <memory>
#include <utility>

// A tuple key store that hands every call to `inner` and counts the commits that reach it, so
// that a test can tell "nothing written" from "the same value written again" and see how many
// batches one change took. Header-only: any test binary may use it.
class CountingTupleKeyStore : public TupleKeyStore
{
public:
    explicit CountingTupleKeyStore(TupleKeyStore& inner)
        : inner(inner)
    {}

    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override
    {
        return inner.CreateWriteBatch();
    }
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override
    {
        ++commits;
        inner.Commit(std::move(batch));
    }
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override
    {
        return inner.GetIterator(query);
    }
    void Flush() override { inner.Flush(); }

    TupleKeyStore& inner;
    int commits = 0;
};
