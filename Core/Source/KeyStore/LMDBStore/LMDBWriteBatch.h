#pragma once

#include "KeyStore/Common/DbWriteBatch.h"
#include "KeyStore/Common/KeyWriteSequences.h"

#include <lmdb.h>

#include <string>

class LMDBStore;

// A write batch applied in one LMDB write transaction. It remembers the environment and database
// it writes to; the store binds it to its current environment before every commit.
//
// Entries arrive in key order, so the puts past the database's last key are appended: LMDB then
// compares each with the last key only instead of searching the tree for its place, a dozen tuple
// comparisons and more a key in a bulk load.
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
    // Tells the owner that a write transaction ended.
    void NoteWrite() const;
    // Copies the database's last key, or starts appending when it is empty.
    void ReadLastKey();
    // Appends past the database's last key; returns false when LMDB finds the key not past it.
    bool Append(MDB_val& key, MDB_val& data);

    const LMDBStore* owner;
    // The keys of the transaction under way.
    KeyWriteSequences::Touched touched;
    MDB_env* environment;
    MDB_dbi database;
    MDB_txn* transaction = nullptr;

    // Where the transaction's next put stands against the database's last key.
    enum class AppendState
    {
        Unknown,   // the last key is not read yet
        Inside,    // puts up to `lastKey` are ordinary puts
        Appending, // every put from here on is past the last key
        Off,       // LMDB refused an append: ordinary puts to the end of the transaction
    };
    AppendState appendState = AppendState::Unknown;
    // The cursor the appends go through, opened at the first of a transaction and freed with
    // the transaction: it stays on the last leaf, so that an append finds its place without a
    // descent from the root.
    MDB_cursor* appendCursor = nullptr;
    // A copy: the bytes LMDB hands out may lie on a page that this transaction's puts rewrite.
    std::string lastKey;
};
