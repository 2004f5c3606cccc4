// The file-system actor's move and rename of an entry, replacing what the destination holds when
// that is allowed.
//
// A move that fails leaves both ends as they were: the entry it replaces is only checked and
// remembered before the metadata move, whose one batch unlinks it together with moving the
// source; its attributes, data and grants are freed only once that batch is committed.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Utils/FsUtils.h"
#include "FileSystem/Auth/Permissions.h"
#include "FileSystem/Client/DirtyPathsCache.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Client/FileSystemHelper.h"
#include "FileSystem/Client/PathManager.h"
#include "Metadata/FileAttributeManager.h"
#include "Metadata/FileSystemManagerBase.h"

#include <exception>
#include <memory>
#include <string>

MoveOutcome FileSystemActor::Move(const path& sourcePath, const path& destinationPath,
                                  bool overwrite)
{
    PROFILE_FUNCTION();
    NoteUserActivity();
    const FsEntry source = pathManager->GetEntry(sourcePath, QueryPathFlags::Type{0});
    if (source.isRoot)
    {
        THROW_EXCEPTION(InvalidPathException(), sourcePath, overwrite);
    }
    // "a/b/" names "b" in "a": its parent and its name are those of "a/b".
    const path from = FsUtils::NormalizePath(sourcePath);
    const path to = FsUtils::NormalizePath(destinationPath);
    if (from.filename() != to.filename())
    {
        fileSystemHelper->CheckCompatibleFilename(to);
        if (source.type == FsEntry::Type::Link)
        {
            fileSystemHelper->CheckLinkFits(to, fileSystemHelper->ReadLink(sourcePath).string());
        }
    }
    // The directories are followed when they are links, as the path manager places the moved
    // entry: the records must go below the directory itself, never below a link.
    const FsEntry sourceParent =
        pathManager->GetEntry(from.parent_path(), QueryPathFlags::FollowLink);
    const FsEntry destinationParent =
        from == to ? sourceParent
                   : pathManager->GetEntry(to.parent_path(), QueryPathFlags::FollowLink);
    // A path through a file names nothing to place the entry in; as rename(2) says ENOTDIR.
    if (destinationParent.type != FsEntry::Type::Directory)
    {
        THROW_EXCEPTION(NotDirException(), to.parent_path().string());
    }

    std::unique_ptr<FileLockingAdapter::FileLockGuard> guard;
    if (lockingExtensions.IsLockingExtension(to.string(), ""))
    {
        guard = fileLocking->AcquireExclusive(destinationParent.fileId);
        if (!guard->IsLocked())
        {
            THROW_EXCEPTION(LockingException(), destinationPath);
        }
    }
    ExecuteWithGiveBack(
        "Move",
        [&] {
            fileSystemHelper->CheckPermissions(source.linkId, Permissions{Permissions::Read});
            fileSystemHelper->CheckPermissions(sourceParent.linkId,
                                               Permissions{Permissions::Read, Permissions::Write});
            if (destinationParent.fileId != sourceParent.fileId)
            {
                fileSystemHelper->CheckPermissions(destinationParent.linkId,
                                                   Permissions{Permissions::Write});
            }
            MoveItem(source, sourceParent, from, destinationParent, to, overwrite);
        },
        [&] {
            if (guard)
            {
                guard->Unlock();
            }
        });
    if (dirtyPaths)
    {
        dirtyPaths->OnPathMoved(from);
    }
    return MoveOutcome{source.fileId};
}

void FileSystemActor::MoveItem(const FsEntry& source, const FsEntry& sourceParent,
                               const path& sourcePath, const FsEntry& destinationParent,
                               const path& destinationPath, bool overwrite)
{
    // Only checks (a directory with a child is refused): the entry is removed by the metadata
    // move below.
    const FsEntry replaced =
        fileSystemHelper->PrepareDestination(source, destinationParent, destinationPath, overwrite,
                                             [this](const FsEntry& entry, const path& entryPath) {
                                                 pathManager->DeleteEntry(entry, entryPath);
                                             });
    const bool replacing = !replaced.fileId.IsNil();
    // Read while its record exists; a share root needs a user session to revoke its grants.
    const bool replacedShared = replacing && CheckShareRevocable(replaced);

    FileSystemManagerBase::MoveEntryParams params;
    params.srcParentId = LinkOf(sourceParent);
    params.dstParentId = LinkOf(destinationParent);
    params.entryId = LinkOf(source);
    params.entryType = source.type;
    if (replacing)
    {
        params.replacedId = LinkOf(replaced);
        params.replacedType = replaced.type;
    }
    params.srcName = sourcePath.string();
    params.dstName = destinationPath.string();
    try
    {
        // The entry to be replaced still holds the name until the batch below replaces it: an
        // entry that may go (a link even without overwrite) must not be refused here.
        pathManager->MoveEntry(source, sourcePath, destinationPath, overwrite || replacing);
        fileSystemManager->MoveEntry(params);
    }
    catch (const InvalidKeyException&)
    {
        pathManager->InvalidatePathCache();
        THROW_EXCEPTION(InvalidPathException(), sourcePath);
    }
    catch (...)
    {
        // The path manager has dropped the source's cached paths; a clear leaves nothing that
        // the failed move could have made stale.
        pathManager->InvalidatePathCache();
        throw;
    }

    if (replacing)
    {
        FreeUnlinkedEntry(replaced.fileId, replacedShared);
    }
    PostEntryMoved(params);
}
