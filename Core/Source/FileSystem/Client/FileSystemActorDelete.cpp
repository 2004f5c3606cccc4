// The file-system actor's deletions: of one entry (with its delete lock), of whole subtrees
// without checks, and the symbolic links it makes and reads.
//
// A delete never leaves an entry that can be found but not read or deleted again: every check
// comes first, then the grants of a share root are revoked, then the entry is unlinked in one
// metadata batch (its forward record, which holds its node data, and a directory's children).
// What remains after that (attributes, file data, the pinning notice) only frees space: it is
// done as far as it goes and a failure is logged, since the entry is gone for every caller.

#include "Actors/ActorStoppedException.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Utils/FsUtils.h"
#include "FileSystem/Auth/Permissions.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Client/FileSystemHelper.h"
#include "FileSystem/Client/PathManager.h"
#include "Metadata/FileAttributeManager.h"
#include "Metadata/FileSystemManagerBase.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Metadata/RawFileSystemManagerBase.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

LinkId FileSystemActor::LinkOf(const FsEntry& entry)
{
    return entry.linkId.IsNil() ? LinkId(entry.fileId) : entry.linkId;
}

std::unique_ptr<FileLockingAdapter::FileLockGuard>
FileSystemActor::ValidateDeleteImpl(const path& entryPath, const FileId& id, FsEntry::Type type)
{
    fileSystemHelper->CheckPermissionsByPath(entryPath, Permissions{Permissions::Write});
    if (type == FsEntry::Type::Directory ||
        !lockingExtensions.IsLockingExtension(entryPath.string(), ""))
    {
        return nullptr;
    }
    // The directory that holds the path: a parent lookup by id needs the link id from filespace
    // version 11 on, which the callers of this check do not all have.
    const FileId parentId =
        pathManager
            ->GetEntry(FsUtils::NormalizePath(entryPath).parent_path(), QueryPathFlags::FollowLink)
            .fileId;
    std::unique_ptr<FileLockingAdapter::FileLockGuard> guard =
        fileLocking->AcquireForDelete(id, parentId);
    if (!guard->IsLocked())
    {
        THROW_EXCEPTION(LockingException(), entryPath);
    }
    return guard;
}

void FileSystemActor::ValidateDelete(const path& entryPath, const FileId& id)
{
    PROFILE_FUNCTION();
    const FsEntry entry = pathManager->GetEntry(entryPath, QueryPathFlags::Type{0});
    if (const auto guard = ValidateDeleteImpl(entryPath, id, entry.type))
    {
        guard->Unlock();
    }
}

DeleteOutcome FileSystemActor::Delete(const path& entryPath)
{
    PROFILE_FUNCTION();
    NoteUserActivity();
    // A final link is deleted itself, not its target.
    const FsEntry entry = pathManager->GetEntry(entryPath, QueryPathFlags::Type{0});
    const std::unique_ptr<FileLockingAdapter::FileLockGuard> guard =
        ValidateDeleteImpl(entryPath, entry.fileId, entry.type);
    ExecuteWithGiveBack(
        "Delete",
        [&] {
            if (entry.type == FsEntry::Type::Directory)
            {
                THROW_EXCEPTION(IsDirException(), entryPath);
            }
            DoDelete(entry, entryPath);
        },
        [&] {
            if (guard)
            {
                guard->Unlock();
            }
        });
    return DeleteOutcome{entry.fileId};
}

void FileSystemActor::DoDelete(const FsEntry& entry, const path& entryPath)
{
    // Checks only (a directory with a child is refused) and drops the cached paths below it.
    pathManager->DeleteEntry(entry, entryPath);
    // One find of the entry's records tells whether it is a share root and unlinks any other
    // entry. Grants outliving their entry would keep principals on a share nobody can reach, and
    // without a user session they cannot be revoked: a share root is refused before anything is
    // changed, and otherwise unlinked once its grants are gone.
    bool shareRoot = false;
    try
    {
        shareRoot = fileSystemManager->DeleteEntryUnlessShared(LinkOf(entry), entry.type);
    }
    catch (const InvalidKeyException&)
    {
        // Unlinked already (by another client, or a delete that failed half-way before): what
        // it left behind is freed below all the same.
    }
    if (shareRoot)
    {
        AwaitDeleteSharedEntry(entry);
        try
        {
            fileSystemManager->DeleteEntry(LinkOf(entry), entry.type);
        }
        catch (const InvalidKeyException&)
        {
            // Unlinked meanwhile, while the grants were revoked.
        }
    }

    FreeUnlinkedEntry(entry.fileId, false);
    ExecuteGuarded([&] { PostEntryDeleted(entry.fileId); },
                   [&](std::exception_ptr error) {
                       GetLogger().Log(LogLevel::Warning, "Deleted entry ", entry.fileId,
                                       ": the pinning notice failed: ",
                                       ExceptionToString(error, "", ExceptionDetails::Brief));
                   });
}

