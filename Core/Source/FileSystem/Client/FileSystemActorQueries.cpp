// What the file-system actor serves the other actors of its filespace (pinning, the block-store
// prefetcher, file locking) and itself: tree queries, directory reads in the form they need,
// ids to pre-lock, the pull-data barrier, the follow-up work it posts to itself, and entries
// made from metadata templates.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Utils/FsUtils.h"
#include "Common/Utils/StringUtils.h"
#include "FileStore/FileStore/FileStoreBase.h"
#include "FileSystem/Auth/Permissions.h"
#include "FileSystem/Client/FileHandleNumbers.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Client/FileSystemHelper.h"
#include "FileSystem/Client/PathManager.h"
#include "FileSystem/Client/SharesNotificationHandlerBase.h"
#include "FileSystem/Locking/FileLockingAdapter.h"
#include "MetaStore/Common/MetaStoreBase.h"
#include "Metadata/FileAttributeManager.h"
#include "Metadata/FileLayoutManagerBase.h"
#include "Metadata/FileNodeManagerBase.h"
#include "Metadata/FileSystemManagerBase.h"
#include "Metadata/FileSystemStoredProcs.h"
#include "Metadata/RawFileSystemManagerBase.h"
#include "Metadata/VersionFileIdGenerator.h"

#include <algorithm>
#include <utility>

namespace FileSystemActorQueriesLocal {

// Plain byte order of names: no case folding, no locale, no natural-number order.
bool NameBefore(const FsEntry& left, const FsEntry& right)
{
    // Names compare byte by byte and a prefix sorts first: "ab" comes before "abc", "Z" (0x5A)
    // before "a" (0x61), and "file10" before "file2" because '1' is less than '2'.
    return std::lexicographical_compare(left.name.begin(), left.name.end(), right.name.begin(),
                                        right.name.end(), [](char a, char b) {
                                            // Where char is signed, bytes from 0x80 up are
                                            // negative and would sort before ASCII. The casts put
                                            // them after it, so a UTF-8 name starting with 0xC3
                                            // follows one starting with "z" (0x7A) on every
                                            // platform.
                                            return static_cast<unsigned char>(a) <
                                                   static_cast<unsigned char>(b);
                                        });
}

} // namespace FileSystemActorQueriesLocal

FileId FileSystemActor::GetEntryParentId(const FileId& id, std::uint32_t)
{
    PROFILE_FUNCTION();
    return pathManager->GetEntryParentId(id);
}

FileSystemActor::path FileSystemActor::GetEntryPath(const FileId& id, std::uint32_t)
{
    PROFILE_FUNCTION();
    return pathManager->GetEntryPath(id);
}

bool FileSystemActor::IsInSubtree(const FileId& id, const FileId& subtreeRootId)
{
    PROFILE_FUNCTION();
    // The path manager takes the ancestor first and the entry second, the reverse of this method's
    // own parameters. Both are FileId, so the compiler would not notice if they were swapped.
    return pathManager->IsInSubtree(subtreeRootId, id);
}

PreloadDirEntriesResult FileSystemActor::ReadDirForPinning(const FileId& dirId, std::uint32_t)
{
    PROFILE_FUNCTION();
    // Reads through the file-system manager, not through the path manager's VisitChildren as the
    // other directory reads here do, and makes no permission check of its own.
    return fileSystemManager->ReadDir(dirId);
}

std::vector<FileId> FileSystemActor::ReadDirForPrefetch(const FileId& dirId, std::uint32_t maxCount,
                                                        std::uint32_t)
{
    PROFILE_FUNCTION();
    // The right to read the folder is checked before any child is visited, so a refused caller
    // gets the exception and no partial list.
    fileSystemHelper->CheckPermissions(LinkId(dirId), Permissions{Permissions::Read});
    std::vector<FsEntry> files;
    pathManager->VisitChildren(dirId, false, [&files](FsEntry* child) {
        if (child->type == FsEntry::Type::File)
        {
            // The whole entry is copied, not just its id, because the sort below needs the name.
            files.push_back(*child);
        }
    });
    // Sorting has to come before the cut: the caller then gets the first names in byte order, not
    // whichever files the visit happened to meet first.
    SortDirEntries(&files);
    // A maxCount of 0 means no limit. With 3 files, maxCount 0 or 5 gives 3 ids and maxCount 2
    // gives the first 2, so the loop below never runs past the end of files.
    const std::size_t count =
        maxCount == 0 ? files.size() : std::min<std::size_t>(maxCount, files.size());
    std::vector<FileId> ids;
    ids.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        ids.push_back(files[i].fileId);
    }
    return ids;
}

