/*
 * Deletes selected records of a key range, with their index records, in bounded commits. Each
 * round opens an iterator, queues deletes until the batch is full, closes the iterator, commits,
 * and resumes at the last deleted key. A round that reaches the end of the range commits what is
 * left and ends the walk.
 */
#include "KeyStore/V3/VersionedKeyStore/RecordCollection.h"

#include "Common/Buffers/MutableBuffer.h"
#include "KeyStore/Common/KeyRange.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"

namespace V3 {

std::uint64_t CollectRecords(ConsistentKeyStoreBase& store, const Tuple& begin, const Tuple& end,
                             const std::function<bool(const ConstTuple&)>& collectable,
                             bool stopAfterOneBatch)
{
    std::uint64_t collected = 0;
    MutableBuffer from(begin.GetMemRange());
    auto batch = store.CreateWriteBatch();
    for (;;)
    {
        bool full = false;
        {
            auto records = store.GetIterator(KeyRange{from, MutableBuffer(end.GetMemRange())});
            for (; records->IsValid() && !full; records->MoveNext())
            {
                const ConstTuple key(records->GetKey());
                if (!collectable(key))
                {
                    continue;
                }
                const VersionIndexRecord index = MakeVersionIndexRecord(key);
                batch->Delete(index.key.GetMemRange(), index.GetValue());
                batch->Delete(key.GetMemRange(), records->GetValue());
                // Each record adds two deletes, so with a limit of 5000 a batch fills after 2500
                // records. The test comes after both, which keeps a record and its index record in
                // the same commit.
                if (batch->GetCount() >= CollectionBatchOps)
                {
                    // Once committed the key is gone: starting from it finds the next record.
                    from = MutableBuffer(key.GetMemRange());
                    full = true;
                }
            }
        }
        if (!full)
        {
            break;
        }
        // The iterator is closed first: a store may not take a commit beside an open read.
        const std::uint64_t count = batch->GetCount();
        store.CommitWrites(batch);
        collected += count;
        batch = store.CreateWriteBatch();
        if (stopAfterOneBatch)
        {
            return collected;
        }
    }
    // Reached when the range is exhausted, so this last batch may be smaller than the limit; an
    // empty one is not committed.
    if (batch->GetCount() > 0)
    {
        const std::uint64_t count = batch->GetCount();
        store.CommitWrites(batch);
        collected += count;
    }
    return collected;
}

} // namespace V3
