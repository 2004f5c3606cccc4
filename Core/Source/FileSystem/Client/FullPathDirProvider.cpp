/*
 * Builds and serves an in-memory tree of the directories that lead a restricted user from the root
 * down to each visible share. AwaitResetSharesVisibility rebuilds the tree by climbing from each
 * share towards the root, and the lookups then answer from that tree alone. Nodes are keyed by
 * file id and hold both their parent and their children, so the tree can be walked in either
 * direction.
 */
#include "FileSystem/Client/FullPathDirProvider.h"

#include "Common/Log/Logger.h"
#include "Common/Unicode/CaseFolding.h"

#include <memory>
#include <utility>

FullPathDirProvider::FullPathDirProvider(FileSystemManagerBase* fileSystemManager,
                                         ShareAccessList shares)
    : DirProvider(fileSystemManager, std::move(shares))
{
    virtualTree.max_load_factor(1.0f);
}

// The pointer leads into the map and is good until the next rebuild clears it; do not keep it
// across one.
const FullPathDirProvider::VirtualNode* FullPathDirProvider::FindNode(const FileId& id) const
{
    const auto found = virtualTree.find(id);
    return found == virtualTree.end() ? nullptr : &found->second;
}

bool FullPathDirProvider::IsVirtualDir(const FileId& directory) const
{
    if (!restricted)
    {
        return false;
    }
    if (directory.IsRoot())
    {
        return true;
    }
    const VirtualNode* node = FindNode(directory);
    return node != nullptr && !node->isShare;
}

bool FullPathDirProvider::GetVirtualParent(const FileId& id, FileId* parent,
                                           std::string* name) const
{
    const VirtualNode* node = FindNode(id);
    if (node == nullptr)
    {
        return false;
    }
    *parent = node->parent;
    *name = node->name;
    return true;
}

bool FullPathDirProvider::GetVirtualChild(const FileId& directory, const std::string& name,
                                          std::string* storedName, FsPath::EntryKey* key) const
{
    const VirtualNode* node = FindNode(directory);
    if (node == nullptr)
    {
        return false;
    }
    // The wanted name is folded once and each child's name per comparison, so a lookup is linear
    // in the children. Asking for "docs" finds "Docs" and reports the stored spelling.
    const std::string wanted = ToLowerUtf8(name);
    for (const auto& [childId, childName] : node->children)
    {
        if (ToLowerUtf8(childName) != wanted)
        {
            continue;
        }
        key->type = FsEntry::Type::Directory;
        key->key.clear();
        key->id = childId;
        key->linkId = childId;
        key->isVirtual = true;
        if (storedName != nullptr)
        {
            *storedName = childName;
        }
        return true;
    }
    return false;
}

void FullPathDirProvider::VisitVirtualChildren(const FileId& directory,
                                               const ChildVisitor& visitor) const
{
    const VirtualNode* node = FindNode(directory);
    if (node == nullptr)
    {
        return;
    }
    for (const auto& [childId, childName] : node->children)
    {
        if (!visitor(childName, childId))
        {
            return;
        }
    }
}

void FullPathDirProvider::AwaitResetSharesVisibility()
{
    // Must come first: the restricted flag decides below whether a tree is built at all.
    UpdateRestricted(shares);
    virtualTree.clear();
    // A new list is made instead of changing the old one, so whoever still holds the earlier
    // pointer keeps an unchanged list.
    visibleShares = std::make_shared<const ShareAccessList>(FilterVisibleShares(shares));
    if (!restricted)
    {
        return;
    }

    // The root is entered before any share, which gives the climb below a node to stop at.
    const FileId root = FileId::Root();
    VirtualNode& rootNode = virtualTree[root];
    rootNode.id = root;
    rootNode.linkId = root;

    for (const ShareAccess& share : *visibleShares)
    {
        FileId parent;
        std::string name;
        if (!TryGetParentAndName(share.id, FsEntryHints{}, &parent, &name))
        {
            DefaultLogger& logger = GetDefaultLogger();
            if (logger.IsEnabled(LogLevel::Error))
            {
                logger.Log(LogLevel::Error, "Could not get info for shared directory ",
                           share.id.ToString(), ". Virtual tree might not be fully constructed.");
            }
            continue;
        }
        VirtualNode& shareNode = virtualTree[share.id];
        shareNode.id = share.id;
        shareNode.linkId = share.id;
        shareNode.isShare = true;
        shareNode.name = name;
        shareNode.parent = parent;

        std::pair<FileId, std::string> child(share.id, name);
        FileId current = parent;
        // Climbs until it meets a node already in the tree. For a share S at a/b/S, b is created
        // holding S, then a holding b, and a is linked to the root. A later share at a/c/T creates
        // c and stops at a, whose own link upwards already exists.
        while (true)
        {
            const auto existing = virtualTree.find(current);
            if (existing != virtualTree.end())
            {
                existing->second.children.push_back(std::move(child));
                break;
            }
            FileId grandParent;
            std::string currentName;
            if (!TryGetParentAndName(current, FsEntryHints{}, &grandParent, &currentName))
            {
                break;
            }
            VirtualNode& node = virtualTree[current];
            node.id = current;
            node.linkId = current;
            node.name = currentName;
            node.parent = grandParent;
            node.children.push_back(std::move(child));
            // The pair was moved from just above, so it is refilled before the next round uses it.
            child = std::make_pair(current, currentName);
            current = grandParent;
        }
    }
}
