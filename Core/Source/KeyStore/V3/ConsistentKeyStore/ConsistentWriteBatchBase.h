#pragma once

#include "Common/Buffers/MemRange.h"
#include "KeyStore/Common/KeyStoreOperation.h"
#include "KeyStore/Common/WriteBatch.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace V3 {

// A value that may be missing: none when the key did not exist. An empty range is a value (the
// key existed and held zero bytes), not none.
using OptionalValue = std::optional<MemRange>;

// The write batch of a ConsistentKeyStoreBase: puts and deletes of byte keys, each stated with
// the value the key held before the batch (its old value), so that a store can keep a checksum of
// its content up to date from the batch alone. Every implementation records its entries in an
// underlying key-store WriteBatch, which the store that made the batch commits. Used by one caller
// at a time; takes no lock.
class ConsistentWriteBatchBase
{
public:
    // Called once per entry in key order: the operation, the key, the new value (puts only) and
    // the old value given for the key (none when the key did not exist or no old value is known).
    // The ranges are valid during the call only.
    using Visitor = std::function<void(KeyStoreOperation operation, const MemRange& key,
                                       const OptionalValue& value, const OptionalValue& oldValue)>;

    virtual ~ConsistentWriteBatchBase() = default;

    // Records a put of `value`; `oldValue` is what the key held before the batch, none when it
    // did not exist. Key and values are copied.
    virtual void Put(const MemRange& key, const MemRange& value, const OptionalValue& oldValue) = 0;

    // Records a delete; `oldValue` is what the key held before the batch, none when it did not
    // exist. Key and value are copied.
    virtual void Delete(const MemRange& key, const OptionalValue& oldValue) = 0;

    // The number of entries (distinct keys) of the underlying batch.
    virtual std::uint64_t GetCount() const = 0;

    // Calls `visitor` once per entry, in key order.
    virtual void Visit(const Visitor& visitor) const = 0;

    // The underlying batch that the store commits.
    virtual const std::shared_ptr<WriteBatch>& GetWriteBatch() const = 0;
};

} // namespace V3
