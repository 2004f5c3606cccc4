#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSystem/FsEntry.h"

#include <cstdint>

// The records of path resolution, in a scope of their own: the global EntryKey of Common/FileId
// (a parent id and a name) and the metadata managers' FsManager::EntryKey are other records of
// the same name.
//
// How the three map: ::EntryKey {parent, name} says where an entry is listed; looking that pair
// up gives the managers' FsManager::EntryKey {fwdKey, fileId, linkId, type, shared}, and the
// resolver's FsPath::EntryKey {key, id, linkId, type, isVirtual} is that answer as a path lookup
// sees it: id is fileId, linkId and type are the same, key is not the forward key but only the
// key material a directory provider hands out for a share root (empty for entries the managers
// find), and isVirtual (made by the directory provider) takes the place of shared, which the
// resolver does not carry.
namespace FsPath {

// The key of one resolved entry.
struct EntryKey
{
    // Key material of the entry when the directory provider knows it; empty otherwise.
    SecureString key;
    FileId id;
    // The id under which the entry's children are looked up.
    LinkId linkId;
    FsEntry::Type type{};
    // True when the directory provider produced the entry rather than the metadata managers.
    bool isVirtual = false;
};

// The root's key; `key` is left as it was.
inline void SetRootKey(EntryKey& entry)
{
    entry.id = FileId::Root();
    entry.linkId = FileId::Root();
    entry.type = FsEntry::Type::Directory;
    entry.isVirtual = false;
}

} // namespace FsPath

// The path cache's counters; they only grow.
struct PathCacheStats
{
    // Cached parent lookups answered from the cache.
    std::uint64_t hits = 0;
    // Cached parent lookups not in the cache that resolved.
    std::uint64_t misses = 0;
    // Entries removed because their path was deleted or moved.
    std::uint64_t invalidated = 0;
    // Times the whole cache was emptied.
    std::uint64_t clears = 0;
    // Cached parent lookups not in the cache that did not resolve.
    std::uint64_t failures = 0;

    friend bool operator==(const PathCacheStats&, const PathCacheStats&) = default;
};
