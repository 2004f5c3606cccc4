#pragma once

#include "Common/Buffers/MemRange.h"
#include "KeyStore/Common/KeyComparator.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <memory_resource>
#include <vector>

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

    // Writes every entry of `from` over this layer's, as Set would one at a time, but all of them
    // or none: what may fail (new nodes, longer rooms) is taken first, out of sight, and what
    // follows cannot fail. Costs a lookup for each entry of `from`, nothing for the others.
    // Throws std::bad_alloc, leaving the entries as they were (the arena may keep what it took).
    void SetAll(const PendingWriteLayer& from)
    {
        struct Write
        {
            PendingValue* target;
            char* room;
            std::size_t capacity;
            const PendingValue* value;
        };
        std::vector<Write> writes;
        writes.reserve(from.entries.size());
        PendingMap fresh(entries.key_comp(), &arena);
        for (const auto& [key, value] : from.entries)
        {
            const auto found = entries.lower_bound(key);
            if (found == entries.end() || entries.key_comp()(key, found->first))
            {
                PendingValue copy;
                Assign(copy, value.GetMemRange(), value.present);
                fresh.emplace_hint(fresh.end(), Keep(key), copy);
                continue;
            }
            PendingValue& target = found->second;
            Write write{&target, target.room, target.capacity, &value};
            if (value.size > target.capacity)
            {
                write.room = static_cast<char*>(Allocate(value.size));
                write.capacity = value.size;
            }
            writes.push_back(write);
        }
        for (const Write& write : writes)
        {
            if (write.room != write.target->room)
            {
                abandonedBytes += write.target->capacity;
            }
            write.target->room = write.room;
            write.target->capacity = write.capacity;
            if (write.value->size != 0)
            {
                std::memcpy(write.room, write.value->room, write.value->size);
            }
            write.target->size = write.value->size;
            write.target->present = write.value->present;
        }
        entries.merge(fresh);
    }

    // Whether more of the arena's bytes of keys and values lie in rooms given up for longer
    // values than in use: a layer written over and over should then be copied afresh.
    bool IsMostlyAbandoned() const { return abandonedBytes > keptBytes - abandonedBytes; }

    // Drops every entry and the arena's blocks; the next writes start in the layer's own block.
    void Clear()
    {
        entries.clear();
        arena.release();
        keptBytes = 0;
        abandonedBytes = 0;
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
        auto* copy = static_cast<char*>(Allocate(bytes.GetSize()));
        std::memcpy(copy, bytes.GetBegin(), bytes.GetSize());
        return MemRange(copy, bytes.GetSize());
    }

    void* Allocate(std::size_t size)
    {
        void* room = arena.allocate(size, 1);
        keptBytes += size;
        return room;
    }

    void Assign(PendingValue& target, const MemRange& value, bool present)
    {
        const std::size_t size = present ? value.GetSize() : 0;
        if (size > target.capacity)
        {
            target.room = static_cast<char*>(Allocate(size));
            abandonedBytes += target.capacity;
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
    // Bytes of keys and values taken from the arena since the last Clear, and of those the bytes
    // of rooms given up for longer values.
    std::size_t keptBytes = 0;
    std::size_t abandonedBytes = 0;
};

} // namespace TransactionKeyStoreDetail
