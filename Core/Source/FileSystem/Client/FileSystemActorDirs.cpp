// The file-system actor's directory operations: making and removing directories, paged listings
// and the emptiness test. A directory is made and removed as any entry is (the create and the
// delete of files); what is its own here is the type check and the listing. The file-system manager
// cuts the pages of an ordinary directory; a directory that the user sees through a restricted view
// (only the ways to the shares) has no keys of its own to page over, so its visible children are
// listed at once, in one page.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Utils/FsUtils.h"
#include "Common/Utils/StringUtils.h"
#include "FileSystem/Auth/Permissions.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Client/FileSystemHelper.h"
#include "FileSystem/Client/PathManager.h"
#include "FileSystem/Locking/FileLockingAdapter.h"
#include "Metadata/FileSystemManagerBase.h"

#include <exception>
#include <limits>
#include <utility>

FileHandle FileSystemActor::CreateDir(const path& dirPath)
{
    PROFILE_FUNCTION();
    NoteUserActivity();
    fileSystemHelper->CheckCompatibleFilename(dirPath);
    fileSystemHelper->CheckPermissionsByPath(dirPath, Permissions{Permissions::Write});
    return CreateItem(FsEntry::Type::Directory, dirPath, std::string());
}

DeleteOutcome FileSystemActor::DeleteDir(const path& dirPath)
{
    PROFILE_FUNCTION();
    NoteUserActivity();
    const FsEntry entry = pathManager->GetEntry(dirPath, 0);
    if (entry.type != FsEntry::Type::Directory)
    {
        THROW_EXCEPTION(NotDirException(), dirPath);
    }
    // A directory is never locked for a delete, so there is no hold to give back afterwards.
    ValidateDeleteImpl(dirPath, entry.fileId, FsEntry::Type::Directory);
    DoDelete(entry, dirPath);
    return DeleteOutcome{entry.fileId};
}

std::vector<FsEntry> FileSystemActor::ReadDir(const path& dirPath)
{
    PROFILE_FUNCTION();
    return ReadDirPartial(dirPath, Tuple(), std::numeric_limits<std::uint64_t>::max()).entries;
}

ReadDirResult FileSystemActor::ReadDirPartial(const path& dirPath, Tuple continuation,
                                              std::uint64_t maxCount)
{
    PROFILE_FUNCTION();
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Debug))
    {
        log.Log(LogLevel::Debug, "Enter ReadDir dirPath=", dirPath,
                " cursor=", continuation.IsEmpty() ? 0 : 1, " maxKeys=", maxCount);
    }
    FsEntry directory;
    try
    {
        directory = pathManager->GetEntry(dirPath, 0);
    }
    catch (const std::exception&)
    {
        // The host lists the root point before the filespace behind it may be reachable (a
        // share not yet visible, a root point not yet made): it is shown as empty rather than
        // failing the host's whole view.
        if (!EqualsIgnoreCase(FsUtils::NormalizePath(dirPath).string(),
                              FsUtils::NormalizePath(mountOptions.rootPoint).string()))
        {
            throw;
        }
        return ReadDirResult();
    }
    // Listed as a directory, a file would answer an empty list as if it were an empty
    // directory.
    if (directory.type != FsEntry::Type::Directory)
    {
        THROW_EXCEPTION(NotDirException(), dirPath);
    }
    fileSystemHelper->CheckPermissions(directory.linkId, Permissions{Permissions::Read});
    if (pathManager->IsVirtualDir(directory.fileId))
    {
        return ReadDirInternal(directory.linkId);
    }
    ReadDirResult page =
        fileSystemManager->ReadDirPartial(directory.fileId, std::move(continuation), maxCount);
    if (log.IsEnabled(LogLevel::Debug))
    {
        log.Log(LogLevel::Debug, "Exit ReadDir dirPath=", dirPath,
                " entries=", page.entries.size());
    }
    return page;
}

ReadDirResult FileSystemActor::ReadDirInternal(const LinkId& dirId)
{
    // The walk hands out transient entries without metadata; completing one awaits the file
    // store, so the children are collected first and completed after the walk.
    std::vector<FsEntry> children;
    pathManager->VisitChildren(FileId(dirId), false,
                               [&children](FsEntry* child) { children.push_back(*child); });
    ReadDirResult result;
    for (FsEntry& child : children)
    {
        try
        {
            if (FillMetadata(&child))
            {
                FillOsAttributes(&child);
                result.entries.push_back(std::move(child));
            }
        }
        catch (const InvalidKeyException&)
        {
            // A child whose records are gone or damaged is left out rather than failing the
            // listing of its siblings.
        }
    }
    return result;
}

bool FileSystemActor::IsDirEmpty(const path& dirPath)
{
    PROFILE_FUNCTION();
    const FsEntry entry = ResolveChecked(dirPath, Permissions::Read);
    return pathManager->IsDirEmpty(entry);
}
