#pragma once

#include "Common/Buffers/MutableBuffer.h"
#include "KeyStore/Common/KeyComparator.h"
#include "KeyStore/Common/KeyStoreFatalErrorHandler.h"
#include "KeyStore/Common/KeyStoreStats.h"
#include "KeyStore/Common/WriteBatch.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A write batch applied in one transaction of a database. Entries are kept in the order of the
// store's comparator, at most one per key (the last operation given wins); a database binding
// implements the five transaction steps. The batch keeps its own eight counters (puts and deletes
// count calls, not keys). Used by one thread at a time.
class DbWriteBatch : public WriteBatch
{
public:
    // REQUIRES: `fatalErrorHandler` outlives the batch (it is the store's).
    DbWriteBatch(std::uint64_t maxKeySize, const KeyStoreFatalErrorHandler* fatalErrorHandler,
                 std::shared_ptr<KeyComparator> comparator);

    void Put(const MemRange& key, const MemRange& value) override;
    void Delete(const MemRange& key) override;
    void Visit(const Visitor& visitor) const override;
    std::uint64_t GetCount() const override;

    // Applies every entry in key order inside one transaction and commits it; on success the
    // batch is empty again (its counters stay). Keys are validated here: an empty or over-long
    // key throws std::invalid_argument. On any failure while applying, the transaction is
    // aborted, `aborts` +1, `puts` and `deletes` are reset, the entries stay (a retry applies
    // them again) and the exception propagates.
    // The transaction begins and commits on the calling thread: nothing in here may suspend a
    // fiber (a write transaction of LMDB must end on the thread that began it).
    virtual void Commit();

    const KeyStoreCounters& GetCounters() const { return counters; }

protected:
    virtual void BeginTransaction() = 0;
    virtual void CommitTransaction() = 0;
    virtual void AbortTransaction() = 0;
    virtual void ApplyPut(const MemRange& key, const MemRange& value) = 0;
    virtual void ApplyDelete(const MemRange& key) = 0;

    // Throws std::invalid_argument "Key cannot be empty!" or "Key size is too large!".
    void ValidateKey(const MemRange& key) const;

    const KeyStoreFatalErrorHandler& GetFatalErrorHandler() const { return *fatalErrorHandler; }
    void SetMaxKeySize(std::uint64_t size) { maxKeySize = size; }

private:
    // One recorded operation as it lies in the arena: this header, then the key bytes, then the
    // value bytes.
    struct Record
    {
        std::size_t keySize;
        std::size_t valueSize;
        KeyStoreOperation operation;

        const char* Key() const { return reinterpret_cast<const char*>(this + 1); }
        const char* Value() const { return Key() + keySize; }
    };

    // A record as the batch orders it: its key size is at hand, so that comparing two keys reads
    // their bytes and nothing else.
    struct Entry
    {
        const Record* record;
        std::size_t keySize;
    };

    // Lays out a record of `operation` with `key` and `value` in the arena.
    const Record* Store(KeyStoreOperation operation, const MemRange& key,
                        const MemRange& value) const;

    void Append(KeyStoreOperation operation, const MemRange& key, const MemRange& value);
    // Puts the record of a key new to the ordered batch in its place, so that a key added after
    // a Visit (as the checksum layer adds its record) costs no second sort; false, changing
    // nothing, when the batch holds the key already. REQUIRES: the entries are ordered and
    // `record`'s key sorts before the last entry's.
    bool InsertInOrder(const Record* record);
    static MemRange KeyOf(const Record& record);
    static MemRange KeyOf(const Entry& entry);
    static MemRange ValueOf(const Record& record);
    // Orders the recorded operations by key and keeps the last one of each key.
    void Normalize() const;
    void ApplyAll();

    std::uint64_t maxKeySize;
    const KeyStoreFatalErrorHandler* fatalErrorHandler;
    std::shared_ptr<KeyComparator> comparator;
    // The records in the order given, put in key order when first needed: one sort instead of a
    // tree insertion per operation. A batch whose keys come in ascending order, as bulk loads
    // give them, is known to be in order as it is built and is never sorted.
    mutable std::vector<Entry> entries;
    mutable bool normalized = true;
    // Set when the batch was put in order (or read in order) and no key has been placed by
    // InsertInOrder since.
    mutable bool ordered = false;
    // The records, in blocks that never move: one growing buffer would copy all it holds on every
    // growth, and its fresh pages fault in each time. Mutable because ordering may lay out a
    // record that joins the key of one with the operation of another.
    // Frees an arena block; a block of the standard size may stay with the thread instead, as
    // the next batch's first block (see DbWriteBatch.cpp).
    struct BlockRelease
    {
        bool standard = false;
        void operator()(char* block) const;
    };
    mutable std::vector<std::unique_ptr<char[], BlockRelease>> arena;
    mutable char* arenaFree = nullptr;
    mutable std::size_t arenaLeft = 0;
    KeyStoreCounters counters;
};
