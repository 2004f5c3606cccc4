#pragma once

#include "BlockStore/Cache/CacheTransaction.h"

namespace BlockStore {

// Brackets one cache operation's bookkeeping changes: begins the cache's transaction when made,
// commits it on Commit, and rolls it back when left without one, in particular when an exception
// passes through. Lives on the stack of the operation it guards; scopes on one cache do not nest.
// Failures of the transaction's own steps propagate from Commit and Rollback.
class TransactionScope
{
public:
    // The transaction must outlive the scope.
    explicit TransactionScope(CacheTransactionBase* transaction);
    // Rolls back when neither Commit nor Rollback ran. The rollback of the cache's transaction
    // only drops buffered writes and restores counters, so it does not throw; if it ever did,
    // the process would end here rather than run on with the records and counters apart.
    ~TransactionScope();

    TransactionScope(const TransactionScope&) = delete;
    TransactionScope& operator=(const TransactionScope&) = delete;

    void Commit();
    // Ends the scope as Commit does, but its writes reach the bookkeeping database with the next
    // commit of the cache's transaction (CacheTransactionBase::Hold).
    void Hold();
    // Rolls back and logs the abort at warning level.
    void Rollback();

private:
    bool done = false;
    CacheTransactionBase* transaction;
    // Exceptions already in flight when the scope was made, so that the abort is blamed on an
    // exception only when one leaves the scope itself.
    int exceptionsAtCreation;
};

} // namespace BlockStore
