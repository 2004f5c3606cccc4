#pragma once

#include "Common/BasicTypes/Version.h"
#include "MetaStore/Common/Iterators/IteratorLimiter.h"

// The limiter of fetches of the sync-time index: the limits of IteratorLimiter, tested only where
// a new transaction begins, so that a transaction is never split. An entry of the transaction
// seen last is always taken; the first entry of another transaction is refused when at least two
// entries were counted and either limit has been reached.
class TransactionIteratorLimiter final : public IteratorLimiter
{
public:
    explicit TransactionIteratorLimiter(const IteratorLimits& limits) noexcept
        : IteratorLimiter(limits)
    {}

    // Throws BadValueException for an entry that is no index entry.
    bool Accept(const ConstBoxedKey& key, const ConstBoxedValue& value) override;

private:
    Version lastTransaction;
};