void FileSystemActor::SortDirEntries(std::vector<FsEntry>* entries) const
{
    PROFILE_FUNCTION();
    std::sort(entries->begin(), entries->end(), &FileSystemActorQueriesLocal::NameBefore);
}

std::vector<std::string> FileSystemActor::ListDir(const path& dirPath)
{
    std::vector<std::string> names;
    // Names of files and folders alike are collected in the order of the visit; unlike
    // ReadDirForPrefetch, nothing is filtered or sorted.
    pathManager->VisitChildren(dirPath, false,
                               [&names](FsEntry* child) { names.push_back(child->name); });
    return names;
}

FsEntryResult FileSystemActor::GetEncryptedEntry(const FileId& id, std::uint32_t)
{
    PROFILE_FUNCTION();
    const RawFileSystemManagerBase::FsEntryResult raw = rawFileSystemManager->ReadFsEntry(id);
    FsEntryResult result;
    // The raw record supplies one id, which serves as both link id and file id.
    result.entry.linkId = raw.id;
    result.entry.fileId = raw.id;
    result.entry.type = raw.type;
    result.entry.snapshotId = -1;
    // A nil id means that no entry was read, so there is no metadata to fill in. The result still
    // goes back with its flag, and the caller has to test the id before using the entry.
    if (!raw.id.IsNil())
    {
        FillMetadata(&result.entry);
    }
    result.flag = raw.iteratorFlag;
    return result;
}

std::vector<FileId> FileSystemActor::ListLockableSiblings(const FileId& id)
{
    PROFILE_FUNCTION();
    const FsEntry entry = pathManager->GetEntryById(id);
    std::vector<FileId> siblings;
    // Anything but a file gets an empty list, and its parent is then never looked up or visited.
    if (entry.type != FsEntry::Type::File)
    {
        return siblings;
    }
    pathManager->VisitChildren(pathManager->GetEntryParentId(id), false, [&](FsEntry* child) {
        // The entry itself is left out by id, not by name. The siblings are matched against the
        // same lockingExtensions object that the settings update, so a changed extension list
        // takes effect on the next call.
        if (child->fileId != entry.fileId && lockingExtensions.IsLockingExtension(child->name, ""))
        {
            siblings.push_back(child->fileId);
        }
    });
    return siblings;
}

std::vector<FileId> FileSystemActor::GenerateFutureFileIds(std::uint64_t count)
{
    PROFILE_FUNCTION();
    if (!fileIdGenerator)
    {
        THROW_EXCEPTION(InvalidStateException("The file-id generator is not running."));
    }
    std::vector<FileId> ids;
    ids.reserve(count);
    // Read-only looks ahead: the generator hands none of these ids out by being asked.
    FileId next = fileIdGenerator->NextFileId(FileId());
    // Each id is derived from the one before it. For count 3 the loop stores a, b and c, and its
    // last step computes a fourth id that is dropped. Count 0 gives an empty list.
    for (std::uint64_t i = 0; i < count; ++i)
    {
        ids.push_back(next);
        next = fileIdGenerator->NextFileId(next);
    }
    return ids;
}

void FileSystemActor::ImposePullDataBarrier(const std::vector<FileId>& ids)
{
    PROFILE_FUNCTION();
    if (ids.empty())
    {
        return;
    }
    FsEntry first;
    try
    {
        // The first id alone is looked up, and its type decides how the whole list is handled. A
        // list should therefore hold either one folder or just files: when a folder comes first,
        // the ids after it are not used.
        first = pathManager->GetEntryById(ids.front());
    }
    catch (const InvalidPathException&)
    {
        // Gone meanwhile: there is nothing left whose data could be stale.
        return;
    }
    if (first.type == FsEntry::Type::Directory)
    {
        RefreshDir(ids.front());
    }
    else
    {
        InvalidateCache(ids);
    }
}

