#include "FileSystem/Client/PathManager.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Unicode/CaseFolding.h"
#include "Common/Utils/FsUtils.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace PathManagerLocal {

// One child of a directory as the walk remembers it until it is visited.
struct PendingChild
{
    std::string name;
    FileId id;
    FsEntry::Type type;
    // The link id of the directory that lists the child.
    LinkId parentLink;
};

} // namespace PathManagerLocal

PathManager::PathManager(const PathManagerParams& params, bool disablePathCache)
    : resolver(params.fileSystemManager, params.shares, disablePathCache)
    , snapshotId(params.snapshotId)
{}

boost::filesystem::path PathManager::CacheKeyPath(const boost::filesystem::path& path)
{
    return boost::filesystem::path(ToLowerUtf8(FsUtils::NormalizePath(path).generic_string()));
}

FsEntry PathManager::MakeEntry(const FsPath::EntryKey& key, std::string name) const
{
    FsEntry entry;
    entry.linkId = key.linkId;
    entry.fileId = key.id;
    entry.snapshotId = snapshotId;
    entry.name = std::move(name);
    entry.type = key.type;
    entry.isRoot = key.type == FsEntry::Type::Directory && entry.name.empty();
    entry.isVirtual = key.isVirtual;
    return entry;
}

FileId PathManager::GetEntryParentId(const FileId id)
{
    return resolver.GetVisibleParentId(id);
}

boost::filesystem::path PathManager::GetEntryPath(const FileId id)
{
    return resolver.GetEntryFullPath(id);
}

bool PathManager::IsInSubtree(const FileId subtreeRoot, const FileId entry)
{
    if (entry.IsRoot() || entry == subtreeRoot)
    {
        return false;
    }
    for (FileId parent = GetParentId(entry); !parent.IsRoot(); parent = GetParentId(parent))
    {
        // A nil parent means the chain left the tree without reaching the root: not inside.
        if (parent == subtreeRoot || parent.IsNil())
        {
            return parent == subtreeRoot;
        }
    }
    return subtreeRoot.IsRoot();
}

FileId PathManager::GetParentId(const FileId id)
{
    return resolver.GetParentId(id);
}

ShareAccessList PathManager::GetVisibleShares()
{
    return resolver.GetVisibleShares();
}

ShareAccessList PathManager::GetShares()
{
    return resolver.GetShares();
}

bool PathManager::IsShareOnlyView()
{
    return resolver.IsRestrictedView();
}

bool PathManager::IsVirtualDir(const FileId id)
{
    return resolver.IsVirtualDir(id);
}

bool PathManager::IsShareRoot(const FileId id)
{
    return resolver.IsShareRoot(id);
}

FsEntry PathManager::GetEntryById(const FileId id)
{
    return GetEntryById(id, nullptr);
}

FsEntry PathManager::GetEntryById(const FileId id, NamedAttributeRecords* named)
{
    FsPath::EntryKey key;
    std::string name;
    if (!resolver.GetEntryKeyById(id, &name, &key, named))
    {
        THROW_EXCEPTION(InvalidPathException(), id);
    }
    return MakeEntry(key, std::move(name));
}

std::optional<FsEntry> PathManagerBase::FindEntry(const boost::filesystem::path path,
                                                  QueryPathFlags::Type flags)
{
    try
    {
        return GetEntry(path, flags);
    }
    catch (const InvalidPathException&)
    {
        return std::nullopt;
    }
}

FsEntry PathManager::GetEntry(const boost::filesystem::path path, QueryPathFlags::Type flags)
{
    return GetEntry(path, flags, nullptr);
}

FsEntry PathManager::GetEntry(const boost::filesystem::path path, QueryPathFlags::Type flags,
                              NamedAttributeRecords* named)
{
    PROFILE_FUNCTION();
    std::optional<FsEntry> entry = FindEntry(path, flags, named);
    if (!entry)
    {
        THROW_EXCEPTION(InvalidPathException(), path, static_cast<unsigned>(flags));
    }
    return std::move(*entry);
}

std::optional<FsEntry> PathManager::FindEntry(const boost::filesystem::path path,
                                              QueryPathFlags::Type flags)
{
    return FindEntry(path, flags, nullptr);
}

std::optional<FsEntry> PathManager::FindEntry(const boost::filesystem::path path,
                                              QueryPathFlags::Type flags,
                                              NamedAttributeRecords* named)
{
    FsPath::EntryKey key;
    std::string name;
    std::vector<FsEntry::Attrib> attributes;
    const bool withAttributes = (flags & QueryPathFlags::WithAttributes) != 0;
    if (!resolver.ResolvePath(CacheKeyPath(path), flags, &key, &name,
                              withAttributes ? &attributes : nullptr, named))
    {
        return std::nullopt;
    }
    FsEntry entry = MakeEntry(key, std::move(name));
    if (withAttributes)
    {
        entry.attributes = std::move(attributes);
    }
    return entry;
}

