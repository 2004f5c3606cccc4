/*
 * Answers share questions for the concrete providers derived from this base by scanning the share
 * list in order and asking the metadata manager about parents. The root test sets the restricted
 * flag at construction and again on each update. Access failures raised by the manager become
 * plain answers here, so they don't end a lookup or a filtering run.
 */
#include "FileSystem/Client/DirProvider.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Crypto/CryptoException.h"
#include "Metadata/FileSystemManagerBase.h"

#include <algorithm>
#include <utility>

// The flag is computed from the member because the parameter of the same name has already been
// moved from; this relies on `shares` being declared before `restricted`.
DirProvider::DirProvider(FileSystemManagerBase* fileSystemManager, ShareAccessList shares)
    : shares(std::move(shares))
    , visibleShares(std::make_shared<const ShareAccessList>())
    , restricted(!HoldsRoot(this->shares))
    , fileSystemManager(fileSystemManager)
{}

bool DirProvider::HoldsRoot(const ShareAccessList& list)
{
    return std::any_of(list.begin(), list.end(),
                       [](const ShareAccess& share) { return share.id.IsRoot(); });
}

bool DirProvider::IsShareRoot(const FileId& id) const
{
    return std::any_of(shares.begin(), shares.end(),
                       [&id](const ShareAccess& share) { return share.id == id; });
}

bool DirProvider::TryGetParentAndName(const LinkId& id, const FsEntryHints& hints, FileId* parent,
                                      std::string* name) const
{
    try
    {
        return fileSystemManager->TryGetEntryInfo(id, hints, parent, name);
    }
    catch (const CryptoException&)
    {
        return false;
    }
    catch (const AuthorizationException&)
    {
        return false;
    }
}

// The try block sits inside the loop, so an access failure decides one share only. With shares A,
// B and C, where A's parent is reachable, B's is not and C's check throws CryptoException, the
// result is B, C.
ShareAccessList DirProvider::FilterVisibleShares(const ShareAccessList& list) const
{
    ShareAccessList visible;
    for (const ShareAccess& share : list)
    {
        bool parentReachable = false;
        try
        {
            parentReachable = fileSystemManager->HasAccessToParent(share.id);
        }
        catch (const CryptoException&)
        {}
        catch (const AuthorizationException&)
        {}
        if (!parentReachable)
        {
            visible.push_back(share);
        }
    }
    return visible;
}

// Changes the flag alone; the stored share list stays as constructed.
void DirProvider::UpdateRestricted(const ShareAccessList& list)
{
    restricted = !HoldsRoot(list);
}
