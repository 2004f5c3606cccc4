/*
 * Presents a set of snapshots as one read-only tree whose root lists one directory per snapshot.
 * Path-based calls split the path into the snapshot directory and the rest, answer for the root
 * from the actor's own state, and forward deeper paths to that snapshot's file system actor;
 * id-based calls pick the actor by snapshot id. Requests to change files, and features such as
 * pinning, are refused with an exception. Synchronization goes to the synchronizer and the meta
 * store instead. A forward waits on another actor and the snapshots map may change meanwhile, so
 * values needed afterwards are copied first.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Utils/FsUtils.h"
#include "FileSystem/Client/FileHandleNumbers.h"
#include "FileSystem/Client/HostOS.h"
#include "FileSystem/Client/SnapshotsFileSystemActor/SnapshotsFileSystemActor.h"
#include "FileSystem/Locking/FileLockingRecords.h"
#include "MetaStore/Common/SynchronizerControl.h"

#include <cstddef>

namespace SnapshotsFileSystemActorOpsLocal {

// Shared by the pinning calls and by IsInSubtree, so a caller sees the same reason whichever of
// them it reaches first.
const char* const PinningRefused = "Pinning is not supported in snapshot mode.";
const char* const LockingRefused = "Locking is not supported in snapshot mode.";
const char* const PreHydrationRefused = "Pre-hydration is not supported in snapshot mode.";
const char* const DirectLinkRefused = "Direct link is not supported in snapshot mode.";

// Applied to both halves of a split path. A root dirName means the path is the top of the tree; a
// root innerPath means it names a snapshot directory itself.
bool IsRoot(const boost::filesystem::path& part)
{
    return FsUtils::IsRootPath(part);
}

} // namespace SnapshotsFileSystemActorOpsLocal

namespace SnapshotsOps = SnapshotsFileSystemActorOpsLocal;

// ----- FileSystem -----

FsEntry SnapshotsFileSystemActor::GetEntry(const path& entryPath, GetFlags::Type flags)
{
    PROFILE_FUNCTION();
    const auto [dirName, innerPath] = SplitPath(entryPath);
    // This test has to come before the one on innerPath: the root has no snapshot context, so
    // looking one up for it would fail. "/" stops here, "/snap1" stops at the next test, and
    // "/snap1/docs/a.txt" is forwarded to the actor of snap1.
    if (SnapshotsOps::IsRoot(dirName))
    {
        return MakeRootEntry();
    }
    if (SnapshotsOps::IsRoot(innerPath))
    {
        // A snapshot directory is described by the entry kept in its context, so listing or
        // inspecting snapshots needs no call to their actors.
        return GetSnapshotContext(dirName).entry;
    }
    return ForwardPath(dirName, innerPath, &FileSystem::GetEntry, flags);
}

FsEntry SnapshotsFileSystemActor::GetEntryById(const FileContext& fileContext)
{
    PROFILE_FUNCTION();
    // The id-based twin of GetEntry, with the same three cases. The root is tested first because
    // its answer does not depend on snapshotId, while both later cases use that id to find the
    // snapshot.
    if (fileContext.fileId.IsRoot())
    {
        return MakeRootEntry();
    }
    if (fileContext.fileId.IsSnapshotsDir())
    {
        return GetSnapshotEntry(static_cast<std::uint32_t>(fileContext.snapshotId));
    }
    return ForwardTo(static_cast<std::uint32_t>(fileContext.snapshotId), &FileSystem::GetEntryById,
                     fileContext);
}

FileHandle SnapshotsFileSystemActor::Create(const path&, const LockingOptions&)
{
    THROW_EXCEPTION(NotImplementedException());
}

FileHandle SnapshotsFileSystemActor::Open(const path& filePath, DesiredAccess::Type access,
                                          const LockingOptions& locking, bool createIfMissing)
{
    PROFILE_FUNCTION();
    // Checked before the access mode, so a request that both creates and writes gets
    // NotImplementedException, not FileReadOnlyException. Past both checks, createIfMissing is
    // false and access is Read, and those are the values the snapshot's actor receives.
    if (createIfMissing)
    {
        THROW_EXCEPTION(NotImplementedException(), filePath.string());
    }
    if (access != DesiredAccess::Read)
    {
        THROW_EXCEPTION(FileReadOnlyException(), filePath.string());
    }
    const auto [dirName, innerPath] = SplitPath(filePath);
    if (SnapshotsOps::IsRoot(dirName) || SnapshotsOps::IsRoot(innerPath))
    {
        // The conditional keeps GetSnapshotContext away from the root, which has no context.
        // Either way the entry is a local copy, from which the handle is filled.
        const FsEntry entry =
            SnapshotsOps::IsRoot(dirName) ? MakeRootEntry() : GetSnapshotContext(dirName).entry;
        FileHandle handle;
        handle.linkId = entry.linkId;
        handle.fileId = entry.fileId;
        handle.snapshotId = entry.snapshotId;
        handle.type = entry.type;
        // The handle for the root or a snapshot directory is made here, with no snapshot actor
        // involved. No actor holds a record of it, which is why HandleOwner returns an empty
        // reference for such handles.
        handle.handleNumber = NextFileHandleNumber();
        return handle;
    }
    return ForwardPath(dirName, innerPath, &FileSystem::Open, access, locking, createIfMissing);
}

std::size_t SnapshotsFileSystemActor::Read(const FileContext& fileContext,
                                           BasicMutableBuffer* buffer, std::uint64_t offset)
{
    PROFILE_FUNCTION();
    // The snapshot's actor fills the caller's buffer directly. The byte count is available only
    // once that actor has answered, so the buffer must stay valid until this call returns.
    return ForwardTo(static_cast<std::uint32_t>(fileContext.snapshotId), &FileSystem::Read,
                     fileContext, buffer, offset);
}

void SnapshotsFileSystemActor::Write(const FileContext&, MemRange, std::uint64_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

// Finds the actor that has to hear about a handle, for Close and Flush. An empty result means that
// nobody does, and callers must test for it before making the call.
ActorRef SnapshotsFileSystemActor::HandleOwner(const FileHandle& handle)
{
    // The first two tests match the handles that Open builds itself. The third covers handles that
    // carry CurrentView, which are likewise treated as having no snapshot actor behind them.
    if (handle.fileId.IsRoot() || handle.fileId.IsSnapshotsDir() ||
        static_cast<std::uint32_t>(handle.snapshotId) == CurrentView)
    {
        return {};
    }
    return GetFSActor(static_cast<std::uint32_t>(handle.snapshotId));
}

void SnapshotsFileSystemActor::Close(const FileHandle& handle)
{
    PROFILE_FUNCTION();
    // The snapshot's actor keeps a record of each handle it opened until it is closed.
    if (const ActorRef owner = HandleOwner(handle))
    {
        AwaitCall(GetCurrentPriority(), owner, &FileSystem::Close, handle);
    }
}

FileHandle SnapshotsFileSystemActor::CreateLink(const path&, const path&)
{
    THROW_EXCEPTION(NotImplementedException());
}

SnapshotsFileSystemActor::path SnapshotsFileSystemActor::ReadLink(const path& linkPath)
{
    PROFILE_FUNCTION();
    const auto [dirName, innerPath] = SplitPath(linkPath);
    // The directory as listed, not as the caller spelt it. Taken before the forward: the snapshot
    // may be removed while the forward waits. The root has no context and fails here.
    const path directory = GetSnapshotContext(dirName).entry.name;
    const path target = ForwardPath(dirName, innerPath, &FileSystem::ReadLink);
    // The snapshot's actor answers relative to its own tree, so the directory name is put in front
    // to make the target valid in this one. A target "docs/a.txt" read in snap1 becomes
    // "snap1/docs/a.txt".
    return directory / target;
}

void SnapshotsFileSystemActor::SetEndOfFile(const path&, std::uint64_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

void SnapshotsFileSystemActor::SetEndOfFileById(const FileContext&, std::uint64_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

DeleteOutcome SnapshotsFileSystemActor::Delete(const path&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void SnapshotsFileSystemActor::ValidateDelete(const path&, const FileId&)
{
    // Reports a read-only file, whereas Delete itself throws NotImplementedException. Callers that
    // tell the two exception types apart will see a different one depending on which method they
    // use.
    THROW_EXCEPTION(FileReadOnlyException());
}

MoveOutcome SnapshotsFileSystemActor::Move(const path&, const path&, bool)
{
    THROW_EXCEPTION(NotImplementedException());
}

FileHandle SnapshotsFileSystemActor::CreateDir(const path&)
{
    THROW_EXCEPTION(NotImplementedException());
}

DeleteOutcome SnapshotsFileSystemActor::DeleteDir(const path&)
{
    THROW_EXCEPTION(NotImplementedException());
}

std::vector<FsEntry> SnapshotsFileSystemActor::ReadDir(const path& dirPath)
{
    PROFILE_FUNCTION();
    const auto [dirName, innerPath] = SplitPath(dirPath);
    if (SnapshotsOps::IsRoot(dirName))
    {
        // The root listing is built from the stored entries in the order of the snapshots map.
        // With no snapshots the result is an empty list, not an error.
        std::vector<FsEntry> entries;
        entries.reserve(snapshots.size());
        for (const auto& [id, snapshot] : snapshots)
        {
            entries.push_back(snapshot.entry);
        }
        return entries;
    }
    return ForwardPath(dirName, innerPath, &FileSystem::ReadDir);
}

ReadDirResult SnapshotsFileSystemActor::ReadDirPartial(const path& dirPath, Tuple continuation,
                                                       std::uint64_t maxCount)
{
    PROFILE_FUNCTION();
    const auto [dirName, innerPath] = SplitPath(dirPath);
    if (SnapshotsOps::IsRoot(dirName))
    {
        ReadDirResult result;
        // The root listing comes back whole in a single result; continuation and maxCount take
        // effect only in the forwarded case below.
        result.entries = ReadDir(dirPath);
        return result;
    }
    return ForwardPath(dirName, innerPath, &FileSystem::ReadDirPartial, std::move(continuation),
                       maxCount);
}

bool SnapshotsFileSystemActor::IsDirEmpty(const path& dirPath)
{
    PROFILE_FUNCTION();
    const auto [dirName, innerPath] = SplitPath(dirPath);
    if (SnapshotsOps::IsRoot(dirName))
    {
        return names.empty();
    }
    return ForwardPath(dirName, innerPath, &FileSystem::IsDirEmpty);
}

bool SnapshotsFileSystemActor::FileExists(const path& filePath)
{
    PROFILE_FUNCTION();
    const auto [dirName, innerPath] = SplitPath(filePath);
    return ForwardPath(dirName, innerPath, &FileSystem::FileExists);
}

bool SnapshotsFileSystemActor::DirExists(const path& dirPath)
{
    PROFILE_FUNCTION();
    const auto [dirName, innerPath] = SplitPath(dirPath);
    if (SnapshotsOps::IsRoot(dirName))
    {
        // The root exists even when there are no snapshots, in which case it is merely empty.
        return true;
    }
    return ForwardPath(dirName, innerPath, &FileSystem::DirExists);
}

ListAttrResult SnapshotsFileSystemActor::ListAttributes(const path& entryPath)
{
    PROFILE_FUNCTION();
    const auto [dirName, innerPath] = SplitPath(entryPath);
    if (SnapshotsOps::IsRoot(dirName))
    {
        return {};
    }
    return ForwardPath(dirName, innerPath, &FileSystem::ListAttributes);
}

ListAttrResult SnapshotsFileSystemActor::ListAttributesById(const FileContext& fileContext)
{
    PROFILE_FUNCTION();
    // Neither the root nor a snapshot directory is looked up in a snapshot's actor here; both
    // report an empty attribute list.
    if (fileContext.fileId.IsRoot() || fileContext.fileId.IsSnapshotsDir())
    {
        return {};
    }
    return ForwardTo(static_cast<std::uint32_t>(fileContext.snapshotId),
                     &FileSystem::ListAttributesById, fileContext);
}

GetAttrOutcome SnapshotsFileSystemActor::GetAttribute(const path& entryPath,
                                                      const GetAttrParams& attrParams,
                                                      MutableBuffer* value)
{
    PROFILE_FUNCTION();
    const auto [dirName, innerPath] = SplitPath(entryPath);
    if (SnapshotsOps::IsRoot(dirName))
    {
        // The root has no attributes, so a default outcome is returned and the value buffer is
        // left untouched.
        return {};
    }
    return ForwardPath(dirName, innerPath, &FileSystem::GetAttribute, attrParams, value);
}

SetAttrResult SnapshotsFileSystemActor::SetAttribute(const path&, const SetAttrParams&, MemRange)
{
    THROW_EXCEPTION(NotImplementedException());
}

void SnapshotsFileSystemActor::ValidateRemoveAttribute(const path&)
{
    THROW_EXCEPTION(FileReadOnlyException());
}

RemoveAttrOutcome SnapshotsFileSystemActor::RemoveAttribute(const path&, const std::string&)
{
    THROW_EXCEPTION(FileReadOnlyException());
}

FsSize SnapshotsFileSystemActor::GetSize()
{
    // Answered from a stored member, as are GetLimits and GetParams, so these calls neither wait
    // nor depend on which snapshots exist.
    return size;
}

FsLimits SnapshotsFileSystemActor::GetLimits()
{
    return limits;
}

FileSystemParams SnapshotsFileSystemActor::GetParams()
{
    return params;
}

FsStats SnapshotsFileSystemActor::GetStatistics()
{
    return {};
}

// Write accepts no data, so there is nothing gathered here to push out. Flushing a single handle
// still reaches the snapshot's actor through Flush.
void SnapshotsFileSystemActor::FlushAll()
{}

void SnapshotsFileSystemActor::Flush(const FileHandle& handle)
{
    PROFILE_FUNCTION();
    if (const ActorRef owner = HandleOwner(handle))
    {
        // The cast selects the overload that takes a handle. A bare &FileSystem::Flush would leave
        // the compiler unable to tell which member function is meant.
        AwaitCall(GetCurrentPriority(), owner,
                  static_cast<void (FileSystem::*)(const FileHandle&)>(&FileSystem::Flush), handle);
    }
}

PinningOutcome SnapshotsFileSystemActor::Pin(const path&)
{
    THROW_EXCEPTION(NotImplementedException(SnapshotsOps::PinningRefused));
}

PinningOutcome SnapshotsFileSystemActor::Unpin(const path&)
{
    THROW_EXCEPTION(NotImplementedException(SnapshotsOps::PinningRefused));
}

bool SnapshotsFileSystemActor::IsPinned(const path&)
{
    THROW_EXCEPTION(NotImplementedException(SnapshotsOps::PinningRefused));
}

std::vector<FileId> SnapshotsFileSystemActor::GetPinnedRootIds()
{
    THROW_EXCEPTION(NotImplementedException(SnapshotsOps::PinningRefused));
}

PreHydrationOutcome SnapshotsFileSystemActor::PreHydrate(const path&)
{
    THROW_EXCEPTION(NotImplementedException(SnapshotsOps::PreHydrationRefused));
}

void SnapshotsFileSystemActor::SynchronizeAndFlush()
{
    // Each call is awaited before the next begins, so the flush also covers whatever the
    // synchronizer wrote to the meta store. If Synchronize fails with an exception, the flush is
    // not reached.
    AwaitCall(GetCurrentPriority(), synchronizer, &SynchronizerControl::Synchronize);
    AwaitCall(GetCurrentPriority(), metaStore, &TupleKeyStore::Flush);
}

void SnapshotsFileSystemActor::SyncAll()
{
    PROFILE_FUNCTION();
    const Logger& log = GetLogger();
    log.Log(LogLevel::Notice, "Sync requested...");
    SynchronizeAndFlush();
    // Reloading comes after the synchronization so that the snapshot list reflects the state just
    // fetched. Sync and SyncFolder share the first step but leave the list as it is.
    ReloadSnapshots();
    log.Log(LogLevel::Notice, "Sync completed.");
}

void SnapshotsFileSystemActor::Sync(const std::vector<FileId>& ids)
{
    PROFILE_FUNCTION();
    const Logger& log = GetLogger();
    log.Log(LogLevel::Debug, "Sync requested for ", ids, " ...");
    // The ids serve only the log messages: the whole store is synchronized whichever files were
    // named, and an empty list has the same effect.
    SynchronizeAndFlush();
    log.Log(LogLevel::Debug, "Sync completed for ", ids);
}

void SnapshotsFileSystemActor::SyncFolder(const FileId& folderId, SyncDirection)
{
    PROFILE_FUNCTION();
    const Logger& log = GetLogger();
    log.Log(LogLevel::Debug, "Sync requested for folder ", folderId, " ...");
    SynchronizeAndFlush();
    log.Log(LogLevel::Debug, "Sync completed for folder ", folderId);
}

bool SnapshotsFileSystemActor::LockByteRange(const LockFileParams&)
{
    // Each request is granted without being recorded, which is why UnlockByteRange has nothing to
    // undo. Open hands out read access only, so holders of such locks cannot write through this
    // actor.
    return true;
}

void SnapshotsFileSystemActor::UnlockByteRange(const UnlockFileParams&)
{}

void SnapshotsFileSystemActor::SetUpdateTime(const path&, std::uint64_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

void SnapshotsFileSystemActor::SetUpdateTimeById(const FileContext&, std::uint64_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

void SnapshotsFileSystemActor::SetUnixOwner(const path&, const UnixPermissions::Owner&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void SnapshotsFileSystemActor::SetUnixMode(const path&, std::uint32_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

void SnapshotsFileSystemActor::SetUnixModeById(const FileId&, std::uint32_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

void SnapshotsFileSystemActor::SuspendSync()
{
    AwaitCall(GetCurrentPriority(), synchronizer, &SynchronizerControl::SuspendSync);
}

void SnapshotsFileSystemActor::ResumeSync()
{
    AwaitCall(GetCurrentPriority(), synchronizer, &SynchronizerControl::ResumeSync);
}

FileSystemPerformance SnapshotsFileSystemActor::GetPerformance()
{
    PROFILE_FUNCTION();
    // Starts from a fresh value, so figures from an earlier call are not added in again.
    performance = FileSystemPerformance();
    std::vector<FutureRef<FileSystemPerformance>> answers;
    answers.reserve(snapshots.size());
    for (const auto& [id, snapshot] : snapshots)
    {
        // The requests are all sent before the first answer is awaited, which lets the snapshot
        // actors work side by side. Awaiting inside this loop would query them one after another
        // and could let the snapshots map change during the iteration.
        answers.push_back(CallMethodAsyncBeforeAwait(*this, GetCurrentPriority(), GetFSActor(id),
                                                     &FileSystem::GetPerformance));
    }
    // Walks the local list of answers, not the snapshots map, so a snapshot removed during a wait
    // does not disturb the loop. Without snapshots the sum stays at its initial value.
    for (const auto& answer : answers)
    {
        performance.Add(Await(answer));
    }
    return performance;
}

// ----- FileSystemControl -----

ShareAccess::Access SnapshotsFileSystemActor::GetAccessData(const FileId&) const
{
    THROW_EXCEPTION(NotImplementedException());
}

void SnapshotsFileSystemActor::ShareGranted(const FileId&, const boost::uuids::uuid&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void SnapshotsFileSystemActor::ShareRevoked(const FileId&, const boost::uuids::uuid&, bool)
{
    THROW_EXCEPTION(NotImplementedException());
}

void SnapshotsFileSystemActor::SetCacheRunning(bool running)
{
    hostOs->NotifyCacheStateChanged(running);
}

MountOptions SnapshotsFileSystemActor::GetMountOptions() const
{
    return mountOptions;
}

void SnapshotsFileSystemActor::OnRootPointSet(const std::string&)
{}

void SnapshotsFileSystemActor::OnMounted(const MountOptions&)
{}

void SnapshotsFileSystemActor::OnUnmounted(const std::optional<MountError>&)
{}

void SnapshotsFileSystemActor::SetObjectStoreConnected(bool connected)
{
    // Stored before the host is notified, so that a call to IsObjectStoreConnected made in
    // response already returns the new state.
    objectStoreConnected = connected;
    hostOs->NotifyVisiblePathsChanged({}, {});
}

bool SnapshotsFileSystemActor::IsObjectStoreConnected() const
{
    return objectStoreConnected;
}

bool SnapshotsFileSystemActor::IsVirtualRoot() const
{
    // The root is assembled from the snapshot list and is not a directory stored in one of the
    // snapshots.
    return true;
}

void SnapshotsFileSystemActor::PurgeSubtree(const path&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void SnapshotsFileSystemActor::PurgeSubtreeById(const FileId&, const FileId&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void SnapshotsFileSystemActor::RegisterRootPointObserver(const RootPointChangedEvent::Handler&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void SnapshotsFileSystemActor::DeregisterRootPointObserver(const RootPointChangedEvent::Handler&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void SnapshotsFileSystemActor::InitPinningManager(ActorRefWeak)
{
    THROW_EXCEPTION(NotImplementedException(SnapshotsOps::PinningRefused));
}

void SnapshotsFileSystemActor::InitPreHydrationManager(ActorRefWeak)
{
    THROW_EXCEPTION(NotImplementedException(SnapshotsOps::PreHydrationRefused));
}

// ----- Auth::AccessChangeObserver -----

void SnapshotsFileSystemActor::OnAccessChanged(std::vector<ShareAccess> newShares)
{
    // The parameter is empty after the move, so the loop has to pass the member. Storing the list
    // first also means the member is already current when children are notified.
    shares = std::move(newShares);
    for (const auto& [id, snapshot] : snapshots)
    {
        // Only actors that exist: one built later takes the new list at its construction.
        if (const ActorRef child = GetChild("FileSystemActor" + std::to_string(id)))
        {
            // Sent without waiting for an answer, so this method may return before the children
            // have taken over the new list.
            CallMethodAsync(*this, GetCurrentPriority(), child,
                            &Auth::AccessChangeObserver::OnAccessChanged, shares);
        }
    }
}

// ----- FileSystemExtended -----

SnapshotsFileSystemActor::path SnapshotsFileSystemActor::GetEntryPath(const FileId& id,
                                                                      std::uint32_t snapshotId)
{
    PROFILE_FUNCTION();
    // Held as a copy across the forward below, which may wait while the snapshot is removed. With
    // snapshot directory "snap1" and inner path "docs/a.txt", the result is "snap1/docs/a.txt".
    const FsEntry directory = GetSnapshotEntry(snapshotId);
    if (id.IsSnapshotsDir())
    {
        return directory.name;
    }
    return path(directory.name) /
           ForwardTo(snapshotId, &FileSystemExtended::GetEntryPath, id, snapshotId);
}

bool SnapshotsFileSystemActor::IsInSubtree(const FileId&, const FileId&)
{
    THROW_EXCEPTION(NotImplementedException(SnapshotsOps::PinningRefused));
}

FsEntry SnapshotsFileSystemActor::GetEntryByIdOptionallyDecrypted(const FileContext&)
{
    THROW_EXCEPTION(NotImplementedException());
}

FsEntry SnapshotsFileSystemActor::GetEntryWithParentIdHint(const GetEntryHintParams&)
{
    THROW_EXCEPTION(NotImplementedException());
}

std::vector<FsEntryState> SnapshotsFileSystemActor::GetEntriesState(const std::vector<path>& paths)
{
    PROFILE_FUNCTION();
    // Sized up front so that states[i] belongs to paths[i]; three paths give three states. Only
    // isExternal is filled in, and the other fields keep their defaults.
    std::vector<FsEntryState> states(paths.size());
    for (std::size_t index = 0; index < paths.size(); ++index)
    {
        // Each path gets its own ExecuteSafe call, which keeps the outcome for one path separate
        // from the outcomes for the others.
        states[index].isExternal = ExecuteSafe(
            [this, &paths, index] { return IsExternalFile(paths[index], CurrentView); });
    }
    return states;
}

std::vector<PinnedEntryInfo> SnapshotsFileSystemActor::GetPinnedRootsInfo()
{
    THROW_EXCEPTION(NotImplementedException(SnapshotsOps::PinningRefused));
}

std::vector<PreHydrationEntryInfo> SnapshotsFileSystemActor::GetPreHydrationRoots()
{
    THROW_EXCEPTION(NotImplementedException(SnapshotsOps::PreHydrationRefused));
}

FsEntryState::RemoteData SnapshotsFileSystemActor::GetRemoteUploadState(const path&)
{
    THROW_EXCEPTION(NotImplementedException());
}

std::string SnapshotsFileSystemActor::GetDirectLink(const path&, std::int32_t)
{
    THROW_EXCEPTION(NotImplementedException(SnapshotsOps::DirectLinkRefused));
}

bool SnapshotsFileSystemActor::IsExternalFile(const path& filePath, std::uint32_t snapshotId)
{
    PROFILE_FUNCTION();
    const auto [dirName, innerPath] = SplitPath(filePath);
    // The root and the snapshot directories belong to this actor's own view, so they are never
    // external and no snapshot actor is asked.
    if (SnapshotsOps::IsRoot(dirName) || SnapshotsOps::IsRoot(innerPath))
    {
        return false;
    }
    // The path alone decides which actor is called; snapshotId is merely passed along as an
    // argument. GetEntriesState relies on this when it passes CurrentView for each path.
    return ForwardPath(dirName, innerPath, &FileSystemExtended::IsExternalFile, snapshotId);
}

// ----- FileSystemInternal -----

FileId SnapshotsFileSystemActor::GetEntryId(const path&, bool)
{
    THROW_EXCEPTION(NotImplementedException());
}

FsEntry::Type SnapshotsFileSystemActor::GetEntryType(const path&, bool)
{
    THROW_EXCEPTION(NotImplementedException());
}

FileId SnapshotsFileSystemActor::GetEntryParentId(const FileId& id, std::uint32_t snapshotId)
{
    PROFILE_FUNCTION();
    // snapshotId is used twice: first to choose the actor, then as an argument of the forwarded
    // call. The forwarding methods that follow work the same way.
    return ForwardTo(snapshotId, &FileSystemInternal::GetEntryParentId, id, snapshotId);
}

PreloadDirEntriesResult SnapshotsFileSystemActor::ReadDirForPinning(const FileId& dirId,
                                                                    std::uint32_t snapshotId)
{
    PROFILE_FUNCTION();
    return ForwardTo(snapshotId, &FileSystemInternal::ReadDirForPinning, dirId, snapshotId);
}

std::vector<FileId> SnapshotsFileSystemActor::ReadDirForPrefetch(const FileId& dirId,
                                                                 std::uint32_t maxCount,
                                                                 std::uint32_t snapshotId)
{
    PROFILE_FUNCTION();
    return ForwardTo(snapshotId, &FileSystemInternal::ReadDirForPrefetch, dirId, maxCount,
                     snapshotId);
}

FsEntryResult SnapshotsFileSystemActor::GetEncryptedEntry(const FileId& id,
                                                          std::uint32_t snapshotId)
{
    PROFILE_FUNCTION();
    return ForwardTo(snapshotId, &FileSystemInternal::GetEncryptedEntry, id, snapshotId);
}

std::vector<FileId> SnapshotsFileSystemActor::ListLockableSiblings(const FileId&)
{
    THROW_EXCEPTION(NotImplementedException(SnapshotsOps::LockingRefused));
}

std::vector<FileId> SnapshotsFileSystemActor::GenerateFutureFileIds(std::uint64_t)
{
    THROW_EXCEPTION(NotImplementedException(SnapshotsOps::LockingRefused));
}

void SnapshotsFileSystemActor::ImposePullDataBarrier(const std::vector<FileId>&)
{
    THROW_EXCEPTION(NotImplementedException());
}

bool SnapshotsFileSystemActor::GetFileMetadata(const FileId&, FileMetadata*) const
{
    THROW_EXCEPTION(NotImplementedException());
}

void SnapshotsFileSystemActor::FillOsAttributes(FsEntry*) const
{
    THROW_EXCEPTION(NotImplementedException());
}

bool SnapshotsFileSystemActor::FillMetadata(FsEntry*) const
{
    THROW_EXCEPTION(NotImplementedException());
}

// ----- Config::Configurable -----

void SnapshotsFileSystemActor::Reconfigure(const Config::SettingList& changed)
{
    for (const auto& [id, snapshot] : snapshots)
    {
        // Asks GetFSActor for each snapshot instead of looking up existing children by name as
        // OnAccessChanged does. The calls are not awaited, so the new settings may take effect
        // after this method has returned.
        CallMethodAsync(*this, GetCurrentPriority(), GetFSActor(id),
                        &Config::Configurable::Reconfigure, changed);
    }
}

Config::EffectiveConfigMap SnapshotsFileSystemActor::GetEffectiveConfig() const
{
    // Guards the access to begin() below, which must not be dereferenced on an empty map.
    if (snapshots.empty())
    {
        return {};
    }
    // The actor of the lowest snapshot may have to be built first.
    auto& self = const_cast<SnapshotsFileSystemActor&>(*this);
    // One snapshot answers for the whole set, since Reconfigure sends the same settings to each.
    // With snapshots 3, 5 and 9, the actor of 3 is asked.
    return self.ForwardTo(snapshots.begin()->first, &Config::Configurable::GetEffectiveConfig);
}

Config::ConfigApplyStatusList SnapshotsFileSystemActor::GetConfigStatus() const
{
    return {};
}
