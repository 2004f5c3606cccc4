#include "KeyStore/LMDBStore/LMDBStore.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/FileSystem/DirectoryHelpers.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Utils/ClockUtils.h"
#include "KeyStore/Common/BytesToHex.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBErrors.h"
#include "KeyStore/LMDBStore/LMDBIterator.h"
#include "KeyStore/LMDBStore/LMDBReadTransaction.h"
#include "KeyStore/LMDBStore/LMDBWriteBatch.h"

#include <boost/filesystem/operations.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

constexpr const char* dataFileName = "data.mdb";
// Database files hold file names and wrapped keys: owner only.
constexpr mdb_mode_t fileMode = 0600;
constexpr mode_t folderMode = 0700;
constexpr std::uint32_t cleanUpRetries = 5;  // 6 tries in all
constexpr std::uint64_t cleanUpDelay = 1000; // milliseconds
constexpr auto idlePollInterval = std::chrono::milliseconds(5);
constexpr auto fullDiskRetryDelay = std::chrono::milliseconds(50);
constexpr std::uint64_t mebibyte = 1024 * 1024;
// How far the data file is filled ahead of the data: an eighth of it, within these bounds, once
// fewer than fillSlackPages pages are left past the data.
constexpr std::uint64_t minimumFill = 64 * 1024;
constexpr std::uint64_t maximumFill = mebibyte / 2;
constexpr std::uint64_t fillSlackPages = 4;

MemRange ToRange(const MDB_val& value)
{
    return MemRange(static_cast<const char*>(value.mv_data), value.mv_size);
}

int CompareBytes(const MDB_val* a, const MDB_val* b)
{
    const std::size_t common = std::min(a->mv_size, b->mv_size);
    const int result = common == 0 ? 0 : std::memcmp(a->mv_data, b->mv_data, common);
    if (result != 0)
    {
        return result;
    }
    return a->mv_size < b->mv_size ? -1 : (a->mv_size > b->mv_size ? 1 : 0);
}

// LMDB calls this from its C code, which an exception must never cross. A key that does not
// decode is reported as corruption on the fatal level, and the two keys are then ordered by
// their bytes, which is at least a fixed order.
template <bool CaseSensitive>
int CompareTupleKeys(const MDB_val* a, const MDB_val* b) noexcept
{
    try
    {
        return BasicTupleComparator<CaseSensitive>::Compare(a->mv_data, a->mv_size, b->mv_data,
                                                            b->mv_size);
    }
    catch (...)
    {
        try
        {
            const auto* first = static_cast<const char*>(a->mv_data);
            const auto* second = static_cast<const char*>(b->mv_data);
            Logger& log = GetDefaultLogger();
            if (log.IsEnabled(LogLevel::Fatal))
            {
                log.Log(LogLevel::Fatal, "Corrupt key in the LMDB database: ",
                        BytesToHex(first, first + a->mv_size, true, '\0'), " compared with ",
                        BytesToHex(second, second + b->mv_size, true, '\0'), ": ",
                        CurrentExceptionToString("", ExceptionDetails::Brief));
            }
        }
        catch (...)
        {}
        return CompareBytes(a, b);
    }
}

// Creates `folder` and its missing parents, each readable by the owner only.
boost::system::error_code CreateFolders(const boost::filesystem::path& folder)
{
    boost::filesystem::path current;
    for (const auto& part : folder)
    {
        current /= part;
        if (::mkdir(current.c_str(), folderMode) != 0 && errno != EEXIST)
        {
            return boost::system::error_code(errno, boost::system::generic_category());
        }
    }
    if (!boost::filesystem::is_directory(folder))
    {
        return boost::system::error_code(ENOTDIR, boost::system::generic_category());
    }
    return {};
}

MDB_val ToValue(const MemRange& range)
{
    return MDB_val{range.GetSize(), range.GetData()};
}

} // namespace

std::uint64_t DefaultMapGrowth(std::uint64_t current)
{
    const float factor = current < 100 * mebibyte ? 1.5f : 1.1f;
    const auto grown = static_cast<std::uint64_t>(static_cast<float>(current) * factor);
    return (grown + mebibyte - 1) / mebibyte * mebibyte;
}

