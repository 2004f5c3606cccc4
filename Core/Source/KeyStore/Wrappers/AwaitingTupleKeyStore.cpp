/*
 * Sends iterator queries rebuilt from the caller's range and limits, so that they always read the
 * store's snapshot.
 */
#include "KeyStore/Wrappers/AwaitingTupleKeyStore.h"

std::unique_ptr<TupleIterator>
AwaitingSnapshotTupleKeyStore::GetIterator(const KeyRangeQuery& query) const
{
    KeyRangeQuery sent(query.range);
    sent.maxKeys = query.maxKeys;
    sent.maxSize = query.maxSize;
    sent.snapshotId = snapshotId;
    return Send(&TupleKeyStore::GetIterator, sent);
}
