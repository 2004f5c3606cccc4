#pragma once

#include "Common/Log/Logger.h"
#include "KeyStore/Common/KeyWriteSequences.h"
#include "KeyStore/Common/PersistentKeyStore.h"

#include <boost/filesystem/path.hpp>
#include <lmdb.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>

class LMDBReadTransaction;
class LMDBWriteBatch;

// The next map size after `current` bytes: ×1.5 below 100 MiB, ×1.1 from there (computed in
// single precision), rounded up to a whole MiB. Always larger than `current`.
std::uint64_t DefaultMapGrowth(std::uint64_t current);

// The persistent key store: one LMDB environment in a root folder, with LMDB's unnamed database
// in "data.mdb" ordered by the store's comparator (TupleKeyComparator, TupleIKeyComparator, or
// DefaultKeyComparator for plain byte order). With MDB_NOSYNC, writes are durable only after Flush
// or Close.
//
// The map: LMDB maps the whole reservation (64 GiB of address space, no disk) once at opening, so
// that keys and values handed out from it stay where they are while the store grows; the recorded
// map size (`mapSize` of the statistics) starts at 2 MiB and grows by the growth function after
// each commit that needs more. Only data beyond the reservation makes LMDB report a full map:
// the map is then resized (which moves it, and every older read view turns stale), and when the
// disk is too full for that, the commit waits and retries until it succeeds.
//
// Files and folders it creates are readable by the owner only (they hold file names and wrapped
// keys).
//
// The data file is kept ahead of the data: after a commit that leaves less than a few pages past
// LMDB's last page, zeros are written beyond the file's end (an eighth of the data, 64 KiB to
// 512 KiB), so that most commits write only into space the file already has. A sync that writes
// past the end of the file also commits the file's new size and blocks to the file system's
// journal, which makes it about half again as slow. LMDB ignores what lies past its last page and
// overwrites it as the store grows; a failed fill changes nothing but the file's size.
//
// Concurrency: the store mutex serialises Flush, Close and map growth; a Flush, Backup and
// WaitForIdle may run on other threads than the owner's, and so may single reads (Get, TryGet,
// Exists, VisitFirst, VisitUntilChosen): a growth that moves the map, and a close of the
// environment, wait for the single reads under way and hold off new ones. REQUIRES: a single
// read's callback does not write to the store. Everything else is serialised by the owner. The
// environment must be opened with MDB_NOTLS (read transactions may end on another thread than the
// one that began them); a write transaction begins and commits inside one call on one thread and
// never suspends a fiber.
class LMDBStore : public PersistentKeyStore, protected Logger
{
public:
    using MapGrowth = std::function<std::uint64_t(std::uint64_t)>;

    static constexpr std::uint64_t initialMapSize = 2 * 1024 * 1024;
    // The address space the store's own map takes once, so that its growth never moves it.
    static constexpr std::uint64_t defaultMapReservation = std::uint64_t{64} << 30;
    static constexpr unsigned int readerTableSize = 512;
    static constexpr std::uint64_t backupBatchSize = 1000;
    // The flags both users of the store pass, and the fixed flags of a backup's environment.
    static constexpr unsigned int defaultFlags =
        MDB_NOSYNC | MDB_NOMETASYNC | MDB_NOTLS | MDB_NORDAHEAD | MDB_NOMEMINIT;

    // Nothing is opened. An empty growth function means DefaultMapGrowth.
    explicit LMDBStore(std::shared_ptr<KeyComparator> comparator,
                       unsigned int environmentFlags = defaultFlags, MapGrowth mapGrowth = {},
                       std::uint64_t mapReservation = defaultMapReservation);
    // Closes like Close; a failure of that close is logged, never thrown.
    ~LMDBStore() override;

    LMDBStore(const LMDBStore&) = delete;
    LMDBStore& operator=(const LMDBStore&) = delete;

