#include "KeyStore/LMDBStore/LMDBWriteBatch.h"

#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/LMDBStore/LMDBErrors.h"

namespace {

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
    ProcessLMDBReturnCode<IoException>(mdb_txn_begin(environment, nullptr, 0, &transaction),
                                       GetFatalErrorHandler());
}

void LMDBWriteBatch::CommitTransaction()
{
    MDB_txn* committing = transaction;
    transaction = nullptr;
    try
    {
        ProcessLMDBReturnCode<KeyStoreCommitException>(mdb_txn_commit(committing),
                                                       GetFatalErrorHandler());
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
    }
}

void LMDBWriteBatch::ApplyPut(const MemRange& key, const MemRange& value)
{
    MDB_val keyValue = ToValue(key);
    MDB_val data = ToValue(value);
    ProcessLMDBReturnCode<IoException>(mdb_put(transaction, database, &keyValue, &data, 0),
                                       GetFatalErrorHandler());
}

void LMDBWriteBatch::ApplyDelete(const MemRange& key)
{
    MDB_val keyValue = ToValue(key);
    const int status = mdb_del(transaction, database, &keyValue, nullptr);
    if (status != MDB_NOTFOUND)
    {
        ProcessLMDBReturnCode<IoException>(status, GetFatalErrorHandler());
    }
}