LMDBStore::LMDBStore(std::shared_ptr<KeyComparator> comparator, unsigned int environmentFlags,
                     MapGrowth mapGrowth, std::uint64_t mapReservation)
    : Logger("LMDBStore")
    , environmentFlags(environmentFlags)
    , comparator(std::move(comparator))
    , mapGrowth(mapGrowth ? std::move(mapGrowth) : MapGrowth(DefaultMapGrowth))
    , mapReservation(mapReservation)
{
    stats.lmdbStats.emplace();
}

LMDBStore::~LMDBStore()
{
    delete spareReader.exchange(nullptr);
    try
    {
        Close();
    }
    catch (...)
    {
        if (IsEnabled(LogLevel::Error))
        {
            Log(LogLevel::Error, "Closing the store failed: ", CurrentExceptionToString());
        }
    }
}

MDB_env* LMDBStore::RequireEnvironment() const
{
    if (environment == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("LMDBStore is closed."));
    }
    return environment;
}

// ---- Opening and closing ------------------------------------------------------------------

PersistentKeyStore::OpenResult LMDBStore::Open(const boost::filesystem::path& root,
                                               ResourcePolicy policy)
{
    if (environment != nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("LMDBStore already opened."));
    }
    try
    {
        const bool created =
            CreateEnvironment(environment, root, initialMapSize, environmentFlags, policy, true);
        OpenUpDb(environment, database);
        rootPath = root;
        backupForbidden = false;
        return created ? OpenResult::Created : OpenResult::Existing;
    }
    catch (...)
    {
        try
        {
            throw;
        }
        catch (const InternalErrorException& error)
        {
            Logger& log = GetDefaultLogger();
            if (log.IsEnabled(LogLevel::Error))
            {
                log.Log(LogLevel::Error, "InternalErrorException: ", error.what());
            }
        }
        catch (...)
        {}
        if (environment != nullptr)
        {
            mdb_env_close(environment);
            environment = nullptr;
        }
        throw;
    }
}

bool LMDBStore::CreateEnvironment(MDB_env*& env, const boost::filesystem::path& folder,
                                  std::uint64_t mapSize, unsigned int flags, ResourcePolicy policy,
                                  bool own)
{
    ProcessLMDBReturnCode<InitException>(mdb_env_create(&env), fatalErrorHandler);
    try
    {
        SetUpDirectories(folder, policy);
        ProcessLMDBReturnCode<InitException>(mdb_env_set_maxreaders(env, readerTableSize),
                                             fatalErrorHandler);
        const bool created = OpenEnvironment(env, folder, flags);
        ProcessLMDBReturnCode<InitException>(
            mdb_env_set_mapsize(env, own ? std::max(mapSize, mapReservation) : mapSize),
            fatalErrorHandler);
        if (own)
        {
            maxKeySize = static_cast<std::uint64_t>(mdb_env_get_maxkeysize(env));
            MDB_stat stat;
            ProcessLMDBReturnCode<IoException>(mdb_env_stat(env, &stat), {});
            pageSize = stat.ms_psize;
            fileFilledTo = 0;
            MDB_envinfo info;
            ProcessLMDBReturnCode<IoException>(mdb_env_info(env, &info), {});
            // As large as the data, as LMDB would make a map of the given size.
            const std::uint64_t used = (std::uint64_t{info.me_last_pgno} + 1) * pageSize;
            std::lock_guard lock(statsMutex);
            stats.lmdbStats->mapSize = std::max(mapSize, used);
        }
        return created;
    }
    catch (...)
    {
        mdb_env_close(env);
        env = nullptr;
        throw;
    }
}

void LMDBStore::SetUpDirectories(const boost::filesystem::path& folder, ResourcePolicy policy)
{
    if (policy == ResourcePolicy::CleanUp &&
        !RemoveAllWithRetries(folder, cleanUpRetries, cleanUpDelay))
    {
        THROW_EXCEPTION(InitException("Failed to clean up the LMDBStore root folder"),
                        folder.string());
    }
    if (const auto error = CreateFolders(folder))
    {
        THROW_EXCEPTION(InitException("Failed to create the LMDBStore root folder"),
                        folder.string(), error.value());
    }
}

bool LMDBStore::OpenEnvironment(MDB_env* env, const boost::filesystem::path& folder,
                                unsigned int flags)
{
    boost::system::error_code error;
    const auto status = boost::filesystem::status(folder / dataFileName, error);
    const bool created = error || status.type() == boost::filesystem::file_not_found;
    ProcessLMDBReturnCode<InitException>(mdb_env_open(env, folder.c_str(), flags, fileMode),
                                         fatalErrorHandler);
    return created;
}