void FileSystemActor::FreeUnlinkedEntry(const FileId& id, bool revokeGrants)
{
    const auto bestEffort = [&](const char* step, auto&& work) {
        ExecuteGuarded(work, [&](std::exception_ptr error) {
            GetLogger().Log(LogLevel::Warning, "Unlinked entry ", id, ": ", step,
                            " failed: ", ExceptionToString(error, "", ExceptionDetails::Brief));
        });
    };
    bestEffort("removing its attributes", [&] { attributeManager->RemoveAllAttributes(id); });
    bestEffort("deleting its data", [&] { DeleteFileData(id); });
    if (revokeGrants)
    {
        bestEffort("revoking its grants", [&] { RevokeShareAccess(id, nullptr); });
    }
}

void FileSystemActor::DeleteFileData(const FileId& id)
{
    try
    {
        AwaitCall(GetCurrentPriority(), fileStore, &FileStore::FileStoreBase::Delete, id);
    }
    catch (const InvalidKeyException&)
    {
        // A file that never got data has no record in the file store.
    }
}

bool FileSystemActor::CheckShareRevocable(const FsEntry& entry)
{
    // The records keep only the flag: no principal is listed, and the revocation takes them all.
    std::vector<boost::uuids::uuid> principals;
    bool shared = false;
    try
    {
        // The record is found by the link id, which differs from the file id from version 11.
        shared = pathManager->GetSharedTo(LinkOf(entry), &principals);
    }
    catch (const InvalidKeyException&)
    {
        return false;
    }
    if (shared && !userSession)
    {
        THROW_EXCEPTION(ActorStoppedException());
    }
    return shared;
}

void FileSystemActor::AwaitDeleteSharedEntry(const FsEntry& entry)
{
    if (!userSession)
    {
        THROW_EXCEPTION(ActorStoppedException());
    }
    RevokeShareAccess(entry.fileId, nullptr);
}

FileHandle FileSystemActor::CreateLink(const path& targetPath, const path& linkPath)
{
    PROFILE_FUNCTION();
    NoteUserActivity();
    if (targetPath.empty())
    {
        THROW_EXCEPTION(InvalidArgumentException("Target path cannot be empty."), linkPath);
    }
    fileSystemHelper->CheckCompatibleFilename(linkPath);
    fileSystemHelper->CheckLinkFits(linkPath, targetPath.string());
    fileSystemHelper->CheckPermissionsByPath(linkPath, Permissions{Permissions::Write});
    return CreateItem(FsEntry::Type::Link, linkPath, targetPath.string());
}

FileSystemActor::path FileSystemActor::ReadLink(const path& linkPath)
{
    PROFILE_FUNCTION();
    return fileSystemHelper->ReadLink(linkPath);
}

void FileSystemActor::PurgeSubtree(const path& rootPath)
{
    PROFILE_FUNCTION();
    const FsEntry root = pathManager->GetEntry(rootPath, QueryPathFlags::Type{0});
    // Without a parent the raw manager reads it from the backward record, which from filespace
    // version 11 only the link id finds.
    PurgeRecords(rawFileSystemManager->EnumerateSubtree(LinkOf(root), nullptr));
}

void FileSystemActor::PurgeSubtreeById(const FileId& rootId, const FileId& parentId)
{
    PROFILE_FUNCTION();
    PurgeRecords(rawFileSystemManager->EnumerateSubtree(rootId, &parentId));
}

void FileSystemActor::PurgeRecords(const std::vector<SubtreeEntry>& records)
{
    try
    {
        // Children come before their directory: a purge that stops half-way leaves a tree whose
        // remaining entries can all still be reached.
        for (const SubtreeEntry& record : records)
        {
            // Version 3 lists an entry's principals in its backward record and leaves the value
            // empty; later versions keep only a flag in the value, and the revocation then takes
            // every principal.
            if (userSession && !record.sharedTo.empty())
            {
                RevokeShareAccess(
                    record.id, std::make_unique<std::vector<boost::uuids::uuid>>(record.sharedTo));
            }
            else if (userSession && !record.value.IsEmpty() &&
                     nodeKvHelper->GetFwdHelper().IsShared(record.value))
            {
                RevokeShareAccess(record.id, nullptr);
            }
            attributeManager->RemoveAllAttributes(record.id);
            DeleteFileData(record.id);
            rawFileSystemManager->DeleteSubtreeEntry(record);
        }
    }
    catch (...)
    {
        // A cached directory that is gone would let a later create write below it.
        pathManager->InvalidatePathCache();
        throw;
    }
    pathManager->InvalidatePathCache();
}