    // Throws std::invalid_argument "Key size is too large." / "Key cannot be empty",
    // std::out_of_range "Key not found", InvalidIteratorException for a stale snapshot.
    MemRange Get(const MemRange& key, MutableBufferBase* out,
                 const SnapshotHandle* snapshot = nullptr) const override;
    bool Exists(const MemRange& key, const SnapshotHandle* snapshot = nullptr) const override;
    // One lookup; the errors of Get apart from the missing key.
    std::optional<MemRange> TryGet(const MemRange& key, MutableBufferBase* out,
                                   const SnapshotHandle* snapshot = nullptr) const override;
    void Put(const MemRange& key, const MemRange& value) override;
    void Delete(const MemRange& key) override;
    std::shared_ptr<WriteBatch> CreateWriteBatch() override;
    // Throws std::bad_cast for a batch that another store made.
    void CommitWrites(const std::shared_ptr<WriteBatch>& batch) override;
    std::unique_ptr<KeyStoreIterator>
    GetIterator(const KeyRange& range, const SnapshotHandle* snapshot = nullptr) override;
    std::unique_ptr<KeyStoreReverseIterator>
    GetReverseIterator(const KeyRange& range, const SnapshotHandle* snapshot = nullptr) override;
    // The iterator keeps the handed-over bounds instead of a copy.
    std::unique_ptr<KeyStoreIterator>
    GetIterator(KeyRange&& range, const SnapshotHandle* snapshot = nullptr) override;
    std::unique_ptr<KeyStoreReverseIterator>
    GetReverseIterator(KeyRange&& range, const SnapshotHandle* snapshot = nullptr) override;
    // One cursor positioning in the snapshot's transaction or, without one, in a kept transaction
    // resumed for the read (a view taken now, as a new one would be), stepped while `choose`
    // passes over records; no iterator. Counted and timed as an iterator. VisitFirst reads
    // through it.
    bool VisitUntilChosen(const MemRange& begin, const MemRange& end, const RecordChooser& choose,
                          const SnapshotHandle* snapshot = nullptr) override;
    std::unique_ptr<SnapshotHandle> CreateSnapshot() override;
    KeyStoreCounters GetStats() const override;
    void ReleaseSnapshot(std::unique_ptr<SnapshotHandle> snapshot) override;
    // Returns once a sync that began after the call has ended, so that every write committed
    // before it is on disk; at once, with no sync, when no write transaction has ended since the
    // last good sync began (it holds them all). Flushes that arrive while a sync runs share the
    // next one (group commit): one of them syncs for all. Throws InvalidStateException "Tried to
    // flush keystore that is closed." when closed, and the mapped LMDB error when its sync fails; a
    // caller whose shared sync failed syncs again itself, so it sees its own outcome.
    void Flush() override;
    std::shared_ptr<KeyComparator> GetComparator() const override;
    KeyStoreStats GetKeyStoreStats() override;
    void DeleteAll() override;
    // Copies the store into a new database in `destination`, in batches of 1000 records read
    // from one snapshot. Throws InvalidArgumentException when the destination already holds a
    // database, SystemException "Backup is forbidden." after WaitForIdle, "Backup canceled."
    // when WaitForIdle is called during the copy, "Could not flush backup lmdb.".
    void Backup(const boost::filesystem::path& destination) override;
    // Forbids backups until the next Open or resize of the map and waits until a running one
    // stopped.
    void WaitForIdle() override;
    void Reconfigure(const Config::SettingList& settings) override;

    // Throws InvalidStateException "LMDBStore already opened.", InitException when the folder
    // cannot be cleaned up or created, the comparator is not supported or LMDB refuses.
    OpenResult Open(const boost::filesystem::path& root, ResourcePolicy policy) override;
    // The environment is closed even when its final flush fails; that failure is then thrown.
    void Close() override;
    void SetFatalErrorHandler(const KeyStoreFatalErrorHandler& handler) override;
    boost::filesystem::path GetRootPath() const override;
    std::unique_ptr<PersistentKeyStore> CreateReadOnlyClone() const override;
    // False while no write transaction has ended since the last good sync began.
    bool MayHaveWritesToFlush() const override;
    // The syncs of Flush that ended well so far: the durable writes the store's callers cost the
    // disk. Thread-safe.
    std::uint64_t GetSyncCount() const;

