#include "MetaStore/MetaStoreSynchronizer/TransactionIteratorLimiter.h"

#include "MetaStore/MetaStoreSynchronizer/SyncTimeIndex.h"

bool TransactionIteratorLimiter::Accept(const ConstBoxedKey& key, const ConstBoxedValue& value)
{
    const Version transaction = SyncTimeIndex::GetTransactionVersion(key);
    if (transaction != lastTransaction)
    {
        lastTransaction = transaction;
        if (IsLimitReached())
        {
            return false;
        }
    }
    Count(key, value);
    return true;
}
