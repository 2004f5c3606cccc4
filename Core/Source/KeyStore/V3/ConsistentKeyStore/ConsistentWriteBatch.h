#pragma once

#include "KeyStore/Common/KeyComparator.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentWriteBatchBase.h"

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <memory_resource>

namespace V3 {

// The batch of the checksum-guarded ConsistentKeyStore: records each operation in the underlying
// batch and keeps, per key, the old value stated by the first operation on that key in this
// batch, so that Visit reports every entry with the value its key held before the batch.
//
// Operations on one key must agree about that old value. A later put that states no old value is
// not checked. These throw AssertionFailedException before the underlying batch is touched (the
// batch keeps what was added before and may still be committed or dropped):
// - a put stating an old value after an operation that stated none: "Conflicting operations in
//   write batch (put)!";
// - a put stating another old value than the first operation: "Passed two different old values
//   for the same key in put operation!";
// - a delete stating another old value (or none against one, or one against none) than the
//   first operation: "Conflicting operations in write batch (delete)!".
class ConsistentWriteBatch final : public ConsistentWriteBatchBase
{
public:
    // `comparator` orders the keys as the store that commits `batch` does.
    ConsistentWriteBatch(std::shared_ptr<WriteBatch> batch,
                         std::shared_ptr<KeyComparator> comparator);

    void Put(const MemRange& key, const MemRange& value, const OptionalValue& oldValue) override;
    void Delete(const MemRange& key, const OptionalValue& oldValue) override;
    std::uint64_t GetCount() const override;
    // Throws std::bad_function_call for an empty visitor.
    void Visit(const Visitor& visitor) const override;
    const std::shared_ptr<WriteBatch>& GetWriteBatch() const override { return batch; }

private:
    // Orders the key copies with the store's comparator.
    struct KeyLess
    {
        bool operator()(const MemRange& a, const MemRange& b) const;

        std::shared_ptr<KeyComparator> comparator;
    };
    // The old value stated for a key: its bytes lie in the batch's arena; none when `present` is
    // false.
    struct OldValue
    {
        MemRange bytes;
        bool present = false;
    };
    // Keys, old values and the map's nodes all come from `arena`: a batch costs a few block
    // allocations instead of a node and two strings a key, and gives its memory back whole when
    // it goes (an entry taken back after a refused write keeps its bytes until then).
    using OldValues = std::pmr::map<MemRange, OldValue, KeyLess>;

    // A copy of `bytes` in the arena; an empty range stays empty.
    MemRange Keep(const MemRange& bytes);
    // The entry of `key`, and whether it was just inserted (holding `oldValue`).
    std::pair<OldValues::iterator, bool> FindOrInsert(const MemRange& key,
                                                      const OptionalValue& oldValue);
    // Places a copy of `key` holding a copy of `oldValue` at `hint`.
    OldValues::iterator Insert(OldValues::const_iterator hint, const MemRange& key,
                               const OptionalValue& oldValue);
    // Takes back an entry that FindOrInsert just inserted.
    void Erase(OldValues::iterator entry);

    const std::shared_ptr<WriteBatch> batch;
    // Room for the few keys of a small write inside the batch itself, so that it needs no block
    // of its own.
    std::array<std::byte, 768> firstBlock;
    std::pmr::monotonic_buffer_resource arena{firstBlock.data(), firstBlock.size()};
    OldValues oldValues;
    // The last insertions of up to four runs of ascending keys (see FindOrInsert).
    std::array<OldValues::iterator, 4> fingers{};
    std::size_t fingerCount = 0;
    std::size_t nextFinger = 0;
};

} // namespace V3