    // The generation of the store's read views: raised by every resize that moves the map and
    // every closing of the environment. Thread-safe.
    std::uint32_t GetGeneration() const { return generation.load(std::memory_order_acquire); }

    // Moved for the keys of every write transaction of the store's batches as it ends (committed
    // or not), and for all keys by every opening and closing of the environment.
    std::optional<std::uint64_t> GetWriteSequence(const MemRange& key) const override
    {
        return writeSequences.Get(key);
    }
    // For the store's batches: a write transaction that touched these keys ended. Thread-safe.
    void NoteWrite(const KeyWriteSequences::Touched& touched) const
    {
        writeSequences.NoteWrite(touched);
        writesEnded.fetch_add(1, std::memory_order_acq_rel);
    }

protected:
    // Resizes the map of `env` (through ProcessLMDBReturnCode<IoException>, no handler).
    // REQUIRES: the store mutex is held and no transaction of `env` is under way.
    virtual void SetMapSize(MDB_env* env, std::uint64_t size);
    // Makes sure that closing `env` after a failed SetMapSize does not unmap a stale map.
    virtual void ForgetMap(MDB_env* env);
    // REQUIRES: the store mutex is held.
    virtual void FlushInternal();
    // Writes zeros into the open file `descriptor` from byte `from` up to byte `to`; returns the
    // end it reached (`from` when it wrote nothing). Throws nothing.
    virtual std::uint64_t FillFile(int descriptor, std::uint64_t from, std::uint64_t to) noexcept;

private:
    friend class LMDBReadTransaction;
    friend class LMDBWriteBatch;
    template <typename Interface, bool Reverse>
    friend class BasicLMDBIterator;

    bool CreateEnvironment(MDB_env*& env, const boost::filesystem::path& folder,
                           std::uint64_t mapSize, unsigned int flags, ResourcePolicy policy,
                           bool own);
    void SetUpDirectories(const boost::filesystem::path& folder, ResourcePolicy policy);
    bool OpenEnvironment(MDB_env* env, const boost::filesystem::path& folder, unsigned int flags);
    // On failure the environment is closed and `env` is set to none before the throw.
    void OpenUpDb(MDB_env*& env, MDB_dbi& database);
    void SetDbComparator(MDB_dbi database, MDB_txn* transaction);
    bool ReopenEnvironment(MDB_env*& env, const boost::filesystem::path& folder, unsigned int flags,
                           MDB_dbi& database);

    bool Find(const MemRange& key, const SnapshotHandle* snapshot,
              const std::function<void(const MDB_val&)>& onValue) const;
    const std::shared_ptr<LMDBReadTransaction>*
    GetSnapshotTransaction(const SnapshotHandle* snapshot) const;
    std::shared_ptr<LMDBReadTransaction> MakeTransaction() const;
    // The spare transaction resumed with a fresh view, else a new one. Throws what beginning a
    // transaction throws.
    std::unique_ptr<LMDBReadTransaction> TakeSpareReader() const;
    // Parks `transaction` (owned) and keeps it as the spare, dropping the one kept before.
    // REQUIRES: no cursor of it is open and nothing else reads it.
    void KeepSpareReader(LMDBReadTransaction* transaction) const noexcept;
    template <typename Iterator>
    std::unique_ptr<Iterator> GetIteratorInternal(KeyRange range, const SnapshotHandle* snapshot);

