#pragma once

// The cache benchmarks set the cache's bookkeeping beside raw LMDB committing the very same
// writes: the store under the bookkeeping keeps a copy of every batch it commits while asked to,
// and ReplayRaw commits those batches again through plain mdb_put / mdb_del, one no-sync
// transaction per batch, as the store did.

#include "Common/Buffers/MemRange.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/RawLmdbEnvironment.h"

#include <lmdb.h>

#include <memory>
#include <string>
#include <vector>

namespace LmdbBench {

struct BatchEntry
{
    KeyStoreOperation operation;
    std::string key;
    std::string value;
};
using Batch = std::vector<BatchEntry>;

inline MDB_val Val(const MemRange& bytes)
{
    return MDB_val{bytes.GetSize(), const_cast<char*>(bytes.GetBegin())};
}

// An LMDB store that appends a copy of every batch it commits to `capture` while that is set.
class CapturingLmdbStore final : public LMDBStore
{
public:
    CapturingLmdbStore()
        : LMDBStore(std::make_shared<TupleKeyComparator>())
    {}

    void CommitWrites(const std::shared_ptr<WriteBatch>& batch) override
    {
        if (capture != nullptr)
        {
            Batch& copy = capture->emplace_back();
            batch->Visit(
                [&](KeyStoreOperation operation, const MemRange& key, const MemRange& value) {
                    copy.push_back({operation, std::string(key.GetBegin(), key.GetSize()),
                                    std::string(value.GetBegin(), value.GetSize())});
                });
        }
        LMDBStore::CommitWrites(batch);
    }

    std::vector<Batch>* capture = nullptr;
};

// Commits each batch in a transaction of its own.
inline void ReplayRaw(RawLmdbEnvironment& raw, const std::vector<Batch>& batches)
{
    for (const Batch& batch : batches)
    {
        MDB_txn* txn = nullptr;
        mdb_txn_begin(raw.env, nullptr, 0, &txn);
        for (const BatchEntry& entry : batch)
        {
            MDB_val key = Val(MemRange(entry.key.data(), entry.key.size()));
            if (entry.operation == KeyStoreOperation::Put)
            {
                MDB_val value = Val(MemRange(entry.value.data(), entry.value.size()));
                mdb_put(txn, raw.dbi, &key, &value, 0);
            }
            else
            {
                mdb_del(txn, raw.dbi, &key, nullptr);
            }
        }
        mdb_txn_commit(txn);
    }
}

} // namespace LmdbBench
