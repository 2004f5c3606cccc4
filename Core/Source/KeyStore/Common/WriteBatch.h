#pragma once

#include "Common/Buffers/MemRange.h"
#include "KeyStore/Common/KeyStoreOperation.h"

#include <cstdint>
#include <functional>

// Puts and deletes recorded in memory and applied atomically by the store that created the batch
// (KeyStore::CommitWrites). The batch keeps at most one entry per key, the last operation given
// for it, ordered by that store's comparator. Nothing reaches the store before the commit.
// Used by one thread at a time.
class WriteBatch
{
public:
    using Visitor =
        std::function<void(KeyStoreOperation, const MemRange& key, const MemRange& value)>;

    virtual ~WriteBatch() = default;

    // Records a put; key and value are copied.
    virtual void Put(const MemRange& key, const MemRange& value) = 0;

    // Records a delete; the key is copied.
    virtual void Delete(const MemRange& key) = 0;

    // Calls `visitor` once per entry in key order; a delete's value is empty.
    // Throws std::bad_function_call when `visitor` is empty.
    virtual void Visit(const Visitor& visitor) const = 0;

    // The number of entries (distinct keys).
    virtual std::uint64_t GetCount() const = 0;
};
