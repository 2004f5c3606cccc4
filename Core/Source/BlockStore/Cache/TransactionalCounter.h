#pragma once

#include "BlockStore/Cache/CacheTransaction.h"

#include <limits>

namespace BlockStore {

// A counter kept in memory beside the bookkeeping records that returns to its value at the
// transaction's begin when the transaction rolls back. Its owner reads and writes `value`
// directly and registers the counter with the transaction context for the counter's lifetime.
template <typename Value>
class TransactionalCounter final : public CacheTransactionListener
{
public:
    // Marks "no saved value": outside a transaction.
    static constexpr Value noSavedValue = std::numeric_limits<Value>::max();

    void OnTransactionBegin() override { saved = value; }
    void OnTransactionCommit() override { saved = noSavedValue; }
    // Without a saved value there is nothing to return to: a counter registered twice hears the
    // rollback twice, and must not take the mark as its value the second time.
    void OnTransactionRollback() override
    {
        if (saved != noSavedValue)
        {
            value = saved;
        }
        saved = noSavedValue;
    }

    Value value = 0;
    Value saved = noSavedValue;
};

} // namespace BlockStore