void LMDBStore::OpenUpDb(MDB_env*& env, MDB_dbi& databaseOut)
{
    writeSequences.NoteEverything();
    const auto fail = [&](int status, bool closeDatabase) {
        if (closeDatabase)
        {
            mdb_dbi_close(env, databaseOut);
        }
        mdb_env_close(env);
        env = nullptr;
        ProcessLMDBReturnCode<InitException>(status, fatalErrorHandler);
    };
    MDB_txn* transaction = nullptr;
    int status = mdb_txn_begin(env, nullptr, 0, &transaction);
    if (status != MDB_SUCCESS)
    {
        fail(status, false);
    }
    status = mdb_dbi_open(transaction, nullptr, MDB_CREATE, &databaseOut);
    if (status != MDB_SUCCESS)
    {
        mdb_txn_abort(transaction);
        fail(status, false);
    }
    try
    {
        SetDbComparator(databaseOut, transaction);
    }
    catch (...)
    {
        mdb_txn_abort(transaction);
        throw;
    }
    status = mdb_txn_commit(transaction);
    writesEnded.fetch_add(1, std::memory_order_acq_rel);
    if (status != MDB_SUCCESS)
    {
        fail(status, true);
    }
}

void LMDBStore::SetDbComparator(MDB_dbi databaseHandle, MDB_txn* transaction)
{
    const KeyComparator* order = comparator.get();
    MDB_cmp_func* compare = nullptr;
    if (dynamic_cast<const TupleKeyComparator*>(order) != nullptr)
    {
        compare = &CompareTupleKeys<true>;
    }
    else if (dynamic_cast<const TupleIKeyComparator*>(order) != nullptr)
    {
        compare = &CompareTupleKeys<false>;
    }
    else if (dynamic_cast<const DefaultKeyComparator*>(order) == nullptr)
    {
        THROW_EXCEPTION(InitException("Unsupported key comparator."));
    }
    if (compare != nullptr)
    {
        ProcessLMDBReturnCode<InitException>(mdb_set_compare(transaction, databaseHandle, compare),
                                             fatalErrorHandler);
    }
}

bool LMDBStore::ReopenEnvironment(MDB_env*& env, const boost::filesystem::path& folder,
                                  unsigned int flags, MDB_dbi& databaseOut)
{
    const bool created = CreateEnvironment(env, folder, initialMapSize, flags, ResourcePolicy::Keep,
                                           &env == &environment);
    OpenUpDb(env, databaseOut);
    return created;
}

void LMDBStore::CloseEnvironment()
{
    {
        std::lock_guard lock(readersMutex);
        // Nothing may read the environment after it is gone: every view still held is ended
        // and turns stale.
        generation.fetch_add(1, std::memory_order_acq_rel);
        writeSequences.NoteEverything();
        for (LMDBReadTransaction* reader = readers; reader != nullptr; reader = reader->next)
        {
            reader->EndLocked();
        }
    }
    mdb_dbi_close(environment, database);
    mdb_env_close(environment);
    environment = nullptr;
    writesEnded.fetch_add(1, std::memory_order_acq_rel);
}

void LMDBStore::Close()
{
    if (environment == nullptr)
    {
        return;
    }
    WaitForIdle();
    delete spareReader.exchange(nullptr);
    std::lock_guard lock(storeMutex);
    std::exception_ptr flushError;
    try
    {
        FlushInternal();
    }
    catch (...)
    {
        flushError = std::current_exception();
    }
    std::lock_guard mapGoes(mapMutex);
    CloseEnvironment();
    if (flushError)
    {
        std::rethrow_exception(flushError);
    }
}

void LMDBStore::DeleteAll()
{
    Close();
    Open(rootPath, ResourcePolicy::CleanUp);
}

void LMDBStore::SetFatalErrorHandler(const KeyStoreFatalErrorHandler& handler)
{
    fatalErrorHandler = handler;
}

boost::filesystem::path LMDBStore::GetRootPath() const
{
    return rootPath;
}

std::unique_ptr<PersistentKeyStore> LMDBStore::CreateReadOnlyClone() const
{
    THROW_EXCEPTION(NotImplementedException("Clone not implemented for LMDBStore"));
}

