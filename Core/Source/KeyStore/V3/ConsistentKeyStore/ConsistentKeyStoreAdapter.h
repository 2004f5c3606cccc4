#pragma once

#include "KeyStore/V3/ConsistentKeyStore/ForwardingConsistentKeyStore.h"

#include <memory>

namespace V3 {

// The ConsistentKeyStoreBase interface over a plain KeyStore, keeping no checksum: old values
// are ignored and every other operation goes to the underlying store unchanged. Used when the
// metadata integrity check is switched off. Locks nothing: the underlying store's rules apply.
class ConsistentKeyStoreAdapter final : public ForwardingConsistentKeyStore
{
public:
    // Throws InvalidArgumentException for an empty store.
    explicit ConsistentKeyStoreAdapter(std::shared_ptr<KeyStore> store);

    void Put(const MemRange& key, const MemRange& value, const OptionalValue& oldValue) override;
    void Delete(const MemRange& key, const OptionalValue& oldValue) override;
    // A ConsistentWriteBatchAdapter over a new batch of the underlying store.
    std::shared_ptr<ConsistentWriteBatchBase> CreateWriteBatch() override;
    // Commits the batch's underlying batch; the underlying store refuses batches of other stores.
    // Throws InvalidArgumentException for an empty batch.
    void CommitWrites(const std::shared_ptr<ConsistentWriteBatchBase>& batch) override;
};

} // namespace V3
