#pragma once

#include "Common/FileId/FileId.h"
#include "FileSystem/Auth/ShareAccess.h"
#include "FileSystem/Client/PathResolverTypes.h"
#include "Metadata/FsEntryHints.h"

#include <functional>
#include <memory>
#include <string>

class FileSystemManagerBase;

// The virtual part of the tree of a user who reaches the filespace only through shares below the
// root (a restricted user): which directories are virtual and what they hold. The path resolver
// asks its provider before every lookup of a name, every listing and every search for a parent;
// whatever the provider does not claim goes to the metadata managers.
//
// A user holding a share of the root is not restricted and sees the real tree: no directory is
// virtual then. A provider keeps its share list for life; only the visible list is recomputed
// (AwaitResetSharesVisibility), and it is replaced as a whole, never changed in place, so a visit
// that suspends finishes on the list it began with. Used from the file-system actor's fibers
// only; no lock.
class DirProvider
{
public:
    // Called with each child's name and id; answers true to go on.
    using ChildVisitor = std::function<bool(const std::string& name, const FileId& id)>;

    // Copies the list; restricted unless some share's id is the root (an empty list is
    // restricted). The manager is not owned and must outlive the provider.
    DirProvider(FileSystemManagerBase* fileSystemManager, ShareAccessList shares);
    virtual ~DirProvider() = default;

    DirProvider(const DirProvider&) = delete;
    DirProvider& operator=(const DirProvider&) = delete;

    // Whether names in the directory are looked up, and its children listed, by the provider.
    // False for every directory when the provider is not restricted.
    virtual bool IsVirtualDir(const FileId& directory) const = 0;
    // The entry's parent and name as the user sees them, when the provider knows the entry;
    // otherwise false with the outputs untouched. Answering true overrides the metadata's parent.
    virtual bool GetVirtualParent(const FileId& id, FileId* parent, std::string* name) const = 0;
    // The child of a virtual directory named `name` (letter case as the provider compares it):
    // every member of `key` is set (`isVirtual` true, `key` possibly empty) and the stored name
    // written. False when there is none. REQUIRES: IsVirtualDir(directory).
    virtual bool GetVirtualChild(const FileId& directory, const std::string& name,
                                 std::string* storedName, FsPath::EntryKey* key) const = 0;
    // Calls the visitor once per child of the virtual directory, in the provider's order, until
    // it answers false. Nothing for a directory the provider does not hold.
    virtual void VisitVirtualChildren(const FileId& directory,
                                      const ChildVisitor& visitor) const = 0;
    // Recomputes the visible list (and whatever the provider derives from the shares). May call
    // the metadata managers and suspend. Exceptions other than the absorbed access failures pass
    // and leave the visible list as it was.
    virtual void AwaitResetSharesVisibility() = 0;

    // Whether some share has this id.
    bool IsShareRoot(const FileId& id) const;
    // The manager's parent-and-name lookup, answering false where it throws CryptoException or
    // AuthorizationException (the user cannot open the entry); other exceptions pass.
    bool TryGetParentAndName(const LinkId& id, const FsEntryHints& hints, FileId* parent,
                             std::string* name) const;
    // The shares of the list, in order, whose parent the user cannot reach (the manager's
    // HasAccessToParent answers false or throws CryptoException or AuthorizationException); a
    // share whose parent is reachable is reached through the real tree and is dropped. Other
    // exceptions pass and end the filtering.
    ShareAccessList FilterVisibleShares(const ShareAccessList& list) const;
    // Sets the restricted flag from a list, with the constructor's rule.
    void UpdateRestricted(const ShareAccessList& list);

    bool IsRestricted() const { return restricted; }
    const ShareAccessList& GetShares() const { return shares; }
    // A second owning reference to the current visible list (empty until the first reset).
    std::shared_ptr<const ShareAccessList> GetVisibleShares() const { return visibleShares; }

protected:
    // Whether a list holds a share of the root.
    static bool HoldsRoot(const ShareAccessList& list);

    ShareAccessList shares;
    std::shared_ptr<const ShareAccessList> visibleShares;
    bool restricted;
    FileSystemManagerBase* fileSystemManager;
};
