#pragma once

#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreBase.h"

#include <memory>

namespace V3 {

// The part of a ConsistentKeyStoreBase that does not write: reads, flushes, statistics, backups
// and the comparator go to the underlying store unchanged, arguments and results untouched.
// Derived stores decide how writes go.
class ForwardingConsistentKeyStore : public ConsistentKeyStoreBase
{
public:
    MemRange Get(const MemRange& key, MutableBufferBase* out,
                 const SnapshotHandle* snapshot = nullptr) const override;
    bool Exists(const MemRange& key, const SnapshotHandle* snapshot = nullptr) const override;
    std::unique_ptr<KeyStoreIterator>
    GetIterator(const KeyRange& range, const SnapshotHandle* snapshot = nullptr) override;
    std::unique_ptr<KeyStoreReverseIterator>
    GetReverseIterator(const KeyRange& range, const SnapshotHandle* snapshot = nullptr) override;
    // The underlying store's snapshot, given back to it when released.
    std::shared_ptr<const SnapshotHandle> CreateSnapshot() override;
    void Flush() override;
    std::shared_ptr<KeyComparator> GetComparator() const override;
    KeyStoreStats GetKeyStoreStats() override;
    void Backup(const boost::filesystem::path& destination) override;
    void WaitForIdle() override;

protected:
    // Throws InvalidArgumentException "No key store given." for an empty store.
    explicit ForwardingConsistentKeyStore(std::shared_ptr<KeyStore> store);

    KeyStore& GetStore() const { return *store; }

private:
    const std::shared_ptr<KeyStore> store;
};

} // namespace V3
