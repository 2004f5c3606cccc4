#pragma once

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileId/FileId.h"
#include "Common/Profile/ProfileScope.h"
#include "Metadata/CryptoKeyCacheBase.h"

#include <concepts>
#include <cstdint>
#include <iterator>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// A share as the key chains hold it: the shared entry's id and its access data.
template <typename Share, typename T>
concept ShareWithAccess = requires(const Share& share)
{
    FileId(share.id);
    static_cast<const T&>(share.access);
};

// A bounded store of one value per entry id in least-recently-used order, with pinned entries
// (the user's shares) that never leave it and never count against the bound. It does no I/O and
// no cryptography. Not thread-safe: used on the fiber of the actor that owns its key chain.
//
// The recency list holds the pinned nodes first, then the unpinned nodes from most to least
// recently used; the insertion point is the first unpinned node. Every operation is one hash
// look-up plus constant list work, and a put evicts at most one entry.
template <typename T>
class CryptoKeyCache final : public CryptoKeyCacheBase<T>
{
public:
    // Keeps at most capacity unpinned entries; capacity 0 keeps only pinned ones.
    explicit CryptoKeyCache(std::uint64_t capacity)
        : capacity(capacity)
    {
        index.max_load_factor(1.0f);
    }

    // The cache of a share list: each share's access data is put under its id, pinned, in list
    // order.
    template <ShareWithAccess<T> Share>
    CryptoKeyCache(const std::vector<Share>& shares, std::uint32_t capacity)
        : CryptoKeyCache(std::uint64_t{capacity})
    {
        for (const Share& share : shares)
        {
            PutCryptoKey(share.id, share.access, true);
        }
    }

    CryptoKeyCache(const CryptoKeyCache&) = delete;
    CryptoKeyCache& operator=(const CryptoKeyCache&) = delete;

    bool TryGetCryptoKey(const FileId& id, T* out) const override
    {
        return ReadCryptoKey(id, [out](const T& value) { *out = value; });
    }

    // Calls read(value) with the value of id where it lies and returns true, or returns false
    // when id is not cached; the recency changes as TryGetCryptoKey changes it. A caller that
    // needs one key of an entry copies only that key (each copy of a key is a wiped heap block).
    // REQUIRES: read neither changes the cache nor keeps the reference.
    template <typename Read>
    bool ReadCryptoKey(const FileId& id, Read&& read) const
    {
        PROFILE_FUNCTION();
        const auto found = index.find(id);
        if (found == index.end())
        {
            return false;
        }
        if (!found->second.pinned)
        {
            MakeMostRecent(found->second.node);
        }
        std::forward<Read>(read)(std::as_const(found->second.node->second));
        return true;
    }

    void PutCryptoKey(const FileId& id, const T& value, bool pinned) override
    {
        PROFILE_FUNCTION();
        Put(id, value, pinned);
    }

    // PutCryptoKey for a value the caller hands over: kept, it is moved in instead of copied (a
    // key chain's entry holds two wiped keys). Returns the value as the cache keeps it, valid
    // until the next put or eviction, or nullptr when it is not kept (capacity 0 and not
    // pinned), in which case value is left as it was.
    const T* PutCryptoKey(const FileId& id, T&& value, bool pinned)
    {
        PROFILE_FUNCTION();
        return Put(id, std::move(value), pinned);
    }

    std::uint64_t GetCapacity() const { return capacity; }
    std::uint64_t GetSize() const { return index.size(); }
    std::uint64_t GetPinnedCount() const { return pinnedCount; }

    // The ids in recency order: pinned entries first (in the order they were pinned), then the
    // unpinned ones from most to least recently used.
    std::vector<FileId> GetRecencyOrder() const
    {
        std::vector<FileId> ids;
        ids.reserve(entries.size());
        for (const auto& entry : entries)
        {
            ids.push_back(entry.first);
        }
        return ids;
    }

    // Verifies the structure: every node indexed exactly once, the nodes before the insertion
    // point exactly the pinned ones, and no more unpinned entries than the capacity. Throws
    // AssertionFailedException naming the first broken rule.
    void CheckInvariants() const
    {
        if (entries.size() != index.size())
        {
            Fail("list and index differ in size");
        }
        std::uint64_t position = 0;
        bool pastInsertionPoint = false;
        for (auto node = entries.begin(); node != entries.end(); ++node, ++position)
        {
            pastInsertionPoint = pastInsertionPoint || node == insertionPoint;
            const auto found = index.find(node->first);
            if (found == index.end() || found->second.node != node)
            {
                Fail("node not indexed at its place: " + node->first.ToString());
            }
            if (found->second.pinned == pastInsertionPoint)
            {
                Fail("pinned flag disagrees with the insertion point at " + node->first.ToString());
            }
        }
        if (!pastInsertionPoint && insertionPoint != entries.end())
        {
            Fail("insertion point outside the list");
        }
        std::uint64_t pinned = 0;
        for (const auto& [id, slot] : index)
        {
            pinned += slot.pinned ? 1 : 0;
        }
        if (pinned != pinnedCount)
        {
            Fail("pinned count " + std::to_string(pinnedCount) + " but " + std::to_string(pinned) +
                 " pinned entries");
        }
        if (index.size() - pinnedCount > capacity)
        {
            Fail("more unpinned entries than the capacity");
        }
    }

private:
    using Node = typename std::list<std::pair<FileId, T>>::iterator;

    struct Slot
    {
        Node node;
        bool pinned;
    };

    struct IdHash
    {
        std::size_t operator()(const FileId& id) const { return id.Hash(); }
    };

    // The one way values go in; Value is T or const T&.
    template <typename Value>
    const T* Put(const FileId& id, Value&& value, bool pinned)
    {
        const auto found = index.find(id);
        if (found != index.end())
        {
            Slot& slot = found->second;
            slot.node->second = std::forward<Value>(value);
            if (!slot.pinned)
            {
                MakeMostRecent(slot.node);
                if (pinned)
                {
                    // The node is the insertion point now; moving the point past it puts the
                    // node at the end of the pinned part.
                    slot.pinned = true;
                    ++pinnedCount;
                    insertionPoint = std::next(slot.node);
                }
            }
            return &slot.node->second;
        }

        if (capacity == 0 && !pinned)
        {
            return nullptr;
        }
        const Node node = entries.emplace(insertionPoint, id, std::forward<Value>(value));
        index.emplace(id, Slot{node, pinned});
        if (pinned)
        {
            ++pinnedCount;
            return &node->second;
        }
        insertionPoint = node;
        if (capacity < index.size() - pinnedCount)
        {
            // At least two unpinned entries exist here, so the last node is unpinned and is not
            // the insertion point.
            const Node last = std::prev(entries.end());
            index.erase(last->first);
            entries.erase(last);
        }
        return &node->second;
    }

    // REQUIRES: node is unpinned. It moves to the front of the unpinned part.
    void MakeMostRecent(Node node) const
    {
        if (node != insertionPoint)
        {
            entries.splice(insertionPoint, entries, node);
        }
        insertionPoint = node;
    }

    [[noreturn]] static void Fail(const std::string& broken)
    {
        THROW_EXCEPTION(AssertionFailedException("CryptoKeyCache: " + broken));
    }

    const std::uint64_t capacity;
    // Lookups reorder recency, so the order is mutable even for const lookups.
    mutable std::list<std::pair<FileId, T>> entries;
    std::unordered_map<FileId, Slot, IdHash> index;
    mutable Node insertionPoint = entries.end();
    std::uint64_t pinnedCount = 0;
};
