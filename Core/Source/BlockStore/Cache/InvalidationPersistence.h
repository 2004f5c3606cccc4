#pragma once

#include "BlockStore/Cache/CacheTransaction.h"
#include "BlockStore/Cache/TransactionalCounter.h"
#include "Common/FileId/FileId.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyRange.h"

#include <cstdint>
#include <memory>
#include <optional>

class TransactionKeyStore;

namespace BlockStore {

class ModTimeProviderBase;

// A file whose cached blocks are to be checked against the object store, and the modification
// time at which that was decided: unique within a cache, it orders the pending checks and names
// one of them.
struct PersistedInvalidation
{
    friend bool operator==(const PersistedInvalidation&, const PersistedInvalidation&) = default;

    FileId fileId;
    std::uint64_t modTime = 0;
};

// The records of the pending invalidations in the bookkeeping database, each pending invalidation
// as two: ("I", uint8 1, file) valued (uint64 time), and ("I", uint8 2, uint64 time) valued
// (file). The by-time records list the pending invalidations oldest first.
namespace InvalidationRecords {

inline constexpr std::uint8_t byFileIndex = 1;
inline constexpr std::uint8_t byTimeIndex = 2;

Tuple ByFileKey(const FileId& fileId);
Tuple ByTimeKey(std::uint64_t modTime);
// Every by-file record; every by-time record; the by-time records from a time on. Bounds are
// included.
KeyRange AllByFile();
KeyRange AllByTime();
KeyRange ByTimeFrom(std::uint64_t modTime);

} // namespace InvalidationRecords

// The pending invalidations of the local block cache, kept beside the page map so that a check
// pending when the program stopped is still done after the next start. Driven from the cache
// actor only.
class InvalidationPersistenceBase
{
public:
    virtual ~InvalidationPersistenceBase() = default;

    // Checks that every by-file record has the by-time partner naming the same file and that
    // both kinds are equally many. Throws InvalidStateException "Inconsistency in persisted
    // invalidations" when not (a malformed record included), and std::out_of_range "Key not
    // found." when a by-file record's partner is missing. Repairs nothing.
    virtual void PerformConsistencyCheck() = 0;
    // Counts the pending invalidations in the database, keeps and returns the number.
    virtual std::uint64_t LoadCount() = 0;
    virtual void Close() = 0;
    // Records a pending invalidation of the file with a new modification time; an earlier one of
    // the same file is replaced, so a file has at most one, its newest. REQUIRES: a running cache
    // transaction, which the caller commits.
    virtual PersistedInvalidation Add(const FileId& fileId) = 0;
    // Removes the file's pending invalidation when it is still the given one; a newer one of the
    // file stays, and a file without one is left alone. REQUIRES: a running cache transaction.
    virtual void Remove(const PersistedInvalidation& invalidation) = 0;
    // The oldest pending invalidation whose time is at least `startTime`, if any.
    virtual std::optional<PersistedInvalidation> GetNext(std::uint64_t startTime) = 0;
    // The file's pending invalidation, if any.
    virtual std::optional<PersistedInvalidation> Get(const FileId& fileId) = 0;
    // The number kept in memory: 0 until LoadCount ran, then following Add and Remove.
    virtual std::uint64_t GetCount() = 0;
    // The time of the oldest pending invalidation; all ones when there is none.
    virtual std::uint64_t GetOldestTime() = 0;
};

class InvalidationPersistence final : public InvalidationPersistenceBase
{
public:
    // Shares the cache's bookkeeping store; takes modification times from `modTimes` (the page
    // map), which must outlive this object. When `transaction` is given, the count returns with
    // the records when a transaction rolls back; it must outlive this object too.
    InvalidationPersistence(std::shared_ptr<TransactionKeyStore> store,
                            ModTimeProviderBase* modTimes,
                            CacheTransactionContext* transaction = nullptr);
    ~InvalidationPersistence() override;

    InvalidationPersistence(const InvalidationPersistence&) = delete;
    InvalidationPersistence& operator=(const InvalidationPersistence&) = delete;

    void PerformConsistencyCheck() override;
    std::uint64_t LoadCount() override;
    void Close() override;
    PersistedInvalidation Add(const FileId& fileId) override;
    void Remove(const PersistedInvalidation& invalidation) override;
    std::optional<PersistedInvalidation> GetNext(std::uint64_t startTime) override;
    std::optional<PersistedInvalidation> Get(const FileId& fileId) override;
    std::uint64_t GetCount() override;
    std::uint64_t GetOldestTime() override;

private:
    std::shared_ptr<TransactionKeyStore> store;
    ModTimeProviderBase* modTimes;
    CacheTransactionContext* transaction;
    TransactionalCounter<std::uint64_t> count;
};

} // namespace BlockStore
