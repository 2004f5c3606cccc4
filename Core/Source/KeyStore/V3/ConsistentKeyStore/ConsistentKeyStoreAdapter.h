#pragma once

#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreBase.h"

#include <memory>

namespace V3 {

// The ConsistentKeyStoreBase interface over a plain KeyStore, keeping no checksum: old values
// are ignored and every other operation goes to the underlying store unchanged. Used when the
// metadata integrity check is switched off. Locks nothing: the underlying store's rules apply.
class ConsistentKeyStoreAdapter final : public ConsistentKeyStoreBase
{
public:
    explicit ConsistentKeyStoreAdapter(std::shared_ptr<KeyStore> store);

    void Put(const MemRange& key, const MemRange& value, const OptionalValue& oldValue) override;
    MemRange Get(const MemRange& key, MutableBufferBase* out,
                 const SnapshotHandle* snapshot = nullptr) const override;
    void Delete(const MemRange& key, const OptionalValue& oldValue) override;
    bool Exists(const MemRange& key, const SnapshotHandle* snapshot = nullptr) const override;
    std::unique_ptr<KeyStoreIterator>
    GetIterator(const KeyRange& range, const SnapshotHandle* snapshot = nullptr) override;
    std::unique_ptr<KeyStoreReverseIterator>
    GetReverseIterator(const KeyRange& range, const SnapshotHandle* snapshot = nullptr) override;
    // A ConsistentWriteBatchAdapter over a new batch of the underlying store.
    std::shared_ptr<ConsistentWriteBatchBase> CreateWriteBatch() override;
    // Commits the batch's underlying batch; the underlying store refuses batches of other stores.
    void CommitWrites(const std::shared_ptr<ConsistentWriteBatchBase>& batch) override;
    void Flush() override;
    std::shared_ptr<KeyComparator> GetComparator() const override;
    KeyStoreStats GetKeyStoreStats() override;
    void Backup(const boost::filesystem::path& destination) override;
    void WaitForIdle() override;

private:
    const std::shared_ptr<KeyStore> store;
};

} // namespace V3
