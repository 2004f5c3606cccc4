/*
 * Ends the view by testing the shared incoming iterator's current key on each call, reading it
 * only while that iterator is valid.
 */
#include "MetaStore/MetaStoreSynchronizer/SingleTransactionIterator.h"

#include "MetaStore/MetaStoreSynchronizer/SyncTimeIndex.h"

bool SingleTransactionIterator::IsValid() const
{
    return incoming.IsValid() &&
           SyncTimeIndex::GetTransactionVersion(incoming.GetKey()) == transaction;
}
