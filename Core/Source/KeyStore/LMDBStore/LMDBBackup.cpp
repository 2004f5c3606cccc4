// The backup of an LMDB store into a new database in another folder, while the store stays open.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/LMDBStore/LMDBWriteBatch.h"

#include <boost/filesystem/operations.hpp>

void LMDBStore::Backup(const boost::filesystem::path& destination)
{
    // Running is announced before forbidden is tested: a WaitForIdle in between then either sees
    // this backup running and waits for it, or has forbidden it before the test below.
    ++backupsRunning;
    ScopedAction stopRunning([this] { --backupsRunning; });
    if (backupForbidden)
    {
        THROW_EXCEPTION(SystemException("Backup is forbidden."));
    }
    // Copying into an existing database would merge the two: keys deleted from the store since
    // that copy would come back on a restore.
    boost::system::error_code error;
    if (boost::filesystem::exists(destination / "data.mdb", error))
    {
        THROW_EXCEPTION(
            InvalidArgumentException("The backup destination already holds a database."),
            destination.string());
    }
    if (IsEnabled(LogLevel::Notice))
    {
        Log(LogLevel::Notice, "Begin backup metadata.");
    }

    MDB_env* destinationEnvironment = nullptr;
    MDB_dbi destinationDatabase = 0;
    CreateEnvironment(destinationEnvironment, destination, initialMapSize, defaultFlags,
                      ResourcePolicy::Keep, false);
    OpenUpDb(destinationEnvironment, destinationDatabase);
    ScopedAction closeDestination([&] {
        mdb_dbi_close(destinationEnvironment, destinationDatabase);
        mdb_env_close(destinationEnvironment);
    });

    BeginBackup(destinationEnvironment, destinationDatabase);
    // Flushing the copy no longer reads the store.
    stopRunning = ScopedAction();

    if (mdb_env_sync(destinationEnvironment, 1) != MDB_SUCCESS)
    {
        THROW_EXCEPTION(SystemException("Could not flush backup lmdb."));
    }
    if (IsEnabled(LogLevel::Notice))
    {
        Log(LogLevel::Notice, "Metadata backup successfully finished.");
    }
}

void LMDBStore::BeginBackup(MDB_env* destination, MDB_dbi destinationDatabase)
{
    const auto destinationMaxKeySize =
        static_cast<std::uint64_t>(mdb_env_get_maxkeysize(destination));
    auto iterator = GetIterator(KeyRange());
    while (iterator->IsValid())
    {
        LMDBWriteBatch batch(this, destination, destinationDatabase, destinationMaxKeySize,
                             &fatalErrorHandler, comparator);
        for (std::uint64_t count = 0; count < backupBatchSize && iterator->IsValid(); ++count)
        {
            batch.Put(iterator->GetKey(), iterator->GetValue());
            if (backupForbidden)
            {
                if (IsEnabled(LogLevel::Warning))
                {
                    Log(LogLevel::Warning, "Backup canceled.");
                }
                THROW_EXCEPTION(SystemException("Backup canceled."));
            }
            iterator->MoveNext();
        }
        Commit(batch, destination);
    }
}
