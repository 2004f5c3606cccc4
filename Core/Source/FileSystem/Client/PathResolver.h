#pragma once

#include "Common/Containers/LruCache.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSystem/FsEntry.h"
#include "FileSystem/Auth/ShareAccess.h"
#include "FileSystem/Client/DirProvider.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "FileSystem/Client/PathResolverTypes.h"
#include "Metadata/FileAttributeRecords.h"

#include <boost/filesystem/path.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FileSystemManagerBase;

// Turns a path inside a filespace into the key of the entry it names, and makes the path-level
// checks that creating, deleting and moving entries need. Paths are relative to the filespace
// root with "/" separators; the empty path and "/" name the root. Link targets are resolved from
// the filespace root whether or not they begin with "/"; "." and ".." are ordinary names; names
// are looked up ignoring letter case (the managers' name hash and the directory provider fold
// case), and the path cache keys are lower-cased with ToLowerUtf8 for the same reason. Paths and
// link targets are looked up as given, ill-formed UTF-8 included: ToLowerUtf8 takes each
// ill-formed sequence as '?' on both sides, as the stored name hashes do, whereas replacing it
// with U+FFFD first would make the entry unreachable.
//
// The resolver keeps no metadata of its own: it asks the metadata manager and the current
// directory provider, and caches resolved parent directories by path. The cache never serves a
// stale key: a walk that followed a symbolic link is not cached (its key depends on paths other
// than its own), and a walk that began before the latest clear or invalidation is not cached
// (it may have read what was since deleted or moved).
//
// Entries are named by id through their link id (the id of their backward record; the same as the
// file id up to filespace version 10): GetEntryKeyById, GetEntryFullPath and the parent lookups
// take and answer link ids.
//
// Owned by the file-system actor's path manager and used from that actor's fibers only; calls
// into the manager and the provider may suspend, and while they do other calls may run, so the
// provider is held by a shared pointer and replaced as a whole.
class PathResolver
{
public:
    enum class VisitCondition
    {
        Stop = 0,
        Continue = 1,
    };

    // Called with a child's name, id and type.
    using Visitor =
        std::function<VisitCondition(const std::string& name, const FileId& id, FsEntry::Type)>;

    static constexpr std::uint64_t PathCacheCapacity = 4096;
    // Passes on the last component of one ResolvePath: the first and at most 15 followed links.
    static constexpr int MaxResolvePasses = 16;
    // Links followed in one walk of a parent path.
    static constexpr int MaxWalkLinks = 16;

    // The manager is not owned and must outlive the resolver. With `disableCache` every insertion
    // into the path cache is dropped at once. The provider is built with CreateDirProvider and is
    // not reset: until ResetShares no share is listed at a virtual root.
    PathResolver(FileSystemManagerBase* fileSystemManager, const ShareAccessList& shares,
                 bool disableCache = false);
    ~PathResolver();

    PathResolver(const PathResolver&) = delete;
    PathResolver& operator=(const PathResolver&) = delete;

    // A ShortcutDirProvider below filespace version 6 (the process's filespace context), a
    // FullPathDirProvider from version 6 on; each gets the manager and a copy of the list.
    static std::shared_ptr<DirProvider> CreateDirProvider(FileSystemManagerBase* fileSystemManager,
                                                          const ShareAccessList& shares);

    // Hands the list to the manager, empties the path cache and installs a new provider. True when
    // what the user sees at the root may have changed.
    bool ResetShares(const ShareAccessList& shares);
    // Builds a provider for the list, computes its visible list when it is restricted and
    // installs it, even when that computation throws. True when the visible shares changed.
    bool AwaitResetSharesVisibility(const ShareAccessList& shares);

    // The current provider's answers. IsRestrictedView, IsShareRoot and IsVirtualDir throw
    // InvalidStateException when no provider is installed.
    bool IsRestrictedView() const;
    ShareAccessList GetShares() const;
    ShareAccessList GetVisibleShares() const;
    bool IsShareRoot(const FileId& id) const;
    bool IsVirtualDir(const FileId& id) const;
    // Throws InvalidStateException "The current state is not valid for this operation." with
    // "DirProvider was not initialized!" when no provider is installed.
    void CheckDirProvider() const;