    void Commit(LMDBWriteBatch& batch, MDB_env*& env);
    bool HandleMapFull(MDB_env*& env, LMDBWriteBatch& batch);
    // Grows the recorded map size by the growth function until it holds the store's data, and
    // keeps the data file ahead of it. REQUIRES: commitMutex held; an environment is open.
    void RecordMapUse();
    // Fills the data file ahead of the `used` bytes when they come close to its end (see the
    // class comment). REQUIRES: commitMutex held, no write transaction under way.
    void KeepFileAhead(std::uint64_t used) noexcept;
    void Expand(MDB_env* env, std::uint64_t size);
    // Ends every live read transaction and raises the generation, then closes the database and
    // the environment. REQUIRES: the store mutex is held; an environment is open.
    void CloseEnvironment();
    void BeginBackup(MDB_env* destination, MDB_dbi destinationDatabase);

    MDB_env* RequireEnvironment() const;

    MDB_stat statScratch{};
    MDB_env* environment = nullptr;
    MDB_dbi database = 0;
    std::uint64_t maxKeySize = 0;
    // Backups reading the store's map: several may run at once, and one that ends must not make
    // WaitForIdle miss another.
    std::atomic<std::uint32_t> backupsRunning{0};
    std::atomic<bool> backupForbidden{false};
    boost::filesystem::path rootPath;
    std::atomic<std::uint32_t> generation{0};
    mutable KeyWriteSequences writeSequences;
    const unsigned int environmentFlags;
    // Guarded by statsMutex: commits and iterators of a backup count on the backup's thread.
    mutable std::mutex statsMutex;
    mutable KeyStoreStats stats;
    std::uint64_t pageSize = 0;
    // The end of the last fill of the data file, tried or done (under commitMutex; 0 after
    // opening): no fill is tried while the data stays a few pages short of it.
    std::uint64_t fileFilledTo = 0;
    // Held by each commit of the own environment from its write transaction through the fill
    // after it, so that no commit writes pages while a fill runs.
    std::mutex commitMutex;
    std::atomic<std::int32_t> outstandingFlushes{0};
    std::mutex storeMutex;
    // Group commit of Flush, guarded by syncMutex: the syncs that ended well (they run one at a
    // time) and whether one runs.
    mutable std::mutex syncMutex;
    std::condition_variable syncEnded;
    std::uint64_t syncsEndedWell = 0;
    bool syncRunning = false;
    // Moved by the end of every write transaction (committed or not) and by every opening and
    // closing of the environment, before the call that made it returns; `writesSynced` is where
    // it stood when the last good sync began (written under syncMutex; none yet: a value it
    // never takes). While the two agree, a sync would have nothing new to write.
    mutable std::atomic<std::uint64_t> writesEnded{0};
    static constexpr std::uint64_t NoWritesSynced = ~std::uint64_t{0};
    std::atomic<std::uint64_t> writesSynced{NoWritesSynced};
    const std::shared_ptr<KeyComparator> comparator;
    const MapGrowth mapGrowth;
    const std::uint64_t mapReservation;
    KeyStoreFatalErrorHandler fatalErrorHandler;

    // The live read transactions (an intrusive list) and their count; guarded by readersMutex,
    // since transactions end on whatever thread drops them.
    mutable std::mutex readersMutex;
    // Held shared by every single read for its whole call, exclusively while the map moves or
    // the environment closes: a read on another thread must not be left inside an unmapped map.
    mutable std::shared_mutex mapMutex;
    mutable LMDBReadTransaction* readers = nullptr;
    mutable std::atomic<std::int64_t> openReadTransactions{0};
    // A parked transaction that reads resume instead of beginning one each (owned; null when
    // none is kept or another read holds it). Taken and given back by exchange, so reads on
    // several threads each get their own.
    mutable std::atomic<LMDBReadTransaction*> spareReader{nullptr};
    // The transaction of a single read without a snapshot: the spare one resumed, else a new
    // one; parked and kept as the spare when the read ends. REQUIRES: mapMutex held shared for
    // its whole life.
    class KeptReader;
};
