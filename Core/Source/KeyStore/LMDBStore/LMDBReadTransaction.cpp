/*
 * Carries a read transaction from its start through parking and resuming to its end. Live
 * transactions form a linked list headed in the store, so that closing the environment can end
 * them all. The store's readersMutex guards that list, the cursor vectors and the ending, since
 * the store and a transaction's user may act at once. The store's open count covers only
 * transactions that are not parked.
 */
#include "KeyStore/LMDBStore/LMDBReadTransaction.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/LMDBStore/LMDBErrors.h"
#include "KeyStore/LMDBStore/LMDBStore.h"

#include <algorithm>

LMDBReadTransaction::LMDBReadTransaction(LMDBStore& store)
    : store(store)
    , generation(store.GetGeneration())
{
    MDB_env* env = store.RequireEnvironment();
    ProcessLMDBReturnCode<IoException>(mdb_txn_begin(env, nullptr, MDB_RDONLY, &transaction),
                                       store.fatalErrorHandler);
    // Linked only once begun: when the begin throws, the destructor does not run and could not
    // unlink it.
    std::lock_guard lock(store.readersMutex);
    next = store.readers;
    if (next != nullptr)
    {
        next->previous = this;
    }
    store.readers = this;
    store.openReadTransactions.fetch_add(1, std::memory_order_relaxed);
}

LMDBReadTransaction::~LMDBReadTransaction()
{
    std::lock_guard lock(store.readersMutex);
    EndLocked();
    if (previous != nullptr)
    {
        previous->next = next;
    }
    else
    {
        store.readers = next;
    }
    if (next != nullptr)
    {
        next->previous = previous;
    }
    // Park has already taken a parked transaction off the count.
    if (!parked)
    {
        store.openReadTransactions.fetch_sub(1, std::memory_order_relaxed);
    }
}

void LMDBReadTransaction::Park() noexcept
{
    std::lock_guard lock(store.readersMutex);
    if (parked)
    {
        return;
    }
    if (transaction != nullptr)
    {
        // Giving up the view lets LMDB reuse old pages that it was holding back.
        mdb_txn_reset(transaction);
    }
    parked = true;
    store.openReadTransactions.fetch_sub(1, std::memory_order_relaxed);
}

bool LMDBReadTransaction::Resume() noexcept
{
    std::lock_guard lock(store.readersMutex);
    // The renewal comes last, so LMDB is asked only for a parked, live transaction of the current
    // generation. Any failure leaves parked set, and the count stays right.
    if (!parked || transaction == nullptr || generation != store.GetGeneration() ||
        mdb_txn_renew(transaction) != MDB_SUCCESS)
    {
        return false;
    }
    parked = false;
    keptCursorStale = true;
    store.openReadTransactions.fetch_add(1, std::memory_order_relaxed);
    return true;
}

MDB_cursor* LMDBReadTransaction::GetKeptCursor(MDB_dbi database,
                                               const KeyStoreFatalErrorHandler& handler)
{
    EnsureIsValid();
    if (keptCursor == nullptr)
    {
        keptCursor = OpenCursor(database, handler);
    }
    else if (keptCursorStale)
    {
        ProcessLMDBReturnCode<IoException>(mdb_cursor_renew(transaction, keptCursor), handler);
    }
    // Reached only on success: a renewal that throws leaves the cursor marked stale for the next
    // call.
    keptCursorStale = false;
    return keptCursor;
}

void LMDBReadTransaction::EndLocked() noexcept
{
    if (transaction == nullptr)
    {
        return;
    }
    // LMDB does not close a read-only transaction's cursors with it. The kept cursor is in this
    // list too, as OpenCursor added it.
    for (MDB_cursor* cursor : cursors)
    {
        mdb_cursor_close(cursor);
    }
    cursors.clear();
    keptCursor = nullptr;
    mdb_txn_abort(transaction);
    // Null marks the transaction as ended, so EnsureIsValid throws and a second call here does
    // nothing.
    transaction = nullptr;
}

void LMDBReadTransaction::ThrowInvalid()
{
    THROW_EXCEPTION(InvalidIteratorException());
}

MDB_cursor* LMDBReadTransaction::OpenCursor(MDB_dbi database,
                                            const KeyStoreFatalErrorHandler& handler)
{
    EnsureIsValid();
    MDB_cursor* cursor = nullptr;
    ProcessLMDBReturnCode<IoException>(mdb_cursor_open(transaction, database, &cursor), handler);
    std::lock_guard lock(store.readersMutex);
    cursors.push_back(cursor);
    return cursor;
}

void LMDBReadTransaction::CloseCursor(MDB_cursor* cursor) noexcept
{
    std::lock_guard lock(store.readersMutex);
    const auto found = std::find(cursors.begin(), cursors.end(), cursor);
    // A cursor no longer listed was closed by EndLocked, and closing it again would free it twice.
    if (found != cursors.end())
    {
        mdb_cursor_close(cursor);
        cursors.erase(found);
    }
}

LMDBSnapshotHandle::LMDBSnapshotHandle(std::shared_ptr<LMDBReadTransaction> transaction)
    : transaction(std::move(transaction))
{}

LMDBSnapshotHandle::~LMDBSnapshotHandle() = default;
