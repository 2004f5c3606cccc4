#pragma once

#include "KeyStore/Common/KeyComparator.h"
#include "KeyStore/Common/KeyStoreStats.h"
#include "KeyStore/Common/WriteBatch.h"
#include "KeyStore/MemKeyStore/KeyMap.h"

#include <memory>
#include <vector>

// The write batch of the in-memory key store: entries in the store's key order, the last
// operation given for a key wins; only `puts` and `deletes` of its counters change (they count
// calls). Keys are checked when the store commits the batch. Used by one thread at a time; takes
// no lock.
//
// Writes are appended as they come and put in order (sorted, the last write of a key kept) when
// the batch is read: one sort costs far less than keeping a tree in order on every write.
class MemWriteBatch : public WriteBatch
{
public:
    struct Entry
    {
        KeyMap::BufferPointer key;
        KeyStoreOperation operation;
        KeyMap::BufferPointer value; // null for a delete
    };
    using Entries = std::vector<Entry>;

    explicit MemWriteBatch(std::shared_ptr<KeyComparator> comparator);

    void Put(const MemRange& key, const MemRange& value) override;
    void Delete(const MemRange& key) override;
    // Throws std::bad_function_call for an empty visitor.
    void Visit(const Visitor& visitor) const override;
    std::uint64_t GetCount() const override;

    // In ascending key order of the batch's comparator, one entry a key.
    const Entries& GetEntries() const;
    const std::shared_ptr<KeyComparator>& GetComparator() const { return comparator; }
    const KeyStoreCounters& GetCounters() const { return counters; }

private:
    void Append(Entry entry);
    // Sorts the entries written since the last call in and drops all but the last write of
    // each key.
    void Normalize() const;

    std::shared_ptr<KeyComparator> comparator;
    mutable Entries entries;
    // The leading entries that are in order with one entry a key.
    mutable std::size_t ordered = 0;
    KeyStoreCounters counters;
};