void LMDBStore::Reconfigure(const Config::SettingList& /*settings*/)
{}

void LMDBStore::WaitForIdle()
{
    backupForbidden = true;
    while (backupsRunning > 0)
    {
        std::this_thread::sleep_for(idlePollInterval);
    }
}

// ---- Reads --------------------------------------------------------------------------------

const std::shared_ptr<LMDBReadTransaction>*
LMDBStore::GetSnapshotTransaction(const SnapshotHandle* snapshot) const
{
    if (snapshot == nullptr)
    {
        return nullptr;
    }
    const auto* handle = dynamic_cast<const LMDBSnapshotHandle*>(snapshot);
    if (handle == nullptr)
    {
        THROW_EXCEPTION(std::bad_cast());
    }
    return &handle->GetTransaction();
}

std::unique_ptr<LMDBReadTransaction> LMDBStore::TakeSpareReader() const
{
    std::unique_ptr<LMDBReadTransaction> transaction(spareReader.exchange(nullptr));
    if (transaction != nullptr && !transaction->Resume())
    {
        transaction.reset();
    }
    if (transaction == nullptr)
    {
        transaction = std::make_unique<LMDBReadTransaction>(const_cast<LMDBStore&>(*this));
    }
    return transaction;
}

void LMDBStore::KeepSpareReader(LMDBReadTransaction* transaction) const noexcept
{
    transaction->Park();
    delete spareReader.exchange(transaction);
}

std::shared_ptr<LMDBReadTransaction> LMDBStore::MakeTransaction() const
{
    // The iterator or snapshot that drops the last reference has closed its cursors, so the
    // transaction can be parked for the next read like a single read's.
    return std::shared_ptr<LMDBReadTransaction>(
        TakeSpareReader().release(),
        [this](LMDBReadTransaction* transaction) { KeepSpareReader(transaction); });
}

// Resuming a parked transaction skips its set-up, its registration in the reader table and its
// allocation, a large share of a single read.
class LMDBStore::KeptReader
{
public:
    explicit KeptReader(const LMDBStore& owner)
        : store(owner)
        , transaction(owner.TakeSpareReader())
    {}
    ~KeptReader() { store.KeepSpareReader(transaction.release()); }

    KeptReader(const KeptReader&) = delete;
    KeptReader& operator=(const KeptReader&) = delete;

    LMDBReadTransaction& Get() const { return *transaction; }

private:
    const LMDBStore& store;
    std::unique_ptr<LMDBReadTransaction> transaction;
};

bool LMDBStore::Find(const MemRange& key, const SnapshotHandle* snapshot,
                     const std::function<void(const MDB_val&)>& onValue) const
{
    if (key.GetSize() > maxKeySize)
    {
        THROW_EXCEPTION(std::invalid_argument("Key size is too large."), key.GetSize(), maxKeySize);
    }
    if (key.GetSize() == 0)
    {
        THROW_EXCEPTION(std::invalid_argument("Key cannot be empty"));
    }
    std::shared_lock mapInUse(mapMutex);
    const auto* shared = GetSnapshotTransaction(snapshot);
    std::optional<KeptReader> own;
    const LMDBReadTransaction* transaction = nullptr;
    if (shared != nullptr)
    {
        transaction = shared->get();
    }
    else
    {
        transaction = &own.emplace(*this).Get();
    }
    transaction->EnsureIsValid();
    MDB_val keyValue = ToValue(key);
    MDB_val value;
    const int status = mdb_get(transaction->GetTransaction(), database, &keyValue, &value);
    if (status == MDB_NOTFOUND)
    {
        return false;
    }
    ProcessLMDBReturnCode<IoException>(status, fatalErrorHandler);
    if (onValue)
    {
        onValue(value);
    }
    return true;
}

MemRange LMDBStore::Get(const MemRange& key, MutableBufferBase* out,
                        const SnapshotHandle* snapshot) const
{
    PROFILE_FUNCTION();
    MemRange copy;
    const bool found =
        Find(key, snapshot, [&](const MDB_val& value) { copy = out->Copy(ToRange(value), 0, 0); });
    if (!found)
    {
        THROW_EXCEPTION(std::out_of_range("Key not found"));
    }
    return copy;
}

