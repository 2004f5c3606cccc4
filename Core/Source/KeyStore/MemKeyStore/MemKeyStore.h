#pragma once

#include "Common/Thread/SpinLock.h"
#include "KeyStore/Common/KeyStore.h"
#include "KeyStore/Common/KeyWriteSequences.h"
#include "KeyStore/MemKeyStore/KeyMap.h"

#include <atomic>
#include <memory>

// The key-store contract entirely in memory, over a layered KeyMap: point reads and writes,
// atomic write batches, iterators over inclusive ranges and constant-cost snapshots. Nothing is
// written to disk.
//
// Thread-safe: one spin lock serialises every operation that reads or changes layers (Get,
// Exists, Put, Delete, CommitWrites, GetIterator, GetReverseIterator, CreateSnapshot, DeleteAll,
// GetKeyStoreStats, the iterators' MoveFirst and MoveNext, and the release of a view's layer).
// Snapshot handles and iterators must be destroyed before the store.
class MemKeyStore final : public KeyStore
{
public:
    explicit MemKeyStore(std::shared_ptr<KeyComparator> comparator);
    ~MemKeyStore() override;

    MemKeyStore(const MemKeyStore&) = delete;
    MemKeyStore& operator=(const MemKeyStore&) = delete;

    // Throws std::out_of_range "Key not found.".
    MemRange Get(const MemRange& key, MutableBufferBase* out,
                 const SnapshotHandle* snapshot = nullptr) const override;
    bool Exists(const MemRange& key, const SnapshotHandle* snapshot = nullptr) const override;
    // One search of the layers, not Exists and then Get.
    std::optional<MemRange> TryGet(const MemRange& key, MutableBufferBase* out,
                                   const SnapshotHandle* snapshot = nullptr) const override;
    // Throws std::invalid_argument "Key cannot be empty.".
    void Put(const MemRange& key, const MemRange& value) override;
    void Delete(const MemRange& key) override;
    std::shared_ptr<WriteBatch> CreateWriteBatch() override;
    // Throws std::bad_cast for a batch this kind of store did not make, std::invalid_argument
    // "Key cannot be empty." for a batch holding an empty key; nothing is applied then.
    void CommitWrites(const std::shared_ptr<WriteBatch>& batch) override;
    std::unique_ptr<KeyStoreIterator>
    GetIterator(const KeyRange& range, const SnapshotHandle* snapshot = nullptr) override;
    std::unique_ptr<KeyStoreReverseIterator>
    GetReverseIterator(const KeyRange& range, const SnapshotHandle* snapshot = nullptr) override;
    // A handed-over range's bounds move into the iterator.
    std::unique_ptr<KeyStoreIterator>
    GetIterator(KeyRange&& range, const SnapshotHandle* snapshot = nullptr) override;
    std::unique_ptr<KeyStoreReverseIterator>
    GetReverseIterator(KeyRange&& range, const SnapshotHandle* snapshot = nullptr) override;
    // The walk a forward iterator makes, on the stack: no iterator, no copy of the bounds
    // (VisitFirst reads through it).
    bool VisitUntilChosen(const MemRange& begin, const MemRange& end, const RecordChooser& choose,
                          const SnapshotHandle* snapshot = nullptr) override;
    std::unique_ptr<SnapshotHandle> CreateSnapshot() override;
    KeyStoreCounters GetStats() const override;
    // Moved by every write, once its records are in.
    std::optional<std::uint64_t> GetWriteSequence(const MemRange& key) const override
    {
        return writeSequences.Get(key);
    }
    void ReleaseSnapshot(std::unique_ptr<SnapshotHandle> snapshot) override;
    void Flush() override;
    std::shared_ptr<KeyComparator> GetComparator() const override;
    KeyStoreStats GetKeyStoreStats() override;
    void DeleteAll() override;
    // Throws NotImplementedException "This operation is not implemented.".
    void Backup(const boost::filesystem::path& destination) override;
    void WaitForIdle() override;
    void Reconfigure(const Config::SettingList& settings) override;

    // CreateSnapshot without the lock, for callers that already serialise all access.
    std::unique_ptr<SnapshotHandle> CreateSnapshotUnsafe();

    // Merges `layer` into its newer neighbour when nothing but the caller and that neighbour
    // refer to it. Takes the lock. For the store's snapshot handles and iterators.
    void ReleaseLayer(std::shared_ptr<KeyMap>& layer);

    SpinLock& GetLock() const { return lock; }

    // How many times a view's release merged layers: an iterator's walk stays placed while this
    // is unchanged. REQUIRES: the lock is held.
    std::uint64_t GetLayerMerges() const { return layerMerges; }

private:
    friend class MemSnapshotHandle;

    // The layer a read goes to: the snapshot's, or the top layer. REQUIRES: the lock is held.
    const std::shared_ptr<KeyMap>& GetMap(const SnapshotHandle* snapshot) const;
    template <typename Iterator>
    std::unique_ptr<Iterator> MakeIterator(KeyRange range, const SnapshotHandle* snapshot);

    const std::shared_ptr<KeyComparator> comparator;
    const std::shared_ptr<KeyMap> top;
    std::atomic<std::uint64_t> openSnapshots{0};
    KeyStoreStats stats;
    std::uint64_t layerMerges = 0;
    mutable SpinLock lock;
    KeyWriteSequences writeSequences;
};

// A snapshot of the in-memory store: holds a frozen layer.
class MemSnapshotHandle final : public SnapshotHandle
{
public:
    MemSnapshotHandle(MemKeyStore& store, std::shared_ptr<KeyMap> layer);
    ~MemSnapshotHandle() override;

    const std::shared_ptr<KeyMap>& GetLayer() const { return layer; }

private:
    MemKeyStore& store;
    std::shared_ptr<KeyMap> layer;
};

// The iterators of the in-memory store, each reading one frozen layer. Moves take the store's
// lock; IsValid, GetKey and GetValue read only the iterator's own buffers.
template <typename Interface, bool Reverse>
class BasicMemKeyStoreIterator final : public Interface
{
public:
    // REQUIRES: the store's lock is held (the iterator positions itself).
    BasicMemKeyStoreIterator(MemKeyStore& store, std::shared_ptr<KeyMap> layer, KeyRange range);
    ~BasicMemKeyStoreIterator() override;

    void MoveFirst() override;
    void MoveNext() override;
    bool IsValid() const override;
    bool HasMore() const override { return false; }
    MemRange GetKey() const override { return position.key->GetMemRange(); }
    MemRange GetValue() const override { return position.value->GetMemRange(); }

    // MoveFirst without taking the lock. REQUIRES: the lock is held.
    void MoveFirstLocked();

private:
    MemKeyStore& store;
    std::shared_ptr<KeyMap> layer;
    KeyRange range;
    std::shared_ptr<KeyComparator> comparator;
    KeyMap::Position position;
    KeyMap::Cursor<Reverse> cursor;
    std::uint64_t placedAtMerges = 0; // the store's layer merges when `cursor` was placed
};

using MemKeyStoreIterator = BasicMemKeyStoreIterator<KeyStoreIterator, false>;
using MemKeyStoreReverseIterator = BasicMemKeyStoreIterator<KeyStoreReverseIterator, true>;
