#pragma once

#include "Common/Buffers/MemRange.h"
#include "KeyStore/Common/KeyComparator.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <memory_resource>

namespace TransactionKeyStoreDetail {

// The value a layer holds for a key: its bytes lie in the layer's arena. A tombstone (the key
// counts as deleted) when `present` is false; it keeps the room of the bytes it replaced, so that
// a later put of the key can reuse it.
struct PendingValue
{
    char* room = nullptr;
    std::size_t capacity = 0;
    std::size_t size = 0;
    bool present = false;

    MemRange GetMemRange() const { return MemRange(room, size); }
    explicit operator bool() const { return present; }
};

// Orders the layer's keys with the store's comparator.
struct PendingKeyLess
{
    bool operator()(const MemRange& a, const MemRange& b) const
    {
        return comparator->Compare(a, b) < 0;
    }

    std::shared_ptr<KeyComparator> comparator;
};

using PendingMap = std::pmr::map<MemRange, PendingValue, PendingKeyLess>;

// One layer of a transaction's writes, in key order. The map's nodes and the bytes of keys and
// values come from an arena that starts inside the layer: a write costs no heap allocation of
// its own, and a cleared layer gives its memory back whole. A value rewritten in place of one at
// least as long takes the old room, so that a key written over and over in one transaction (a
// total, a counter) does not pile up copies until the layer is cleared.
//
// Not copyable or movable: the map's iterators and the iterators of the store over it point into
// the layer.
class PendingWriteLayer
{
public:
    explicit PendingWriteLayer(std::shared_ptr<KeyComparator> comparator)
        : entries(PendingKeyLess{std::move(comparator)}, &arena)
    {}

    PendingWriteLayer(const PendingWriteLayer&) = delete;
    PendingWriteLayer& operator=(const PendingWriteLayer&) = delete;

    PendingMap& Entries() { return entries; }
    const PendingMap& Entries() const { return entries; }

    // The entry of `key`, end() when the layer has none.
    PendingMap::const_iterator Find(const MemRange& key) const
    {
        const auto found = entries.lower_bound(key);
        if (found != entries.end() && !entries.key_comp()(key, found->first))
        {
            return found;
        }
        return entries.end();
    }

    // Makes `value` (a tombstone when `present` is false) the key's entry; both are copied.
    // Throws std::bad_alloc, leaving the layer as it was.
    void Set(const MemRange& key, const MemRange& value, bool present)
    {
        const auto found = entries.lower_bound(key);
        if (found != entries.end() && !entries.key_comp()(key, found->first))
        {
            Assign(found->second, value, present);
            return;
        }
        PendingValue fresh;
        Assign(fresh, value, present);
        entries.emplace_hint(found, Keep(key), fresh);
    }

    // Drops every entry and the arena's blocks; the next writes start in the layer's own block.
    void Clear()
    {
        entries.clear();
        arena.release();
    }

    bool IsEmpty() const { return entries.empty(); }

    // Whether an entry lies in [begin, end], both inclusive; an empty bound leaves that side open.
    bool HasEntryIn(const MemRange& begin, const MemRange& end) const
    {
        const auto first = begin.GetSize() == 0 ? entries.begin() : entries.lower_bound(begin);
        return first != entries.end() &&
               (end.GetSize() == 0 || !entries.key_comp()(end, first->first));
    }

private:
    MemRange Keep(const MemRange& bytes)
    {
        if (bytes.GetSize() == 0)
        {
            return MemRange();
        }
        auto* copy = static_cast<char*>(arena.allocate(bytes.GetSize(), 1));
        std::memcpy(copy, bytes.GetBegin(), bytes.GetSize());
        return MemRange(copy, bytes.GetSize());
    }

    void Assign(PendingValue& target, const MemRange& value, bool present)
    {
        const std::size_t size = present ? value.GetSize() : 0;
        if (size > target.capacity)
        {
            target.room = static_cast<char*>(arena.allocate(size, 1));
            target.capacity = size;
        }
        if (size != 0)
        {
            std::memcpy(target.room, value.GetBegin(), size);
        }
        target.size = size;
        target.present = present;
    }

    // Room for the dozen or so records a small cache transaction writes, so that such a
    // transaction needs no block of its own.
    std::array<std::byte, 4096> firstBlock;
    std::pmr::monotonic_buffer_resource arena{firstBlock.data(), firstBlock.size()};
    PendingMap entries;
};

} // namespace TransactionKeyStoreDetail