std::optional<MemRange> LMDBStore::TryGet(const MemRange& key, MutableBufferBase* out,
                                          const SnapshotHandle* snapshot) const
{
    MemRange copy;
    if (!Find(key, snapshot, [&](const MDB_val& value) { copy = out->Copy(ToRange(value), 0, 0); }))
    {
        return std::nullopt;
    }
    return copy;
}

bool LMDBStore::Exists(const MemRange& key, const SnapshotHandle* snapshot) const
{
    {
        std::lock_guard lock(statsMutex);
        ++stats.finds;
    }
    return Find(key, snapshot, {});
}

template <typename Iterator>
std::unique_ptr<Iterator> LMDBStore::GetIteratorInternal(KeyRange range,
                                                         const SnapshotHandle* snapshot)
{
    const auto start = SteadyNow();
    ScopedAction addTime([&] {
        const auto elapsed = ElapsedSince(start);
        std::lock_guard lock(statsMutex);
        ++stats.getIterators;
        stats.totalGetIteratorTime += elapsed;
    });
    const auto* shared = GetSnapshotTransaction(snapshot);
    auto transaction = shared != nullptr ? *shared : MakeTransaction();
    return std::make_unique<Iterator>(database, std::move(transaction), std::move(range), *this,
                                      &fatalErrorHandler);
}

std::unique_ptr<KeyStoreIterator> LMDBStore::GetIterator(const KeyRange& range,
                                                         const SnapshotHandle* snapshot)
{
    PROFILE_FUNCTION();
    return GetIteratorInternal<LMDBIterator>(range, snapshot);
}

std::unique_ptr<KeyStoreReverseIterator>
LMDBStore::GetReverseIterator(const KeyRange& range, const SnapshotHandle* snapshot)
{
    PROFILE_FUNCTION();
    return GetIteratorInternal<LMDBReverseIterator>(range, snapshot);
}

std::unique_ptr<KeyStoreIterator> LMDBStore::GetIterator(KeyRange&& range,
                                                         const SnapshotHandle* snapshot)
{
    PROFILE_FUNCTION();
    return GetIteratorInternal<LMDBIterator>(std::move(range), snapshot);
}

std::unique_ptr<KeyStoreReverseIterator>
LMDBStore::GetReverseIterator(KeyRange&& range, const SnapshotHandle* snapshot)
{
    PROFILE_FUNCTION();
    return GetIteratorInternal<LMDBReverseIterator>(std::move(range), snapshot);
}

bool LMDBStore::VisitUntilChosen(const MemRange& begin, const MemRange& end,
                                 const RecordChooser& choose, const SnapshotHandle* snapshot)
{
    PROFILE_FUNCTION();
    // Plain guards rather than ScopedAction: its std::function was a visible share of a read.
    struct CountRead
    {
        const LMDBStore& store;
        const decltype(SteadyNow()) start = SteadyNow();
        ~CountRead()
        {
            const auto elapsed = ElapsedSince(start);
            std::lock_guard lock(store.statsMutex);
            ++store.stats.getIterators;
            store.stats.totalGetIteratorTime += elapsed;
        }
    } countRead{*this};
    std::shared_lock mapInUse(mapMutex);
    const auto* shared = GetSnapshotTransaction(snapshot);
    std::optional<KeptReader> own;
    if (shared == nullptr)
    {
        own.emplace(*this);
    }
    LMDBReadTransaction& transaction = shared != nullptr ? **shared : own->Get();
    // A snapshot's transaction gets a cursor of its own for the read, registered as an
    // iterator's is, so that a store closing its environment meanwhile closes it first and the
    // close below then leaves it alone; a kept transaction keeps its cursor too.
    struct CloseCursor
    {
        LMDBReadTransaction* transaction;
        MDB_cursor* cursor;
        ~CloseCursor()
        {
            if (transaction != nullptr)
            {
                transaction->CloseCursor(cursor);
            }
        }
    } closeCursor{nullptr, nullptr};
    MDB_cursor* cursor = nullptr;
    if (own)
    {
        cursor = own->Get().GetKeptCursor(database, fatalErrorHandler);
    }
    else
    {
        cursor = transaction.OpenCursor(database, fatalErrorHandler);
        closeCursor.cursor = cursor;
        closeCursor.transaction = &transaction;
    }
    transaction.EnsureIsValid();
    MDB_val key{begin.GetSize(), const_cast<char*>(begin.GetBegin())};
    MDB_val value{0, nullptr};
    for (MDB_cursor_op step = begin.GetSize() == 0 ? MDB_FIRST : MDB_SET_RANGE;; step = MDB_NEXT)
    {
        const int status = mdb_cursor_get(cursor, &key, &value, step);
        if (status == MDB_NOTFOUND)
        {
            return false;
        }
        ProcessLMDBReturnCode<IoException>(status, fatalErrorHandler);
        if (end.GetSize() != 0 && comparator->Compare(ToRange(key), end) > 0)
        {
            return false;
        }
        if (choose(ToRange(key), ToRange(value)))
        {
            return true;
        }
    }
}

