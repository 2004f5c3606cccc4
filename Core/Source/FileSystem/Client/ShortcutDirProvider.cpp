#include "FileSystem/Client/ShortcutDirProvider.h"

#include "Common/Unicode/ToValidUtf8.h"

#include <memory>

bool ShortcutDirProvider::IsVirtualDir(const FileId& directory) const
{
    return restricted && directory.IsRoot();
}

bool ShortcutDirProvider::GetVirtualParent(const FileId& id, FileId* parent,
                                           std::string* name) const
{
    if (!restricted)
    {
        return false;
    }
    for (const ShareAccess& share : *visibleShares)
    {
        if (share.id == id)
        {
            *parent = FileId::Root();
            *name = share.name.value_or(std::string());
            return true;
        }
    }
    return false;
}

bool ShortcutDirProvider::GetVirtualChild(const FileId&, const std::string& name,
                                          std::string* storedName, FsPath::EntryKey* key) const
{
    const std::string wanted = ToValidUtf8(name);
    for (const ShareAccess& share : shares)
    {
        const std::string shareName = share.name.value_or(std::string());
        if (ToValidUtf8(shareName) != wanted)
        {
            continue;
        }
        key->type = FsEntry::Type::Directory;
        key->key = share.access.key;
        key->id = share.id;
        key->linkId = share.id;
        key->isVirtual = true;
        if (storedName != nullptr)
        {
            *storedName = shareName;
        }
        return true;
    }
    return false;
}

void ShortcutDirProvider::VisitVirtualChildren(const FileId& directory,
                                               const ChildVisitor& visitor) const
{
    if (!directory.IsRoot())
    {
        return;
    }
    // A reset while the visitor suspends replaces the list; this visit keeps the one it began on.
    const std::shared_ptr<const ShareAccessList> listed = visibleShares;
    for (const ShareAccess& share : *listed)
    {
        if (!visitor(share.name.value_or(std::string()), share.id))
        {
            return;
        }
    }
}

void ShortcutDirProvider::AwaitResetSharesVisibility()
{
    visibleShares = std::make_shared<const ShareAccessList>(FilterVisibleShares(shares));
}