void FileSystemActor::RefreshDir(const FileId& dirId)
{
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Debug))
    {
        log.Log(LogLevel::Debug, "Refresh for folder ", dirId, " ...");
    }
    // The metadata refresh is awaited before the children are listed, so that the list below is
    // built after the refresh and includes files it brought in.
    AwaitCall(
        GetCurrentPriority(), metaStore, &MetaStoreBase::InvokeProc,
        FileSystemStoredProcs::MakeRefreshDirParams(static_cast<std::int32_t>(snapshotId), dirId));
    std::vector<FileId> files;
    // Only files directly in the folder are gathered; subfolders are skipped and not descended
    // into.
    pathManager->VisitChildren(dirId, false, [&files](FsEntry* child) {
        if (child->type == FsEntry::Type::File)
        {
            files.push_back(child->fileId);
        }
    });
    // Invalidations already under way are waited for first, then the file store is told to drop
    // its cached data for the listed files. The method returns once that call has been answered,
    // which is what makes it a barrier for the caller.
    AwaitPendingInvalidations();
    AwaitCall(GetCurrentPriority(), fileStore, &FileStore::FileNodeManagerBase::InvalidateCache,
              files);
    if (log.IsEnabled(LogLevel::Debug))
    {
        log.Log(LogLevel::Debug, "Refresh completed for folder ", dirId);
    }
}

void FileSystemActor::InvalidateCache(const std::vector<FileId>& ids)
{
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Debug))
    {
        log.Log(LogLevel::Debug, "InvalidateCache requested for files ", ids, " ...");
    }
    AwaitPendingInvalidations();
    AwaitCall(GetCurrentPriority(), fileStore, &FileStore::FileNodeManagerBase::InvalidateCache,
              ids);
    // Comes after the awaited invalidation, so the locking side synchronises when the file store
    // has already dropped its cached data. RefreshDir has no such step.
    fileLocking->Sync();
    if (log.IsEnabled(LogLevel::Debug))
    {
        log.Log(LogLevel::Debug, "InvalidateCache completed for files ", ids);
    }
}

bool FileSystemActor::GetFileMetadata(const FileId& id, FileMetadata* out) const
{
    PROFILE_FUNCTION();
    return GetFileStoreMetadata(id, out);
}

std::vector<PinnedEntryInfo> FileSystemActor::GetPinnedRootsInfo()
{
    PROFILE_FUNCTION();
    // Uses the configured root point, not the one in mountedOptions, so a changed RootPoint
    // setting alters this answer at once, even before the next mount.
    return PinnedRootsThroughRootPoint(pinningManager->GetPinnedRootsInfo(),
                                       mountOptions.rootPoint);
}

std::vector<PinnedEntryInfo>
FileSystemActor::PinnedRootsThroughRootPoint(const std::vector<PinnedEntryInfo>& pinned,
                                             const std::string& rootPoint)
{
    if (rootPoint.empty())
    {
        return pinned;
    }
    using Kind = PinnedEntryInfo::Kind;
    // The root point is normalised once, ahead of the loop, and compared without regard to case.
    // With root point "/a/b", a root pinned at "/A/b" counts as the root point itself.
    const std::string normalRootPoint = FsUtils::NormalizePath(rootPoint).string();
    std::vector<PinnedEntryInfo> shown;
    shown.reserve(pinned.size());
    for (const PinnedEntryInfo& root : pinned)
    {
        // Equality is tested before the two IsSubPath branches, so their treatment of equal paths
        // does not matter. With root point "/a/b": "/a/b" gives one Ordinary entry, "/a" gives an
        // Artificial and a NotAccessible one, "/a/b/c" passes unchanged, and "/x" is
        // NotAccessible.
        if (EqualsIgnoreCase(FsUtils::NormalizePath(root.path).string(), normalRootPoint))
        {
            shown.push_back({rootPoint, root.fileId, Kind::Ordinary});
        }
        else if (FsUtils::IsSubPath(root.path, rootPoint))
        {
            // Pinned above the root point: the host sees the root point stand for it, and the
            // root itself as out of reach.
            shown.push_back({rootPoint, root.fileId, Kind::Artificial});
            // Second entry for the same file id: the result can be longer than the input, and a
            // file id is not a unique key in it.
            shown.push_back({root.path, root.fileId, Kind::NotAccessible});
        }
        else if (FsUtils::IsSubPath(rootPoint, root.path))
        {
            shown.push_back(root);
        }
        else
        {
            shown.push_back({root.path, root.fileId, Kind::NotAccessible});
        }
    }
    return shown;
}

