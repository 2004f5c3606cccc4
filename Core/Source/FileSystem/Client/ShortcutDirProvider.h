#pragma once

#include "FileSystem/Client/DirProvider.h"

// The directory provider of filespaces below version 6: for a restricted user the root is the
// only virtual directory and lists the user's shares as shortcuts, one per share, named after the
// share (a share without a name has the empty name).
class ShortcutDirProvider : public DirProvider
{
public:
    using DirProvider::DirProvider;

    // True exactly for the root of a restricted provider.
    bool IsVirtualDir(const FileId& directory) const override;
    // For a visible share of a restricted provider: the root and the share's name.
    bool GetVirtualParent(const FileId& id, FileId* parent, std::string* name) const override;
    // The first share of the whole list (visible or not) whose name equals `name` once both pass
    // through ToValidUtf8, byte for byte; the key carries a copy of the share's key material.
    // The directory is not consulted: the root is the only virtual directory.
    bool GetVirtualChild(const FileId& directory, const std::string& name, std::string* storedName,
                         FsPath::EntryKey* key) const override;
    // The visible shares, for the root only.
    void VisitVirtualChildren(const FileId& directory, const ChildVisitor& visitor) const override;
    // The visible list becomes FilterVisibleShares of the whole list.
    void AwaitResetSharesVisibility() override;
};