std::unique_ptr<SnapshotHandle> LMDBStore::CreateSnapshot()
{
    PROFILE_FUNCTION();
    auto handle = std::make_unique<LMDBSnapshotHandle>(MakeTransaction());
    std::lock_guard lock(statsMutex);
    ++stats.openSnapshots;
    return handle;
}

void LMDBStore::ReleaseSnapshot(std::unique_ptr<SnapshotHandle> snapshot)
{
    PROFILE_FUNCTION();
    if (snapshot != nullptr)
    {
        std::lock_guard lock(statsMutex);
        --stats.openSnapshots;
    }
}

KeyStoreCounters LMDBStore::GetStats() const
{
    return {};
}

std::shared_ptr<KeyComparator> LMDBStore::GetComparator() const
{
    return comparator;
}

KeyStoreStats LMDBStore::GetKeyStoreStats()
{
    std::lock_guard lock(statsMutex);
    const int status = environment != nullptr ? mdb_env_stat(environment, &statScratch) : EINVAL;
    if (status == MDB_SUCCESS)
    {
        LmdbStats& lmdb = *stats.lmdbStats;
        lmdb.depth = statScratch.ms_depth;
        lmdb.branchPages = statScratch.ms_branch_pages;
        lmdb.leafPages = statScratch.ms_leaf_pages;
        lmdb.overflowPages = statScratch.ms_overflow_pages;
        lmdb.entries = statScratch.ms_entries;
        lmdb.pageSize = statScratch.ms_psize;
    }
    else if (IsEnabled(LogLevel::Warning))
    {
        Log(LogLevel::Warning, "Error getting LMDB stats: ", mdb_strerror(status));
    }
    stats.outstandingFlushes = outstandingFlushes.load();
    stats.openReadTransactions =
        static_cast<std::uint16_t>(openReadTransactions.load(std::memory_order_relaxed));
    return stats;
}

// ---- Writes -------------------------------------------------------------------------------

std::shared_ptr<WriteBatch> LMDBStore::CreateWriteBatch()
{
    PROFILE_FUNCTION();
    return std::make_shared<LMDBWriteBatch>(this, environment, database, maxKeySize,
                                            &fatalErrorHandler, comparator);
}

void LMDBStore::CommitWrites(const std::shared_ptr<WriteBatch>& batch)
{
    PROFILE_FUNCTION();
    auto* lmdbBatch = dynamic_cast<LMDBWriteBatch*>(batch.get());
    if (lmdbBatch == nullptr || lmdbBatch->GetOwner() != this)
    {
        THROW_EXCEPTION(std::bad_cast());
    }
    if (lmdbBatch->GetCount() == 0)
    {
        return;
    }
    lmdbBatch->Bind(RequireEnvironment(), database, maxKeySize);
    Commit(*lmdbBatch, environment);
}

void LMDBStore::Put(const MemRange& key, const MemRange& value)
{
    PROFILE_FUNCTION();
    LMDBWriteBatch batch(this, RequireEnvironment(), database, maxKeySize, &fatalErrorHandler,
                         comparator);
    batch.Put(key, value);
    Commit(batch, environment);
}

void LMDBStore::Delete(const MemRange& key)
{
    PROFILE_FUNCTION();
    LMDBWriteBatch batch(this, RequireEnvironment(), database, maxKeySize, &fatalErrorHandler,
                         comparator);
    batch.Delete(key);
    Commit(batch, environment);
}

