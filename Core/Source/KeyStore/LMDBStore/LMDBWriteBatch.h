#pragma once

#include "KeyStore/Common/DbWriteBatch.h"

#include <lmdb.h>

class LMDBStore;

// A write batch applied in one LMDB write transaction. It remembers the environment and database
// it writes to; the store binds it to its current environment before every commit.
class LMDBWriteBatch final : public DbWriteBatch
{
public:
    LMDBWriteBatch(const LMDBStore* owner, MDB_env* environment, MDB_dbi database,
                   std::uint64_t maxKeySize, const KeyStoreFatalErrorHandler* fatalErrorHandler,
                   std::shared_ptr<KeyComparator> comparator);
    ~LMDBWriteBatch() override;

    // The store that made the batch.
    const LMDBStore* GetOwner() const { return owner; }

    // Points the batch at another environment and database of its store (after a reopening).
    // REQUIRES: no transaction is under way.
    void Bind(MDB_env* newEnvironment, MDB_dbi newDatabase, std::uint64_t newMaxKeySize);

protected:
    void BeginTransaction() override;
    void CommitTransaction() override;
    void AbortTransaction() override;
    void ApplyPut(const MemRange& key, const MemRange& value) override;
    void ApplyDelete(const MemRange& key) override;

private:
    const LMDBStore* owner;
    MDB_env* environment;
    MDB_dbi database;
    MDB_txn* transaction = nullptr;
};