boost::filesystem::path PathManager::ReadLink(const FsPath::EntryKey& key)
{
    if (key.type != FsEntry::Type::Link)
    {
        THROW_EXCEPTION(InvalidPathException(), key.id);
    }
    return resolver.ReadLink(key);
}

LinkId PathManager::PrepareCreatePath(const boost::filesystem::path path, bool allowExisting)
{
    return resolver.CreatePath(CacheKeyPath(path), allowExisting);
}

LinkId PathManager::PrepareCreateIn(const FsEntry& holder, const boost::filesystem::path path,
                                    bool allowExisting)
{
    FsPath::EntryKey parent;
    parent.id = holder.fileId;
    parent.linkId = holder.linkId;
    parent.type = holder.type;
    return resolver.CreatePathIn(parent, CacheKeyPath(path), allowExisting);
}

void PathManager::DeleteEntry(const FsEntry& entry, const boost::filesystem::path path)
{
    if (entry.type == FsEntry::Type::Directory && !IsDirEmpty(entry))
    {
        THROW_EXCEPTION(DirNotEmptyException(), path);
    }
    resolver.DeletePath(CacheKeyPath(path), entry.type);
}

void PathManager::MoveEntry(const FsEntry& entry, const boost::filesystem::path source,
                            const boost::filesystem::path destination, bool replace)
{
    resolver.MovePath(entry.fileId, entry.type, CacheKeyPath(source), CacheKeyPath(destination),
                      replace);
}

bool PathManager::IsDirEmpty(const FsEntry& entry) const
{
    if (entry.type != FsEntry::Type::Directory)
    {
        THROW_EXCEPTION(NotDirException(), entry.fileId);
    }
    // Children are listed under the link id (the file id up to filespace version 10).
    return resolver.IsDirEmpty(entry.linkId.IsNil() ? entry.fileId : entry.linkId);
}

void PathManager::VisitChildren(const boost::filesystem::path path, bool recursive,
                                const Visitor& visitor)
{
    PROFILE_FUNCTION();
    FsPath::EntryKey key;
    if (!resolver.ResolvePath(CacheKeyPath(path), QueryPathFlags::Type{0}, &key))
    {
        return;
    }
    VisitChildren(key.linkId, recursive, visitor);
}

void PathManager::VisitChildren(const FileId id, bool recursive,
                                std::function<void(FsEntry*)> visitor)
{
    using PathManagerLocal::PendingChild;
    // Iterative, with the pending siblings of every open level on one heap stack: a deep tree
    // would otherwise nest one frame per level on the actor's small fiber stack.
    std::vector<PendingChild> pending;
    const auto pushChildren = [&](const FileId& directory) {
        const std::size_t first = pending.size();
        resolver.VisitChildren(
            directory, [&](const std::string& name, const FileId& child, FsEntry::Type type) {
                pending.push_back({name, child, type, directory});
                return PathResolver::VisitCondition::Continue;
            });
        // Taken from the back: reversed, the first child is visited first.
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    };

    pushChildren(id);
    while (!pending.empty())
    {
        PendingChild child = std::move(pending.back());
        pending.pop_back();
        const bool descend = recursive && child.type == FsEntry::Type::Directory;
        {
            FsEntry entry;
            entry.linkId = child.id;
            entry.fileId = child.id;
            entry.snapshotId = snapshotId;
            entry.name = descend ? child.name : std::move(child.name);
            entry.type = child.type;
            visitor(&entry);
        }
        if (descend)
        {
            // A directory's children are listed under its link id, which from filespace
            // version 11 differs from its file id: find it by name again. A child gone since the
            // listing has nothing left to visit.
            FsPath::EntryKey key;
            if (resolver.GetEntryKeyByName(child.parentLink, child.name, nullptr, &key))
            {
                pushChildren(key.linkId);
            }
        }
    }
}

void PathManager::InvalidatePathCache()
{
    resolver.ClearPathCache();
}

bool PathManager::ResetSharesVisibility(const ShareAccessList& shares)
{
    return resolver.ResetShares(shares);
}

bool PathManager::RefreshSharesVisibility()
{
    return ResetSharesVisibility(GetShares());
}

bool PathManager::GetSharedTo(const FileId id, std::vector<boost::uuids::uuid>* principals)
{
    return resolver.GetSharedTo(id, principals);
}

PathCacheStats PathManager::GetCacheStats()
{
    return resolver.GetPathCacheStats();
}