void FileSystemActor::OnEntryMoved(const FileSystemManagerBase::MoveEntryParams& moved)
{
    PROFILE_FUNCTION();
    // An entry that the move overwrote is reported as deleted before the move itself is reported,
    // so the pinning manager has dealt with the old entry by the time the new one takes its place.
    // A nil id means nothing was replaced.
    if (!moved.replacedId.IsNil())
    {
        pinningManager->OnEntryDeleted(moved.replacedId);
    }
    pinningManager->OnEntryMoved(moved.entryId, moved.srcParentId, moved.dstParentId);
}

void FileSystemActor::OnEntryDeleted(const FileId& id)
{
    PROFILE_FUNCTION();
    pinningManager->OnEntryDeleted(id);
}

void FileSystemActor::OnFsNotification(const FileId& id, FsNotificationType type)
{
    PROFILE_FUNCTION();
    // Without pinned roots no notification matters here, and leaving early also spares the wait
    // for pending invalidations below.
    if (!pinningManager->HasPinnedRoots())
    {
        return;
    }
    switch (type)
    {
    case FsNotificationType::Metadata:
        // The file's changed blocks must be dropped from the caches before they are fetched
        // again.
        if (CurrentFilespaceContext().GetFilespaceVersion() >= FilespaceVersion::V4)
        {
            AwaitPendingInvalidations();
        }
        pinningManager->RepinIfPinned(id);
        break;
    case FsNotificationType::PathChanged:
        pinningManager->OnRemotePathChanged(id);
        break;
    case FsNotificationType::PathMoved:
        pinningManager->OnRemoteEntryMoved(id);
        break;
    case FsNotificationType::FileIdDeleted:
        pinningManager->OnEntryDeleted(id);
        break;
    default:
        break;
    }
}

void FileSystemActor::OnShareMoved(const FileId& id, const FileId& oldParentId,
                                   const FileId& newParentId)
{
    PROFILE_FUNCTION();
    // The shares handler hears of the move before the pinning manager is told that shares changed.
    sharesHandler->OnRemoteUpdatesShareMoved(id, oldParentId, newParentId);
    pinningManager->OnSharesChanged();
}

void FileSystemActor::OnShareEntryChanged(const FileId& id)
{
    PROFILE_FUNCTION();
    // An entry that is gone again by now changes no share.
    FileId parentId;
    FsEntry::Type type{};
    // Just the returned bool is used; parentId and type are there because the call needs somewhere
    // to write.
    if (rawFileSystemManager->GetEntryParentAndType(id, &parentId, &type))
    {
        sharesHandler->ScheduleFullUpdate();
        pinningManager->OnSharesChanged();
    }
}

FileHandle FileSystemActor::CreateEntryFromTemplate(const FileMetadataTemplate& entryTemplate)
{
    PROFILE_FUNCTION();
    // Yields the parent's link id, which the creation below needs, so a path that cannot be
    // prepared fails before anything is created.
    const LinkId parentId = pathManager->PrepareCreatePath(entryTemplate.path, false);
    const FsManager::EntryKey created =
        fileSystemManager->CreateFromTemplate(entryTemplate, parentId);
    // Needs the file id from the creation above. It starts without a base pointer; a template that
    // carries a layout has its pointer written further down, after the attributes.
    AwaitCall(GetCurrentPriority(), fileStore, &FileStore::FileNodeManagerBase::CreateFromMetadata,
              created.fileId, entryTemplate.fileMetadata,
              ObjectLayout::BasePointer(ObjectLayout::NoBasePointer()));
    SetAttributeHints hints;
    hints.path = entryTemplate.path;
    attributeManager->SetAttributes(created.linkId, created.fileId, entryTemplate.attributes,
                                    hints);
    if (entryTemplate.layout)
    {
        fileLayoutManager->WriteLayoutBasePointer(created.fileId, *entryTemplate.layout,
                                                  ExternalFileMetadata());
    }
    FileHandle handle;
    handle.linkId = created.linkId;
    handle.fileId = created.fileId;
    handle.handleNumber = NextFileHandleNumber();
    handle.snapshotId = -1;
    handle.type = created.type;
    // The handle is opened for reading and writing whatever the template says.
    handle.access = DesiredAccess::Read | DesiredAccess::Write;
    return handle;
}
