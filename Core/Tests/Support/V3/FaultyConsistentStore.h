#pragma once

#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreBase.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

namespace V3Test {

// The error a FaultyConsistentStore throws when told to.
class InjectedStoreFailure : public std::runtime_error
{
public:
    InjectedStoreFailure()
        : std::runtime_error("injected store failure")
    {}
};

// Forwards every call to a real consistent store, except that writes (Put, Delete, CommitWrites)
// or Flush throw InjectedStoreFailure, before reaching it, while their switch is on. Counts the
// writes and flushes that reached the real store.
class FaultyConsistentStore final : public V3::ConsistentKeyStoreBase
{
public:
    explicit FaultyConsistentStore(std::shared_ptr<V3::ConsistentKeyStoreBase> inner);

    bool failWrites = false;
    bool failFlush = false;
    std::uint64_t writeCount = 0;
    std::uint64_t flushCount = 0;
    // Runs instead of the real store's backup while set.
    std::function<void(const boost::filesystem::path&)> backupHook;

    void Put(const MemRange& key, const MemRange& value,
             const V3::OptionalValue& oldValue) override;
    MemRange Get(const MemRange& key, MutableBufferBase* out,
                 const SnapshotHandle* snapshot = nullptr) const override;
    void Delete(const MemRange& key, const V3::OptionalValue& oldValue) override;
    bool Exists(const MemRange& key, const SnapshotHandle* snapshot = nullptr) const override;
    std::unique_ptr<KeyStoreIterator>
    GetIterator(const KeyRange& range, const SnapshotHandle* snapshot = nullptr) override;
    std::unique_ptr<KeyStoreReverseIterator>
    GetReverseIterator(const KeyRange& range, const SnapshotHandle* snapshot = nullptr) override;
    std::shared_ptr<const SnapshotHandle> CreateSnapshot() override;
    std::shared_ptr<V3::ConsistentWriteBatchBase> CreateWriteBatch() override;
    void CommitWrites(const std::shared_ptr<V3::ConsistentWriteBatchBase>& batch) override;
    void Flush() override;
    std::shared_ptr<KeyComparator> GetComparator() const override;
    KeyStoreStats GetKeyStoreStats() override;
    void Backup(const boost::filesystem::path& destination) override;
    void WaitForIdle() override;

private:
    // Throws while writes fail; counts the write otherwise.
    void FailWrite();

    std::shared_ptr<V3::ConsistentKeyStoreBase> inner;
};

} // namespace V3Test
