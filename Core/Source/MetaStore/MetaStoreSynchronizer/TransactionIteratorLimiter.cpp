#include "MetaStore/MetaStoreSynchronizer/TransactionIteratorLimiter.h"

#include "MetaStore/MetaStoreSynchronizer/SyncTimeIndex.h"

bool TransactionIteratorLimiter::Accept(const BoxedKeyValue& entry)
{
    const Version transaction = SyncTimeIndex::GetTransactionVersion(entry.key);
    if (transaction != lastTransaction)
    {
        lastTransaction = transaction;
        if (IsLimitReached())
        {
            return false;
        }
    }
    Count(entry);
    return true;
}