void LMDBStore::Commit(LMDBWriteBatch& batch, MDB_env*& env)
{
    ScopedAction addCounters([&] {
        std::lock_guard lock(statsMutex);
        stats += batch.GetCounters();
    });
    bool haltLogged = false;
    while (true)
    {
        try
        {
            // A commit of the store's own environment on another thread must not write its
            // pages while a fill of the data file writes zeros past the end it read: the zeros
            // would land on them.
            std::unique_lock own(commitMutex, std::defer_lock);
            if (&env == &environment)
            {
                own.lock();
            }
            batch.Commit();
            if (&env == &environment)
            {
                RecordMapUse();
            }
        }
        catch (const MapFullException&)
        {
            if (HandleMapFull(env, batch))
            {
                continue;
            }
            if (!haltLogged)
            {
                if (IsEnabled(LogLevel::Error))
                {
                    Log(LogLevel::Error, "Unable to expand metadata store. Not enough disk space "
                                         "available on device! Zelto halts!");
                }
                haltLogged = true;
            }
            std::this_thread::sleep_for(fullDiskRetryDelay);
            continue;
        }
        if (haltLogged && IsEnabled(LogLevel::Info))
        {
            Log(LogLevel::Info, "Metadata store expanded. Zelto is now functional!");
        }
        return;
    }
}

bool LMDBStore::HandleMapFull(MDB_env*& env, LMDBWriteBatch& batch)
{
    MDB_envinfo info;
    ProcessLMDBReturnCode<IoException>(mdb_env_info(env, &info), {});
    const std::uint64_t next = mapGrowth(info.me_mapsize);
    const bool own = &env == &environment;
    ScopedAction allowBackups;
    if (own)
    {
        // A backup reads the store's map: it has to stop before the map moves, and none may start
        // before the environment is usable again, after the reopen of a full disk too. Waited for
        // before the store mutex, which the commits of a running backup take.
        WaitForIdle();
        allowBackups = ScopedAction([this] { backupForbidden = false; });
    }
    std::lock_guard lock(storeMutex);
    // Only the store's own map is read by other threads; a backup's map is written by this one.
    std::unique_lock<std::shared_mutex> mapMoves(mapMutex, std::defer_lock);
    if (own)
    {
        mapMoves.lock();
    }
    try
    {
        Expand(env, next);
        return true;
    }
    catch (const NotEnoughDiskSpaceException&)
    {
        if (!own)
        {
            // A backup's destination: the backup fails.
            throw;
        }
    }
    ForgetMap(environment);
    CloseEnvironment();
    ReopenEnvironment(environment, rootPath, environmentFlags, database);
    batch.Bind(environment, database, maxKeySize);
    return false;
}

void LMDBStore::Expand(MDB_env* env, std::uint64_t size)
{
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "Expanding LMDB to ", size);
    }
    SetMapSize(env, size);
    if (env == environment)
    {
        // The map has moved: nothing may read the old one any more.
        generation.fetch_add(1, std::memory_order_acq_rel);
        if (IsEnabled(LogLevel::Debug))
        {
            Log(LogLevel::Debug, "Finished expanding LMDB to ", size);
        }
    }
}

void LMDBStore::RecordMapUse()
{
    MDB_envinfo info;
    ProcessLMDBReturnCode<IoException>(mdb_env_info(environment, &info), {});
    const std::uint64_t used = (std::uint64_t{info.me_last_pgno} + 1) * pageSize;
    // Only commits write the recorded size, one at a time, so reading it needs no lock.
    std::uint64_t size = stats.lmdbStats->mapSize;
    while (used > size)
    {
        size = mapGrowth(size);
        std::lock_guard lock(statsMutex);
        stats.lmdbStats->mapSize = size;
        ++stats.lmdbStats->expansions;
    }
    KeepFileAhead(used);
}

void LMDBStore::KeepFileAhead(std::uint64_t used) noexcept
{
    const std::uint64_t slack = fillSlackPages * pageSize;
    if (used + slack <= fileFilledTo)
    {
        return;
    }
    mdb_filehandle_t descriptor{};
    struct stat status
    {};
    if (mdb_env_get_fd(environment, &descriptor) != MDB_SUCCESS ||
        ::fstat(descriptor, &status) != 0)
    {
        return;
    }
    // Only past the file's end: the pages below it are LMDB's, in use or free for it to reuse.
    const std::uint64_t end = std::max(static_cast<std::uint64_t>(status.st_size), used);
    const std::uint64_t wanted = used + std::clamp(used / 8, minimumFill, maximumFill);
    // A fill that fails is tried again only once the data has grown by another fill's worth:
    // until then the commits grow the file as they go, as they would without it.
    fileFilledTo = wanted;
    if (end + slack >= wanted)
    {
        return;
    }
    const std::uint64_t reached = FillFile(descriptor, end, wanted);
    if (reached < wanted && IsEnabled(LogLevel::Warning))
    {
        Log(LogLevel::Warning, "Could not fill the data file ahead of the data from ", end, " to ",
            wanted, " bytes (reached ", reached, "): ", std::strerror(errno));
    }
}

