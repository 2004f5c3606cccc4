#pragma once

#include "Common/Buffers/MemRange.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>

// The write counts behind KeyStore::GetWriteSequence: one for every group of keys that share
// their first two bytes (groups may share a count), and one for the whole store. A store moves
// the count of every group a write touched once the write's records are in, and the whole
// store's when everything may have changed, so that a key's sequence (the sum of its group's
// count and the store's) only grows and moves after every change of the key. Thread-safe.
class KeyWriteSequences
{
public:
    static constexpr std::size_t Groups = 64;

    // The groups a write touches, gathered key by key. Not thread-safe.
    class Touched
    {
    public:
        void Add(const MemRange& key) { groups.set(GroupOf(key)); }
        void Clear() { groups.reset(); }

    private:
        friend class KeyWriteSequences;
        std::bitset<Groups> groups;
    };

    std::uint64_t Get(const MemRange& key) const
    {
        return whole.load(std::memory_order_acquire) +
               groups[GroupOf(key)].load(std::memory_order_acquire);
    }

    void NoteWrite(const MemRange& key) { Move(GroupOf(key)); }
    void NoteWrite(const Touched& touched)
    {
        for (std::size_t group = 0; group < Groups; ++group)
        {
            if (touched.groups.test(group))
            {
                Move(group);
            }
        }
    }
    void NoteEverything() { whole.fetch_add(1, std::memory_order_acq_rel); }

private:
    static std::size_t GroupOf(const MemRange& key)
    {
        const auto byte = [&key](std::size_t at) {
            return at < key.GetSize() ? static_cast<unsigned char>(key.GetBegin()[at]) : 0u;
        };
        return (byte(0) * 31u + byte(1)) % Groups;
    }
    void Move(std::size_t group) { groups[group].fetch_add(1, std::memory_order_acq_rel); }

    std::atomic<std::uint64_t> whole{0};
    std::array<std::atomic<std::uint64_t>, Groups> groups{};
};
