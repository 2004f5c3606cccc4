#pragma once

#include "Common/FileId/FileId.h"
#include "Common/FileSystem/FsEntry.h"
#include "FileSystem/Auth/ShareAccess.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "FileSystem/Client/PathResolverTypes.h"

#include <boost/filesystem/path.hpp>
#include <boost/uuid/uuid.hpp>

#include <functional>
#include <optional>
#include <vector>

// What the file-system actor asks of paths and ids: entries by path or id, parents and full
// paths, ancestry, the checks before a creation, deletion or move, walks of a directory's
// children, and the user's view of the filespace through the shares. Paths are relative to the
// filespace root ("" and "/" name it) and looked up without regard to letter case.
//
// Used from the file-system actor only, one call at a time; no lock.
class PathManagerBase
{
public:
    // Called with each visited entry; the entry lives only for the call.
    using Visitor = std::function<void(FsEntry*)>;

    virtual ~PathManagerBase() = default;

    // The parent as the user sees it (virtual parent first); nil for the root and for an id
    // that cannot be placed.
    virtual FileId GetEntryParentId(const FileId id) = 0;
    // The entry's path from the root ("a/b"; empty for the root). Throws InvalidKeyException for
    // an id without a parent record.
    virtual boost::filesystem::path GetEntryPath(const FileId id) = 0;
    // Whether the entry lies strictly below the subtree root, by the metadata's parents.
    virtual bool IsInSubtree(const FileId subtreeRoot, const FileId entry) = 0;
    // The parent the metadata records; nil for the root. Throws InvalidKeyException for an id
    // the metadata does not hold.
    virtual FileId GetParentId(const FileId id) = 0;
    virtual ShareAccessList GetVisibleShares() = 0;
    virtual ShareAccessList GetShares() = 0;
    // Whether the user sees only shares. Throws InvalidStateException without a provider, as
    // do IsVirtualDir and IsShareRoot.
    virtual bool IsShareOnlyView() = 0;
    virtual bool IsVirtualDir(const FileId id) = 0;
    virtual bool IsShareRoot(const FileId id) = 0;
    // The entry of an id. Throws InvalidPathException (argument: the id) when it does not
    // resolve.
    virtual FsEntry GetEntryById(const FileId id) = 0;
    // The entry a path names. Throws InvalidPathException (arguments: the path, the flags) when
    // it does not resolve; SymlinkTooDeepException passes through.
    virtual FsEntry GetEntry(const boost::filesystem::path path, QueryPathFlags::Type flags) = 0;
    // The stored target of a link. Throws InvalidPathException for a key that is not a link or
    // a link without a target.
    virtual boost::filesystem::path ReadLink(const FsPath::EntryKey& key) = 0;
    // The link id of the directory that will hold a new entry at the path. Throws
    // InvalidPathException for the root or a missing parent, NotDirException for a parent that
    // is not a directory, and, unless allowExisting, DirExistsException or FileExistsException
    // for a name already present.
    virtual LinkId PrepareCreatePath(const boost::filesystem::path path, bool allowExisting) = 0;
    // Checks a deletion and drops the cached paths at and below the path (unless the entry is a
    // file). Throws DirNotEmptyException for a directory with a child. Removes nothing from the
    // metadata: the caller does.
    virtual void DeleteEntry(const FsEntry& entry, const boost::filesystem::path path) = 0;
    // Checks both ends of a move and drops the cached paths of the source; unless replace, a
    // destination name held by another entry throws DirExistsException or FileExistsException.
    virtual void MoveEntry(const FsEntry& entry, const boost::filesystem::path source,
                           const boost::filesystem::path destination, bool replace) = 0;
    // Whether a directory has no child. Throws NotDirException for any other type.
    virtual bool IsDirEmpty(const FsEntry& entry) const = 0;
    // Visits the children of the directory at the path, depth first, parents before children
    // when recursive. A path that does not resolve visits nothing.
    virtual void VisitChildren(const boost::filesystem::path path, bool recursive,
                               const Visitor& visitor) = 0;
    virtual void VisitChildren(const FileId id, bool recursive,
                               std::function<void(FsEntry*)> visitor) = 0;
    // Empties the path cache, counting one clear.
    virtual void InvalidatePathCache() = 0;
    // Applies a new share list; true when the user's view changed.
    virtual bool ResetSharesVisibility(const ShareAccessList& shares) = 0;
    // ResetSharesVisibility with the current full list.
    virtual bool RefreshSharesVisibility() = 0;
    virtual bool GetSharedTo(const FileId id, std::vector<boost::uuids::uuid>* principals) = 0;
    virtual PathCacheStats GetCacheStats() = 0;
    // PrepareCreatePath with the holding directory already resolved by the caller in the same
    // call (the parent path, a final link followed), which it does not read again. After the
    // older operations, whose order stays.
    virtual LinkId PrepareCreateIn(const FsEntry& holder, const boost::filesystem::path path,
                                   bool allowExisting) = 0;
    // GetEntry for a caller to whom a missing path is an answer, not an error: empty where
    // GetEntry would throw InvalidPathException because the path does not resolve. Other errors
    // pass through. The exception costs a missing name about as much CPU as its lookup, and a
    // create by an open for writing looks its name up missing twice.
    virtual std::optional<FsEntry> FindEntry(const boost::filesystem::path path,
                                             QueryPathFlags::Type flags);
};
