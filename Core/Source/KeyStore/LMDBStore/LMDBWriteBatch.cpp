#include "KeyStore/LMDBStore/LMDBWriteBatch.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "KeyStore/LMDBStore/LMDBErrors.h"
#include "KeyStore/LMDBStore/LMDBStore.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>

namespace {

// Below this much free space the file system counts as full.
constexpr std::uint64_t noRoomBytes = 1024 * 1024;

// LMDB reports a short write of its pages as EIO, and a commit on a file system that fills up
// while it writes commonly ends so; it is the full disk only when the room is gone.
int ClassifyCommitStatus(int status, MDB_env* environment)
{
    const char* path = nullptr;
    struct statvfs volume
    {};
    if (status != EIO || mdb_env_get_path(environment, &path) != MDB_SUCCESS ||
        ::statvfs(path, &volume) != 0)
    {
        return status;
    }
    const std::uint64_t available = std::uint64_t{volume.f_bavail} * volume.f_frsize;
    return available < noRoomBytes ? ENOSPC : status;
}

MDB_val ToValue(const MemRange& range)
{
    return MDB_val{range.GetSize(), range.GetData()};
}

} // namespace

LMDBWriteBatch::LMDBWriteBatch(const LMDBStore* owner, MDB_env* environment, MDB_dbi database,
                               std::uint64_t maxKeySize,
                               const KeyStoreFatalErrorHandler* fatalErrorHandler,
                               std::shared_ptr<KeyComparator> comparator)
    : DbWriteBatch(maxKeySize, fatalErrorHandler, std::move(comparator))
    , owner(owner)
    , environment(environment)
    , database(database)
{}

LMDBWriteBatch::~LMDBWriteBatch()
{
    AbortTransaction();
}

void LMDBWriteBatch::Bind(MDB_env* newEnvironment, MDB_dbi newDatabase, std::uint64_t newMaxKeySize)
{
    environment = newEnvironment;
    database = newDatabase;
    SetMaxKeySize(newMaxKeySize);
}

void LMDBWriteBatch::BeginTransaction()
{
    touched.Clear();
    ProcessLMDBReturnCode<IoException>(mdb_txn_begin(environment, nullptr, 0, &transaction),
                                       GetFatalErrorHandler());
    appendState = AppendState::Unknown;
    appendCursor = nullptr;
}

void LMDBWriteBatch::NoteWrite() const
{
    if (owner != nullptr)
    {
        owner->NoteWrite(touched);
    }
}

void LMDBWriteBatch::CommitTransaction()
{
    // Once the records are in: a reader that kept a record read while this transaction ran
    // must not take it for current afterwards.
    const ScopedAction noted([this] { NoteWrite(); });
    MDB_txn* committing = transaction;
    transaction = nullptr;
    // LMDB frees a write transaction's cursors when the transaction ends.
    appendCursor = nullptr;
    try
    {
        ProcessLMDBReturnCode<KeyStoreCommitException>(
            ClassifyCommitStatus(mdb_txn_commit(committing), environment), GetFatalErrorHandler());
    }
    catch (...)
    {
        AbortTransaction();
        throw;
    }
}

void LMDBWriteBatch::AbortTransaction()
{
    if (transaction != nullptr)
    {
        mdb_txn_abort(transaction);
        transaction = nullptr;
        appendCursor = nullptr;
    }
}

void LMDBWriteBatch::ReadLastKey()
{
    MDB_cursor* cursor = nullptr;
    ProcessLMDBReturnCode<IoException>(mdb_cursor_open(transaction, database, &cursor),
                                       GetFatalErrorHandler());
    MDB_val key;
    MDB_val data;
    const int status = mdb_cursor_get(cursor, &key, &data, MDB_LAST);
    if (status == MDB_SUCCESS)
    {
        lastKey.assign(static_cast<const char*>(key.mv_data), key.mv_size);
    }
    mdb_cursor_close(cursor);
    if (status == MDB_NOTFOUND)
    {
        appendState = AppendState::Appending;
        return;
    }
    ProcessLMDBReturnCode<IoException>(status, GetFatalErrorHandler());
    appendState = AppendState::Inside;
}

void LMDBWriteBatch::ApplyPut(const MemRange& key, const MemRange& value)
{
    touched.Add(key);
    MDB_val keyValue = ToValue(key);
    MDB_val data = ToValue(value);
    if (appendState == AppendState::Unknown)
    {
        ReadLastKey();
    }
    if (appendState == AppendState::Inside)
    {
        // Puts come in key order and none of them raises the last key while they stay below
        // it, nor do deletes: once past the copy, every later put is past the database's end.
        MDB_val last{lastKey.size(), lastKey.data()};
        if (mdb_cmp(transaction, database, &keyValue, &last) > 0)
        {
            appendState = AppendState::Appending;
        }
    }
    if (appendState == AppendState::Appending)
    {
        if (Append(keyValue, data))
        {
            return;
        }
        // LMDB's order disagrees with the batch's (a key it cannot read compares by its
        // bytes): the ordinary put finds the key's place whatever it is.
        appendState = AppendState::Off;
    }
    ProcessLMDBReturnCode<IoException>(mdb_put(transaction, database, &keyValue, &data, 0),
                                       GetFatalErrorHandler());
}

bool LMDBWriteBatch::Append(MDB_val& key, MDB_val& data)
{
    if (appendCursor == nullptr)
    {
        ProcessLMDBReturnCode<IoException>(mdb_cursor_open(transaction, database, &appendCursor),
                                           GetFatalErrorHandler());
    }
    const int status = mdb_cursor_put(appendCursor, &key, &data, MDB_APPEND);
    if (status == MDB_KEYEXIST)
    {
        return false;
    }
    ProcessLMDBReturnCode<IoException>(status, GetFatalErrorHandler());
    return true;
}

void LMDBWriteBatch::ApplyDelete(const MemRange& key)
{
    touched.Add(key);
    MDB_val keyValue = ToValue(key);
    const int status = mdb_del(transaction, database, &keyValue, nullptr);
    if (status == MDB_SUCCESS && appendCursor != nullptr)
    {
        // Past the last key a delete finds nothing, unless LMDB orders a key otherwise than the
        // batch; then the tree has changed under the append cursor, and the next append starts
        // from a fresh one.
        mdb_cursor_close(appendCursor);
        appendCursor = nullptr;
    }
    if (status != MDB_NOTFOUND)
    {
        ProcessLMDBReturnCode<IoException>(status, GetFatalErrorHandler());
    }
}
