#pragma once

#include "KeyStore/Common/KeyComparator.h"
#include "KeyStore/Common/KeyStoreStats.h"
#include "KeyStore/Common/WriteBatch.h"
#include "KeyStore/MemKeyStore/KeyMap.h"

#include <map>
#include <memory>

// The write batch of the in-memory key store: entries in the store's key order, the last
// operation given for a key wins; only `puts` and `deletes` of its counters change (they count
// calls). Keys are checked when the store commits the batch. Used by one thread at a time; takes
// no lock.
class MemWriteBatch : public WriteBatch
{
public:
    struct Entry
    {
        KeyStoreOperation operation;
        KeyMap::BufferPointer value; // null for a delete
    };
    using Entries = std::map<KeyMap::BufferPointer, Entry, KeyMap::KeyLess>;

    explicit MemWriteBatch(std::shared_ptr<KeyComparator> comparator);

    void Put(const MemRange& key, const MemRange& value) override;
    void Delete(const MemRange& key) override;
    // Throws std::bad_function_call for an empty visitor.
    void Visit(const Visitor& visitor) const override;
    std::uint64_t GetCount() const override;

    const Entries& GetEntries() const { return entries; }
    const KeyStoreCounters& GetCounters() const { return counters; }

private:
    Entry& FindOrInsert(const MemRange& key);

    Entries entries;
    KeyStoreCounters counters;
};
