#pragma once

#include "Common/FileSystem/BoostPathDeclaration.h"
#include "KeyStore/Common/KeyStore.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentWriteBatchBase.h"

#include <memory>

namespace V3 {

// A byte-key store whose writes state, for every key they change, the value the key held before
// (its old value): the interface through which the versioned key store writes its local
// database. Reads behave as the KeyStore operations of the same name. Implemented by the
// checksum-guarded ConsistentKeyStore and by ConsistentKeyStoreAdapter, which ignores old values.
class ConsistentKeyStoreBase
{
public:
    virtual ~ConsistentKeyStoreBase() = default;

    // Writes one key, committed before the call returns. `oldValue`: what the key held, none when
    // it did not exist.
    virtual void Put(const MemRange& key, const MemRange& value, const OptionalValue& oldValue) = 0;

    virtual MemRange Get(const MemRange& key, MutableBufferBase* out,
                         const SnapshotHandle* snapshot = nullptr) const = 0;

    // Removes one key, committed before the call returns. `oldValue`: what the key held, none
    // when it did not exist.
    virtual void Delete(const MemRange& key, const OptionalValue& oldValue) = 0;

    virtual bool Exists(const MemRange& key, const SnapshotHandle* snapshot = nullptr) const = 0;

    virtual std::unique_ptr<KeyStoreIterator>
    GetIterator(const KeyRange& range, const SnapshotHandle* snapshot = nullptr) = 0;

    virtual std::unique_ptr<KeyStoreReverseIterator>
    GetReverseIterator(const KeyRange& range, const SnapshotHandle* snapshot = nullptr) = 0;

    // A read view of the store as it is now, for a run of reads that would otherwise each take
    // one of their own (hand it to Get, Exists and the iterators). The view ends when its last
    // holder lets it go, which must happen before the store is closed.
    virtual std::shared_ptr<const SnapshotHandle> CreateSnapshot() = 0;

    // A new empty batch of this store.
    virtual std::shared_ptr<ConsistentWriteBatchBase> CreateWriteBatch() = 0;

    // Applies a batch made by this store's CreateWriteBatch atomically.
    virtual void CommitWrites(const std::shared_ptr<ConsistentWriteBatchBase>& batch) = 0;

    virtual void Flush() = 0;

    // The comparator of the underlying store.
    virtual std::shared_ptr<KeyComparator> GetComparator() const = 0;

    // The underlying store's statistics.
    virtual KeyStoreStats GetKeyStoreStats() = 0;

    virtual void Backup(const boost::filesystem::path& destination) = 0;

    virtual void WaitForIdle() = 0;
};

} // namespace V3
