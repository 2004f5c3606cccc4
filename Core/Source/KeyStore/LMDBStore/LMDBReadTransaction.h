#pragma once

#include "KeyStore/Common/KeyStoreFatalErrorHandler.h"
#include "KeyStore/Common/SnapshotHandle.h"
#include "KeyStore/LMDBStore/LMDBStore.h"

#include <lmdb.h>

#include <cstdint>
#include <memory>
#include <vector>

// One read-only LMDB transaction of a store: the consistent view behind a read, an iterator or a
// snapshot, shared by all of them. It becomes stale when the store grows its map or reopens its
// environment (the store's generation moves on): every later use throws
// InvalidIteratorException. When the store closes its environment (closing, or recovering from a
// full disk) it ends every live transaction first, closing its cursors; a transaction ended that
// way never touches the environment again, not even when destroyed.
// Fibers may move between threads: the environment is opened with MDB_NOTLS, so a transaction may
// be used and ended on any thread, one thread at a time.
class LMDBReadTransaction
{
public:
    // Begins the transaction on the store's open environment and registers it with the store.
    // Throws what ProcessLMDBReturnCode<IoException> throws (MDB_READERS_FULL beyond 512 live
    // transactions).
    explicit LMDBReadTransaction(LMDBStore& store);
    ~LMDBReadTransaction();

    LMDBReadTransaction(const LMDBReadTransaction&) = delete;
    LMDBReadTransaction& operator=(const LMDBReadTransaction&) = delete;

    // Throws InvalidIteratorException "The iterator is no longer valid." when the store's
    // generation has moved on since the transaction began.
    void EnsureIsValid() const
    {
        if (generation != store.GetGeneration() || transaction == nullptr)
        {
            ThrowInvalid();
        }
    }

    // REQUIRES: EnsureIsValid() passed.
    MDB_txn* GetTransaction() const { return transaction; }

    LMDBStore& GetStore() const { return store; }

    // Opens a cursor on `database` owned by this transaction. Throws through
    // ProcessLMDBReturnCode<IoException> with `handler`.
    MDB_cursor* OpenCursor(MDB_dbi database, const KeyStoreFatalErrorHandler& handler);

    // Closes a cursor of OpenCursor, unless the store already closed it with the transaction.
    void CloseCursor(MDB_cursor* cursor) noexcept;

    // For a transaction kept between single reads: Park ends its view (mdb_txn_reset) but keeps
    // its reader slot, and it no longer counts among the store's open read transactions; Resume
    // takes a fresh view of the store as it is now (mdb_txn_renew), the view a new transaction
    // would take. Resume answers false, and the transaction stays parked and must be dropped,
    // when the store has moved to a new generation or ended it, or LMDB refuses. REQUIRES for
    // Park: no cursor of it is open and nothing else reads it (no iterator or snapshot holds it).
    void Park() noexcept;
    bool Resume() noexcept;

    // A cursor on `database` kept with the transaction for its single reads: opened as
    // OpenCursor opens one at the first call, renewed onto the resumed view after each Resume,
    // closed with the transaction. Throws as OpenCursor does, or through
    // ProcessLMDBReturnCode<IoException> with `handler` when LMDB refuses the renewal.
    // REQUIRES: the same `database` at every call; the caller is the transaction's only user.
    MDB_cursor* GetKeptCursor(MDB_dbi database, const KeyStoreFatalErrorHandler& handler);

private:
    friend class LMDBStore;

    [[noreturn]] static void ThrowInvalid();

    // Closes the cursors and aborts the transaction. REQUIRES: the store's reader lock is held.
    void EndLocked() noexcept;

    LMDBStore& store;
    const std::uint32_t generation;
    MDB_txn* transaction = nullptr;
    std::vector<MDB_cursor*> cursors;
    bool parked = false;
    MDB_cursor* keptCursor = nullptr;
    // Whether the kept cursor still points into the view before the last Resume.
    bool keptCursorStale = false;
    // The store's list of live transactions.
    LMDBReadTransaction* previous = nullptr;
    LMDBReadTransaction* next = nullptr;
};

// A snapshot of an LMDB store: keeps its read transaction alive; reads and iterators given the
// handle share that transaction.
class LMDBSnapshotHandle final : public SnapshotHandle
{
public:
    explicit LMDBSnapshotHandle(std::shared_ptr<LMDBReadTransaction> transaction);
    ~LMDBSnapshotHandle() override;

    const std::shared_ptr<LMDBReadTransaction>& GetTransaction() const { return transaction; }

private:
    std::shared_ptr<LMDBReadTransaction> transaction;
};