std::uint64_t LMDBStore::FillFile(int descriptor, std::uint64_t from, std::uint64_t to) noexcept
{
    // One page a write: the page cache makes a folio as large as the write it serves, and LMDB's
    // later write of one page into a large folio would dirty, and have the next sync write, the
    // whole folio (a fill made of 64 KiB writes turned a file create's 14 dirtied pages into some
    // 200).
    static const std::array<char, 64 * 1024> zeros{};
    const std::uint64_t piece =
        std::min<std::uint64_t>(std::max<std::uint64_t>(pageSize, 512), zeros.size());
    std::uint64_t at = from;
    while (at < to)
    {
        const auto bytes = static_cast<std::size_t>(std::min(piece, to - at));
        const ssize_t written = ::pwrite(descriptor, zeros.data(), bytes, static_cast<off_t>(at));
        if (written < 0 && errno == EINTR)
        {
            continue;
        }
        if (written <= 0)
        {
            break;
        }
        at += static_cast<std::uint64_t>(written);
    }
    return at;
}

void LMDBStore::SetMapSize(MDB_env* env, std::uint64_t size)
{
    ProcessLMDBReturnCode<IoException>(mdb_env_set_mapsize(env, size), {});
}

void LMDBStore::ForgetMap(MDB_env* /*env*/)
{
    // LMDB 0.9.24 clears its map pointer itself when the new mapping of a resize fails, so the
    // close that follows unmaps nothing stale; a resize refused before remapping leaves the old,
    // still valid map, which the close unmaps as usual.
}

// ---- Flushing -----------------------------------------------------------------------------

void LMDBStore::Flush()
{
    PROFILE_FUNCTION();
    outstandingFlushes.fetch_add(1);
    ScopedAction done([this] {
        const auto count = outstandingFlushes.fetch_sub(1) - 1;
        if (IsEnabled(LogLevel::Debug))
        {
            Log(LogLevel::Debug, "Flush finished outstandingFlushes=", count);
        }
    });
    std::unique_lock lock(syncMutex);
    // Every write that ended before this call is counted by now: a good sync that began once the
    // count had reached it wrote them all, whichever flush began it, and writes ending after
    // this call are not this caller's to wait for. A sync running now may have begun before the
    // caller's last commit ended; it counts only if it began after. A close since the last good
    // sync moved the count, so a closed store still fails below.
    const std::uint64_t needed = writesEnded.load(std::memory_order_acquire);
    const auto covered = [&] {
        const std::uint64_t synced = writesSynced.load(std::memory_order_relaxed);
        return synced != NoWritesSynced && synced >= needed;
    };
    while (!covered())
    {
        if (syncRunning)
        {
            syncEnded.wait(lock);
            continue;
        }
        const std::uint64_t writes = writesEnded.load(std::memory_order_acquire);
        syncRunning = true;
        lock.unlock();
        bool synced = false;
        ScopedAction ended([&] {
            lock.lock();
            syncRunning = false;
            if (synced)
            {
                ++syncsEndedWell;
                writesSynced.store(writes, std::memory_order_release);
            }
            syncEnded.notify_all();
        });
        {
            std::lock_guard store(storeMutex);
            FlushInternal();
        }
        synced = true;
    }
}

bool LMDBStore::MayHaveWritesToFlush() const
{
    // Both only grow, and the synced count never passes the ended one: equal means no write
    // ended since that sync began.
    const std::uint64_t synced = writesSynced.load(std::memory_order_acquire);
    return writesEnded.load(std::memory_order_acquire) != synced;
}

std::uint64_t LMDBStore::GetSyncCount() const
{
    std::lock_guard lock(syncMutex);
    return syncsEndedWell;
}

void LMDBStore::FlushInternal()
{
    PROFILE_FUNCTION();
    if (environment == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("Tried to flush keystore that is closed."));
    }
    ProcessLMDBReturnCode<IoException>(mdb_env_sync(environment, 1), fatalErrorHandler);
}
