#pragma once

#include "FileSystem/Client/DirProvider.h"

#include <unordered_map>
#include <utility>
#include <vector>

// The directory provider of filespaces from version 6 on: for a restricted user, a virtual tree
// of the root, every directory on the way from the root down to each top share (a share whose
// parent the user cannot reach) and the top shares themselves, so that each share is reached by
// its full path. Inside the virtual part only the virtual children are visible; below a top share
// the real metadata takes over. Names are compared after ToLowerUtf8 on both sides.
//
// Built empty; AwaitResetSharesVisibility (the rebuild) fills the tree. Until then a restricted
// view holds no node but the root is still virtual, so nothing below it resolves.
class FullPathDirProvider : public DirProvider
{
public:
    FullPathDirProvider(FileSystemManagerBase* fileSystemManager, ShareAccessList shares);

    // False when not restricted; otherwise true for the root and for each purely virtual
    // directory, false for a top share and for any id without a node.
    bool IsVirtualDir(const FileId& directory) const override;
    // The node's parent (nil for the root) and stored name (empty for the root).
    bool GetVirtualParent(const FileId& id, FileId* parent, std::string* name) const override;
    // The first child, in link order, whose name equals `name` ignoring letter case; the key is a
    // directory with empty key material, id and link id the child's, isVirtual set.
    bool GetVirtualChild(const FileId& directory, const std::string& name, std::string* storedName,
                         FsPath::EntryKey* key) const override;
    // The node's children in the order they were linked in.
    void VisitVirtualChildren(const FileId& directory, const ChildVisitor& visitor) const override;
    // Recomputes the restricted flag, the visible list (the top shares) and the tree. A top share
    // whose link cannot be read is logged at error level by id and left out; an ancestor whose
    // link cannot be read leaves that share's chain unlinked, silently.
    void AwaitResetSharesVisibility() override;

private:
    struct VirtualNode
    {
        FileId id;
        LinkId linkId;
        FsEntry::Type type = FsEntry::Type::Directory;
        bool isShare = false;
        std::string name;
        FileId parent;
        std::vector<std::pair<FileId, std::string>> children;
    };

    const VirtualNode* FindNode(const FileId& id) const;

    std::unordered_map<FileId, VirtualNode> virtualTree;
};
