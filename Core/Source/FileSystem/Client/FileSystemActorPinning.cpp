// The file-system actor's pinning and pre-hydration: the pin operations resolve a path and check
// the user's rights, then hand the entry's id to the pinning manager, which keeps the roots and
// asks the "Preloader" actor for the data; pre-hydrations go to the pre-hydration manager. The
// pinning manager reads paths through PinningPaths.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Client/FileSystemHelper.h"
#include "FileSystem/Client/PathManager.h"

PinningOutcome FileSystemActor::Pin(const path& entryPath)
{
    PROFILE_FUNCTION();
    NoteUserActivity();
    const FsEntry entry = GetEntry(entryPath, GetFlags::ResolvedOnly);
    // The folders of a restricted view lead only to shares; the shares themselves are pinned.
    if (!entry.fileId.IsRoot() && pathManager->IsVirtualDir(entry.fileId))
    {
        THROW_EXCEPTION(InvalidArgumentException("Restricted-view folders cannot be pinned."));
    }
    fileSystemHelper->CheckPermissions(entry.linkId, Permissions{Permissions::Read});
    if (GetLogger().IsEnabled(LogLevel::Notice))
    {
        GetLogger().Log(LogLevel::Notice, "Pinning ", entry.fileId);
    }
    pinningManager->Pin(entry.fileId);
    return PinningOutcome{entry.fileId};
}

PinningOutcome FileSystemActor::Unpin(const path& entryPath)
{
    PROFILE_FUNCTION();
    NoteUserActivity();
    // With its metadata: a path whose metadata cannot be read fails here.
    const FsEntry entry = GetEntry(entryPath, 0);
    fileSystemHelper->CheckPermissions(entry.linkId, Permissions{Permissions::Read});
    if (GetLogger().IsEnabled(LogLevel::Notice))
    {
        GetLogger().Log(LogLevel::Notice, "Unpinning ", entry.fileId);
    }
    pinningManager->Unpin(entry.fileId);
    return PinningOutcome{entry.fileId};
}

bool FileSystemActor::IsPinned(const path& entryPath)
{
    PROFILE_FUNCTION();
    const FsEntry entry = pathManager->GetEntry(entryPath, 0);
    fileSystemHelper->CheckPermissions(entry.linkId, Permissions{Permissions::Read});
    return pinningManager->IsPinned(entry.fileId);
}

std::vector<FileId> FileSystemActor::GetPinnedRootIds()
{
    PROFILE_FUNCTION();
    return pinningManager->GetPinnedRootIds();
}

void FileSystemActor::InitPinningManager(ActorRefWeak preloadManager)
{
    PROFILE_FUNCTION();
    pinningManager->Init(std::move(preloadManager));
    if (CurrentFilespaceContext().GetFilespaceVersion() < FilespaceVersion::V4)
    {
        // Older filespaces synchronise their metadata in full after every start; its end
        // repins.
        pinningManager->OnSyncStarted();
    }
    else
    {
        // The roots an earlier start saved may hold pins it never finished (it was stopped or
        // killed meanwhile), and no event takes them up before the next pause ends: a node
        // used without a mount would keep them unfinished for good.
        pinningManager->RepinAll();
    }
}

PreHydrationOutcome FileSystemActor::PreHydrate(const path& entryPath)
{
    PROFILE_FUNCTION();
    const FsEntry entry = GetEntry(entryPath, GetFlags::ResolvedOnly);
    if (GetLogger().IsEnabled(LogLevel::Notice))
    {
        GetLogger().Log(LogLevel::Notice, "Pre-hydrating ", entry.fileId);
    }
    preHydrationManager.PreHydrate(entry.fileId);
    return PreHydrationOutcome{entry.fileId};
}

void FileSystemActor::InitPreHydrationManager(ActorRefWeak preloadManager)
{
    PROFILE_FUNCTION();
    preHydrationManager.SetPreloadManager(std::move(preloadManager));
}

std::vector<PreHydrationEntryInfo> FileSystemActor::GetPreHydrationRoots()
{
    PROFILE_FUNCTION();
    return preHydrationManager.GetPreHydrationRoots(
        [this](const FileId& id) { return pathManager->GetEntryPath(id).string(); });
}

void FileSystemActor::PinningPaths::CheckReadable(const FileId& id) const
{
    const ShareAccess::Access access = actor.GetAccessData(id);
    if (!access.permissions.Grants(Permissions{Permissions::Read}))
    {
        THROW_EXCEPTION(AuthorizationException());
    }
}

boost::filesystem::path FileSystemActor::PinningPaths::GetEntryFullPath(const FileId& id)
{
    boost::filesystem::path entryPath = actor.pathManager->GetEntryPath(id);
    CheckReadable(id);
    return entryPath;
}

FsEntry FileSystemActor::PinningPaths::GetEntryById(const FileId& id)
{
    FsEntry entry = actor.pathManager->GetEntryById(id);
    CheckReadable(id);
    return entry;
}

bool FileSystemActor::PinningPaths::IsInSubtree(const FileId& ancestor, const FileId& id)
{
    return actor.pathManager->IsInSubtree(ancestor, id);
}

FileId FileSystemActor::PinningPaths::GetParentId(const FileId& id)
{
    return actor.pathManager->GetParentId(id);
}

std::vector<FileId> FileSystemActor::PinningPaths::GetSharedDirIds()
{
    std::vector<FileId> ids;
    for (const ShareAccess& share : actor.pathManager->GetVisibleShares())
    {
        if (!share.id.IsRoot())
        {
            ids.push_back(share.id);
        }
    }
    return ids;
}

bool FileSystemActor::PinningPaths::IsVirtualTreeActive()
{
    return actor.pathManager->IsShareOnlyView();
}