    // Resolves the path into `key`: false when it names no entry (a missing component, or a file
    // standing inside the path). With QueryPathFlags::FollowLink a link in the last component is
    // replaced by its target; the 16th pass throws SymlinkTooDeepException. The stored name of the
    // last component (empty for the root) goes to `storedName`, its attributes to `attributes`,
    // and the records of the attributes that `named` names to `named` (for an entry found by
    // the manager), when given.
    bool ResolvePath(const boost::filesystem::path& path, QueryPathFlags::Type flags,
                     FsPath::EntryKey* key, std::string* storedName = nullptr,
                     std::vector<FsEntry::Attrib>* attributes = nullptr,
                     NamedAttributeRecords* named = nullptr);
    // Resolves a parent directory through the path cache (counting hits, misses and failures).
    bool ResolveDirCached(const boost::filesystem::path& parent, FsPath::EntryKey* key);
    // Resolves the path component by component from the root, following every link on the way
    // (the 17th link throws SymlinkTooDeepException). When `followedLink` is given it is set to
    // whether a link was followed.
    bool TraversePath(const boost::filesystem::path& path, FsPath::EntryKey* key,
                      bool* followedLink = nullptr);
    // One lookup of a name below a directory: the provider's for a virtual directory, the
    // manager's otherwise.
    bool GetEntryKeyByName(const LinkId& parent, const std::string& name, std::string* storedName,
                           FsPath::EntryKey* key,
                           std::vector<FsEntry::Attrib>* attributes = nullptr,
                           NamedAttributeRecords* named = nullptr) const;
    // The entry found again by name below its parent (virtual parent first); the root gives the
    // root's key and an empty name. False when neither the provider nor the manager knows it.
    // `named` as for ResolvePath.
    bool GetEntryKeyById(const FileId& id, std::string* name, FsPath::EntryKey* key,
                         NamedAttributeRecords* named = nullptr);
    // The entry's path from the root ("a/b/c"; empty for the root). Throws InvalidKeyException
    // "Invalid key." when an id on the way has no parent record.
    boost::filesystem::path GetEntryFullPath(const FileId& id) const;
    // The parent as the user sees it (virtual parent first); nil for the root and for an unknown
    // entry.
    FileId GetVisibleParentId(const FileId& id) const;
    // The parent the metadata records; nil for the root.
    FileId GetParentId(const FileId& id) const;
    // The stored, unresolved target of a link. Throws InvalidPathException "The path is invalid."
    // with the id's text when it has none.
    boost::filesystem::path ReadLink(const FsPath::EntryKey& key) const;

    // The key of the existing parent directory of a path to be created. Throws
    // InvalidPathException for the root or a missing parent, NotDirException for a parent that
    // is not a directory (the argument is the path or the parent path).
    FsPath::EntryKey CreatePathCommon(const boost::filesystem::path& path);
    // NotDirException (with the parent path) for a parent that is not a directory.
    static void CheckCreateParent(const FsPath::EntryKey& parent,
                                  const boost::filesystem::path& parentPath);
    // The parent under which the new entry is made; unless `allowExisting`, any entry of that
    // name throws DirExistsException or FileExistsException.
    LinkId CreatePath(const boost::filesystem::path& path, bool allowExisting);
    // CreatePath under a parent the caller resolved (the parent path, a final link followed);
    // the same errors, in the same order.
    LinkId CreatePathIn(const FsPath::EntryKey& parent, const boost::filesystem::path& path,
                        bool allowExisting) const;
    // Throws DirExistsException (a directory) or FileExistsException (anything else) when an
    // entry other than `allowedId` holds the name below the parent.
    void ThrowIfPresent(const LinkId& parent, const std::string& name,
                        const FileId& allowedId) const;
    // Checks the parent of a path to be deleted (InvalidPathException for the root or a missing
    // parent) and, unless the entry is a file, drops the cached keys at and below the path.
    // Returns the parent's id. The entry itself is neither looked up nor removed.
    FileId DeletePath(const boost::filesystem::path& path, FsEntry::Type type);
    // Checks both ends of a move (as DeletePath for the source, as CreatePath for the
    // destination, where the moved entry itself may hold the name).
    void MovePath(const FileId& id, FsEntry::Type type, const boost::filesystem::path& source,
                  const boost::filesystem::path& destination, bool allowExisting);

    // Calls the visitor for each child (the provider's children, as directories, for a virtual
    // directory) until it answers Stop.
    void VisitChildren(const FileId& directory, const Visitor& visitor) const;
    void VisitVirtualDir(const FileId& directory, const Visitor& visitor) const;
    bool IsDirEmpty(const FileId& directory) const;
    bool GetSharedTo(const FileId& id, std::vector<boost::uuids::uuid>* principals);

    // Drops the cached keys of the path and of every path below it (compared after ToLowerUtf8).
    void InvalidateCachedSubtree(const boost::filesystem::path& path);
    void ClearPathCache();
    PathCacheStats GetPathCacheStats() const { return stats; }

private:
    // The provider, after CheckDirProvider.
    const std::shared_ptr<DirProvider>& Provider() const;
    // The parent and name of an id, virtual parent first.
    bool FindParentAndName(const FileId& id, FileId* parent, std::string* name) const;

    FileSystemManagerBase* fileSystemManager;
    LruCache<std::string, FsPath::EntryKey> pathCache;
    PathCacheStats stats;
    // Grows with every clear and invalidation: a walk that began under an older value may have
    // read what was since removed, and is not cached.
    std::uint64_t cacheGeneration = 0;
    std::shared_ptr<DirProvider> dirProvider;
};
