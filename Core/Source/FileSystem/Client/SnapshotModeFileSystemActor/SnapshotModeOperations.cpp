// How the snapshot-mode actor answers each operation: forwarded to its child, refused, or
// answered here, and what the root-only view answers while the snapshot is unavailable.
// Refusals come before the availability check and never depend on the mode or the arguments
// (only Open looks at its create flag), so nothing that would change a snapshot reaches the
// child in any state.

#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Utils/FsUtils.h"
#include "FileSystem/Client/SnapshotModeFileSystemActor/SnapshotModeFileSystemActor.h"
#include "FileSystem/Locking/FileLockingRecords.h"

#include <utility>

// Macros, not functions: the throw site recorded with each refusal is the operation's own.
#define REFUSE_CREATE() THROW_EXCEPTION(CannotCreateEntryException())
// Stands for every refusal to change something that already exists: data, size, times, mode,
// attributes, deletion and purging. A caller sees one read-only exception for all of them.
#define REFUSE_WRITE() THROW_EXCEPTION(FileReadOnlyException())
// Serves the queries about pins as well as the operations that set them, so asking whether
// something is pinned throws instead of answering no.
#define REFUSE_PINNING()                                                                           \
    THROW_EXCEPTION(NotImplementedException("Pinning is not supported in snapshot mode."))
#define REFUSE_PRE_HYDRATION()                                                                     \
    THROW_EXCEPTION(NotImplementedException("Pre-hydration is not supported in snapshot mode."))
#define REFUSE_LOCKING()                                                                           \
    THROW_EXCEPTION(NotImplementedException("Locking is not supported in snapshot mode."))
#define REFUSE_DIRECT_LINK()                                                                       \
    THROW_EXCEPTION(NotImplementedException("Direct link is not supported in snapshot mode."))
#define REFUSE_NOT_IMPLEMENTED() THROW_EXCEPTION(NotImplementedException())
// The answer of the root-only view for what it does not show. Like the refusals it must leave the
// function by throwing, because non-void operations end in it without a return statement.
#define INVALID_PATH() THROW_EXCEPTION(InvalidPathException())

namespace SnapshotModeOperationsLocal {

// Decides what the root-only view still answers. The path is normalized first, so that the
// comparison does not depend on how the caller spelled the root.
bool IsRootPath(const boost::filesystem::path& path)
{
    return FsUtils::IsRootPath(FsUtils::NormalizePath(path));
}

} // namespace SnapshotModeOperationsLocal

// The return type is deduced, so this definition has to stand above its first use, and a caller in
// another source file could not use it. It needs childActor, which OnStart sets: no operation can
// be forwarded before the child exists. An exception of the child leaves through the awaited call,
// so code placed after a Forward runs only on success.
template <typename Method, typename... Args>
auto SnapshotModeFileSystemActor::Forward(Method method, Args&&... args) const
{
    // At the priority of the call being served, so that a request keeps its priority along the
    // chain of actors.
    return Actor::AwaitCallAtCurrentPriority(childActor, method, std::forward<Args>(args)...);
}

// ----- FileSystem -----

FsEntry SnapshotModeFileSystemActor::GetEntry(const path& entryPath, GetFlags::Type flags)
{
    // The pattern of the path operations: while the flag is set the child is not asked, the root
    // is answered from fixed records, and another path is reported as invalid. A new reading
    // operation needs the same check, or it would show data of a snapshot that is not synchronised
    // yet or was deleted.
    if (snapshotUnavailable)
    {
        if (SnapshotModeOperationsLocal::IsRootPath(entryPath))
        {
            return MakeRootEntry();
        }
        INVALID_PATH();
    }
    return Forward(&FileSystem::GetEntry, entryPath, flags);
}

// The parameter is called fileContext because the name context would hide the member of that name.
FsEntry SnapshotModeFileSystemActor::GetEntryById(const FileContext& fileContext)
{
    if (snapshotUnavailable)
    {
        // The id alone decides; the rest of the caller's context is not looked at, and the entry
        // returned carries snapshot id -1 whatever snapshot was asked for.
        if (fileContext.fileId.IsRoot())
        {
            return MakeRootEntry();
        }
        INVALID_PATH();
    }
    return Forward(&FileSystem::GetEntryById, fileContext);
}

// The arguments are left unnamed because the outcome does not depend on them.
FileHandle SnapshotModeFileSystemActor::Create(const path&, const LockingOptions&)
{
    REFUSE_CREATE();
}

FileHandle SnapshotModeFileSystemActor::Open(const path& filePath, DesiredAccess::Type access,
                                             const LockingOptions& locking, bool createIfMissing)
{
    // Must stay ahead of the availability check: a creating open is then refused in the same way
    // in both states, and past this point the flag is known to be false, so the child is only
    // asked to open what exists.
    if (createIfMissing)
    {
        REFUSE_CREATE();
    }
    if (snapshotUnavailable)
    {
        if (SnapshotModeOperationsLocal::IsRootPath(filePath))
        {
            // Unlike the root entry with its snapshot id -1, the handle carries the served
            // snapshot: for snapshot 7 it holds 7. Access and locking options have no influence on
            // it. Two opens of the root give two handles with different numbers.
            return MakeRootHandle(context.snapshotId);
        }
        INVALID_PATH();
    }
    return Forward(&FileSystem::Open, filePath, access, locking, createIfMissing);
}

std::size_t SnapshotModeFileSystemActor::Read(const FileContext& fileContext,
                                              BasicMutableBuffer* buffer, std::uint64_t offset)
{
    // No exception for the root here: it is the only thing the view shows, and it is a directory
    // without data to read.
    if (snapshotUnavailable)
    {
        INVALID_PATH();
    }
    // The child fills the caller's buffer through the pointer. That works because this call stays
    // suspended until the child has answered, so the buffer has to live that long.
    return Forward(&FileSystem::Read, fileContext, buffer, offset);
}

void SnapshotModeFileSystemActor::Write(const FileContext&, MemRange, std::uint64_t)
{
    REFUSE_WRITE();
}

// There is no availability check, because a handle the child gave out before the snapshot was
// deleted still has to be closed there. A handle made by MakeRootHandle takes the same way.
void SnapshotModeFileSystemActor::Close(const FileHandle& handle)
{
    Forward(&FileSystem::Close, handle);
}

FileHandle SnapshotModeFileSystemActor::CreateLink(const path&, const path&)
{
    REFUSE_CREATE();
}

// The root-only view contains no links, so while it is shown every path is invalid here, the root
// included.
SnapshotModeFileSystemActor::path SnapshotModeFileSystemActor::ReadLink(const path& linkPath)
{
    if (snapshotUnavailable)
    {
        INVALID_PATH();
    }
    return Forward(&FileSystem::ReadLink, linkPath);
}

void SnapshotModeFileSystemActor::SetEndOfFile(const path&, std::uint64_t)
{
    REFUSE_WRITE();
}

void SnapshotModeFileSystemActor::SetEndOfFileById(const FileContext&, std::uint64_t)
{
    REFUSE_WRITE();
}

DeleteOutcome SnapshotModeFileSystemActor::Delete(const path&)
{
    REFUSE_WRITE();
}

// Throws what Delete throws, so a caller that validates first learns of the refusal before it
// attempts the deletion.
void SnapshotModeFileSystemActor::ValidateDelete(const path&, const FileId&)
{
    REFUSE_WRITE();
}

// Refused as a creation, not as a write, since a move would make a new entry at the destination.
// The overwrite flag does not change that.
MoveOutcome SnapshotModeFileSystemActor::Move(const path&, const path&, bool)
{
    REFUSE_CREATE();
}

FileHandle SnapshotModeFileSystemActor::CreateDir(const path&)
{
    REFUSE_CREATE();
}

DeleteOutcome SnapshotModeFileSystemActor::DeleteDir(const path&)
{
    REFUSE_WRITE();
}

std::vector<FsEntry> SnapshotModeFileSystemActor::ReadDir(const path& dirPath)
{
    if (snapshotUnavailable)
    {
        if (SnapshotModeOperationsLocal::IsRootPath(dirPath))
        {
            // An empty list, not an exception: the root exists in this view and can be listed, it
            // merely has no entries yet.
            return {};
        }
        INVALID_PATH();
    }
    return Forward(&FileSystem::ReadDir, dirPath);
}

ReadDirResult SnapshotModeFileSystemActor::ReadDirPartial(const path& dirPath, Tuple continuation,
                                                          std::uint64_t maxCount)
{
    // The continuation and the maximum count play no part in the root-only view. A listing begun
    // before the snapshot was deleted therefore gets the default result on its next step, not the
    // rest of the old entries.
    if (snapshotUnavailable)
    {
        if (SnapshotModeOperationsLocal::IsRootPath(dirPath))
        {
            return ReadDirResult();
        }
        INVALID_PATH();
    }
    // The continuation was taken by value, so it can be moved on to the child; it must not be used
    // after this line.
    return Forward(&FileSystem::ReadDirPartial, dirPath, std::move(continuation), maxCount);
}

bool SnapshotModeFileSystemActor::IsDirEmpty(const path& dirPath)
{
    if (snapshotUnavailable)
    {
        if (SnapshotModeOperationsLocal::IsRootPath(dirPath))
        {
            return true;
        }
        INVALID_PATH();
    }
    return Forward(&FileSystem::IsDirEmpty, dirPath);
}

bool SnapshotModeFileSystemActor::FileExists(const path& filePath)
{
    // An existence question gets a plain no instead of the invalid-path exception. That holds for
    // the root too, which is a directory and not a file.
    if (snapshotUnavailable)
    {
        return false;
    }
    return Forward(&FileSystem::FileExists, filePath);
}

bool SnapshotModeFileSystemActor::DirExists(const path& dirPath)
{
    if (snapshotUnavailable)
    {
        // Only the root exists in the view, so the root test is itself the answer; other paths
        // yield false and do not throw.
        return SnapshotModeOperationsLocal::IsRootPath(dirPath);
    }
    return Forward(&FileSystem::DirExists, dirPath);
}

ListAttrResult SnapshotModeFileSystemActor::ListAttributes(const path& entryPath)
{
    // The path is not examined: unlike GetEntry, this gives a default result even for paths the
    // view does not show, so a caller probing attributes meets no exception.
    if (snapshotUnavailable)
    {
        return ListAttrResult();
    }
    return Forward(&FileSystem::ListAttributes, entryPath);
}

ListAttrResult SnapshotModeFileSystemActor::ListAttributesById(const FileContext& fileContext)
{
    if (snapshotUnavailable)
    {
        return ListAttrResult();
    }
    return Forward(&FileSystem::ListAttributesById, fileContext);
}

// The parameter is called attrParams so that it does not hide the member params.
GetAttrOutcome SnapshotModeFileSystemActor::GetAttribute(const path& entryPath,
                                                         const GetAttrParams& attrParams,
                                                         MutableBuffer* value)
{
    if (snapshotUnavailable)
    {
        // The default outcome is returned for any path and name, and the caller's value buffer
        // stays untouched.
        return GetAttrOutcome();
    }
    return Forward(&FileSystem::GetAttribute, entryPath, attrParams, value);
}

SetAttrResult SnapshotModeFileSystemActor::SetAttribute(const path&, const SetAttrParams&, MemRange)
{
    REFUSE_WRITE();
}

void SnapshotModeFileSystemActor::ValidateRemoveAttribute(const path&)
{
    REFUSE_WRITE();
}

RemoveAttrOutcome SnapshotModeFileSystemActor::RemoveAttribute(const path&, const std::string&)
{
    REFUSE_WRITE();
}

// This and the following queries about the filespace as a whole have no availability check: they
// concern no single entry, so the child answers them in the root-only view too.
FsSize SnapshotModeFileSystemActor::GetSize()
{
    return Forward(&FileSystem::GetSize);
}

FsLimits SnapshotModeFileSystemActor::GetLimits()
{
    return Forward(&FileSystem::GetLimits);
}

FileSystemParams SnapshotModeFileSystemActor::GetParams()
{
    return Forward(&FileSystem::GetParams);
}

FsStats SnapshotModeFileSystemActor::GetStatistics()
{
    return Forward(&FileSystem::GetStatistics);
}

void SnapshotModeFileSystemActor::FlushAll()
{
    Forward(&FileSystem::FlushAll);
}

void SnapshotModeFileSystemActor::Flush(const FileHandle& handle)
{
    Forward(&FileSystem::Flush, handle);
}

PinningOutcome SnapshotModeFileSystemActor::Pin(const path&)
{
    REFUSE_PINNING();
}

PinningOutcome SnapshotModeFileSystemActor::Unpin(const path&)
{
    REFUSE_PINNING();
}

// Throws although it is only a question. Callers have to expect the exception and cannot take a
// false from here.
bool SnapshotModeFileSystemActor::IsPinned(const path&)
{
    REFUSE_PINNING();
}

std::vector<FileId> SnapshotModeFileSystemActor::GetPinnedRootIds()
{
    REFUSE_PINNING();
}

PreHydrationOutcome SnapshotModeFileSystemActor::PreHydrate(const path&)
{
    REFUSE_PRE_HYDRATION();
}

// The second way out of the root-only view, besides the snapshot notification. The order matters:
// if the child's synchronisation throws, the lines after it are skipped and the view stays as it
// was.
void SnapshotModeFileSystemActor::SyncAll()
{
    Forward(&FileSystem::SyncAll);
    // In allSnapshots mode no snapshot handler is registered and there is no single snapshot to
    // wait for, so there is nothing to end.
    if (Mode() == SnapshotMode::singleSnapshot)
    {
        // Does nothing when the view is already open, so repeated calls send no further change
        // notifications to the host system.
        OnSnapshotSynced();
    }
}

// Covers only the given ids, so its success does not prove the whole snapshot is present. That is
// why, unlike SyncAll, it leaves the root-only view alone; the same goes for SyncFolder.
void SnapshotModeFileSystemActor::Sync(const std::vector<FileId>& ids)
{
    Forward(&FileSystem::Sync, ids);
}

void SnapshotModeFileSystemActor::SyncFolder(const FileId& folderId, SyncDirection direction)
{
    Forward(&FileSystem::SyncFolder, folderId, direction);
}

bool SnapshotModeFileSystemActor::LockByteRange(const LockFileParams&)
{
    // Nothing in a snapshot changes, so no reader can be disturbed by another: every range is
    // granted without a lock.
    return true;
}

// The counterpart of LockByteRange: since no lock was recorded, there is nothing to look up or
// release, and unlocking a range that was not locked succeeds too.
void SnapshotModeFileSystemActor::UnlockByteRange(const UnlockFileParams&)
{}

void SnapshotModeFileSystemActor::SetUpdateTime(const path&, std::uint64_t)
{
    REFUSE_WRITE();
}

void SnapshotModeFileSystemActor::SetUpdateTimeById(const FileContext&, std::uint64_t)
{
    REFUSE_WRITE();
}

void SnapshotModeFileSystemActor::SetUnixOwner(const path&, const UnixPermissions::Owner&)
{
    // Accepted and ignored: copying tools set the owner of what they read, and a refusal would
    // fail the copy out of the snapshot.
}

// Refused, in contrast to SetUnixOwner, which accepts the call and ignores it.
void SnapshotModeFileSystemActor::SetUnixMode(const path&, std::uint32_t)
{
    REFUSE_WRITE();
}

void SnapshotModeFileSystemActor::SetUnixModeById(const FileId&, std::uint32_t)
{
    REFUSE_WRITE();
}

void SnapshotModeFileSystemActor::SuspendSync()
{
    Forward(&FileSystem::SuspendSync);
}

void SnapshotModeFileSystemActor::ResumeSync()
{
    Forward(&FileSystem::ResumeSync);
}

FileSystemPerformance SnapshotModeFileSystemActor::GetPerformance()
{
    return Forward(&FileSystem::GetPerformance);
}

// ----- FileSystemControl -----

ShareAccess::Access SnapshotModeFileSystemActor::GetAccessData(const FileId& id) const
{
    return Forward(&FileSystemControl::GetAccessData, id);
}

void SnapshotModeFileSystemActor::ShareGranted(const FileId& id, const boost::uuids::uuid& userId)
{
    Forward(&FileSystemControl::ShareGranted, id, userId);
}

void SnapshotModeFileSystemActor::ShareRevoked(const FileId& id, const boost::uuids::uuid& userId,
                                               bool revoked)
{
    Forward(&FileSystemControl::ShareRevoked, id, userId, revoked);
}

void SnapshotModeFileSystemActor::SetCacheRunning(bool running)
{
    Forward(&FileSystemControl::SetCacheRunning, running);
}

MountOptions SnapshotModeFileSystemActor::GetMountOptions() const
{
    return Forward(&FileSystemControl::GetMountOptions);
}

void SnapshotModeFileSystemActor::OnRootPointSet(const std::string& rootPoint)
{
    Forward(&FileSystemControl::OnRootPointSet, rootPoint);
}

void SnapshotModeFileSystemActor::OnMounted(const MountOptions& options)
{
    Forward(&FileSystemControl::OnMounted, options);
}

void SnapshotModeFileSystemActor::OnUnmounted(const std::optional<MountError>& error)
{
    Forward(&FileSystemControl::OnUnmounted, error);
}

void SnapshotModeFileSystemActor::SetObjectStoreConnected(bool connected)
{
    Forward(&FileSystemControl::SetObjectStoreConnected, connected);
}

bool SnapshotModeFileSystemActor::IsObjectStoreConnected() const
{
    return Forward(&FileSystemControl::IsObjectStoreConnected);
}

bool SnapshotModeFileSystemActor::IsVirtualRoot() const
{
    return Forward(&FileSystemControl::IsVirtualRoot);
}

void SnapshotModeFileSystemActor::PurgeSubtree(const path&)
{
    REFUSE_WRITE();
}

void SnapshotModeFileSystemActor::PurgeSubtreeById(const FileId&, const FileId&)
{
    REFUSE_WRITE();
}

void SnapshotModeFileSystemActor::RegisterRootPointObserver(
    const RootPointChangedEvent::Handler& handler)
{
    // The handler is dropped silently in allSnapshots mode, so a caller gets no sign that it will
    // not be notified. DeregisterRootPointObserver has to keep the same condition, or the child
    // would be asked to remove a handler it was not given.
    if (Mode() == SnapshotMode::singleSnapshot)
    {
        Forward(&FileSystemControl::RegisterRootPointObserver, handler);
    }
}

void SnapshotModeFileSystemActor::DeregisterRootPointObserver(
    const RootPointChangedEvent::Handler& handler)
{
    if (Mode() == SnapshotMode::singleSnapshot)
    {
        Forward(&FileSystemControl::DeregisterRootPointObserver, handler);
    }
}

// Refusing the manager itself goes with refusing Pin and Unpin: the weak reference is not stored
// and the child does not learn of it.
void SnapshotModeFileSystemActor::InitPinningManager(ActorRefWeak)
{
    REFUSE_PINNING();
}

void SnapshotModeFileSystemActor::InitPreHydrationManager(ActorRefWeak)
{
    REFUSE_PRE_HYDRATION();
}

// ----- Auth::AccessChangeObserver -----

void SnapshotModeFileSystemActor::OnAccessChanged(std::vector<ShareAccess> newShares)
{
    // Only the child receives the new list. The member shares keeps the value from construction,
    // which is read when the child is created, so it must not be taken for the current access
    // state later on.
    Forward(&Auth::AccessChangeObserver::OnAccessChanged, std::move(newShares));
}

// ----- FileSystemExtended -----

SnapshotModeFileSystemActor::path
SnapshotModeFileSystemActor::GetEntryPath(const FileId& id, std::uint32_t snapshotId)
{
    // The root is answered before the availability check and without asking the child: its path is
    // the empty path in both states and for any snapshot id.
    if (id.IsRoot())
    {
        return path();
    }
    if (snapshotUnavailable)
    {
        INVALID_PATH();
    }
    return Forward(&FileSystemExtended::GetEntryPath, id, snapshotId);
}

// Answered with the pinning refusal, so that neither true nor false can be mistaken for a
// statement about the tree.
bool SnapshotModeFileSystemActor::IsInSubtree(const FileId&, const FileId&)
{
    REFUSE_PINNING();
}

FsEntry SnapshotModeFileSystemActor::GetEntryByIdOptionallyDecrypted(const FileContext& fileContext)
{
    return Forward(&FileSystemExtended::GetEntryByIdOptionallyDecrypted, fileContext);
}

FsEntry SnapshotModeFileSystemActor::GetEntryWithParentIdHint(const GetEntryHintParams& hint)
{
    return Forward(&FileSystemExtended::GetEntryWithParentIdHint, hint);
}

std::vector<FsEntryState>
SnapshotModeFileSystemActor::GetEntriesState(const std::vector<path>& paths)
{
    // Sized up front so that state and path share an index. For three paths where the check of the
    // second one throws, the result still has three elements: the first and third carry the
    // child's answers, the second false. An empty input gives an empty result and no call.
    std::vector<FsEntryState> states(paths.size());
    // One awaited call on the child per path, one after the other, so the time grows with the
    // number of paths. The checks all use the snapshot of the context, as the caller supplies
    // none.
    for (std::size_t index = 0; index < paths.size(); ++index)
    {
        // A path that cannot be checked is shown as a plain entry: one failure must not cost
        // the caller the states of the other paths.
        states[index].isExternal =
            ExecuteSafe([&] { return IsExternalFile(paths[index], context.snapshotId); });
    }
    return states;
}

std::vector<PinnedEntryInfo> SnapshotModeFileSystemActor::GetPinnedRootsInfo()
{
    REFUSE_PINNING();
}

std::vector<PreHydrationEntryInfo> SnapshotModeFileSystemActor::GetPreHydrationRoots()
{
    REFUSE_PRE_HYDRATION();
}

FsEntryState::RemoteData SnapshotModeFileSystemActor::GetRemoteUploadState(const path&)
{
    REFUSE_NOT_IMPLEMENTED();
}

std::string SnapshotModeFileSystemActor::GetDirectLink(const path&, std::int32_t)
{
    REFUSE_DIRECT_LINK();
}

bool SnapshotModeFileSystemActor::IsExternalFile(const path& filePath, std::uint32_t snapshotId)
{
    return Forward(&FileSystemExtended::IsExternalFile, filePath, snapshotId);
}

// ----- FileSystemInternal -----

FileId SnapshotModeFileSystemActor::GetEntryId(const path& entryPath, bool followLink)
{
    // Path resolution is the child's work, so in the root-only view this throws for the root as
    // well, while GetEntryType can still name the root's type.
    if (snapshotUnavailable)
    {
        INVALID_PATH();
    }
    return Forward(&FileSystemInternal::GetEntryId, entryPath, followLink);
}

FsEntry::Type SnapshotModeFileSystemActor::GetEntryType(const path& entryPath, bool followLink)
{
    if (snapshotUnavailable)
    {
        if (SnapshotModeOperationsLocal::IsRootPath(entryPath))
        {
            // The root is a directory whether links are followed or not, so followLink is not
            // consulted.
            return FsEntry::Type::Directory;
        }
        INVALID_PATH();
    }
    return Forward(&FileSystemInternal::GetEntryType, entryPath, followLink);
}

FileId SnapshotModeFileSystemActor::GetEntryParentId(const FileId& id, std::uint32_t snapshotId)
{
    // No exception for the root's id: the view knows no parent relations, so any id is reported as
    // invalid.
    if (snapshotUnavailable)
    {
        INVALID_PATH();
    }
    return Forward(&FileSystemInternal::GetEntryParentId, id, snapshotId);
}

// Only reads, so it is forwarded when the snapshot is available, although the pinning operations
// themselves are refused.
PreloadDirEntriesResult SnapshotModeFileSystemActor::ReadDirForPinning(const FileId& dirId,
                                                                       std::uint32_t snapshotId)
{
    if (snapshotUnavailable)
    {
        INVALID_PATH();
    }
    return Forward(&FileSystemInternal::ReadDirForPinning, dirId, snapshotId);
}

std::vector<FileId> SnapshotModeFileSystemActor::ReadDirForPrefetch(const FileId& dirId,
                                                                    std::uint32_t maxCount,
                                                                    std::uint32_t snapshotId)
{
    if (snapshotUnavailable)
    {
        INVALID_PATH();
    }
    return Forward(&FileSystemInternal::ReadDirForPrefetch, dirId, maxCount, snapshotId);
}

FsEntryResult SnapshotModeFileSystemActor::GetEncryptedEntry(const FileId& id,
                                                             std::uint32_t snapshotId)
{
    // Unavailability is reported by an exception here and not inside the returned result, so
    // callers have to handle both ways of failing.
    if (snapshotUnavailable)
    {
        INVALID_PATH();
    }
    return Forward(&FileSystemInternal::GetEncryptedEntry, id, snapshotId);
}

std::vector<FileId> SnapshotModeFileSystemActor::ListLockableSiblings(const FileId&)
{
    REFUSE_LOCKING();
}

// Reserving ids serves the preparation of file locks, hence the locking refusal, which comes even
// for a count of zero.
std::vector<FileId> SnapshotModeFileSystemActor::GenerateFutureFileIds(std::uint64_t)
{
    REFUSE_LOCKING();
}

void SnapshotModeFileSystemActor::ImposePullDataBarrier(const std::vector<FileId>& ids)
{
    Forward(&FileSystemInternal::ImposePullDataBarrier, ids);
}

// A false comes only from the child. While the snapshot is unavailable the call throws, and the
// record behind the pointer is left unchanged.
bool SnapshotModeFileSystemActor::GetFileMetadata(const FileId& id, FileMetadata* out) const
{
    if (snapshotUnavailable)
    {
        INVALID_PATH();
    }
    return Forward(&FileSystemInternal::GetFileMetadata, id, out);
}

// The child completes the caller's entry in place, so the entry has to outlive the awaited call.
// On the exception for an unavailable snapshot it remains as the caller passed it.
void SnapshotModeFileSystemActor::FillOsAttributes(FsEntry* entry) const
{
    if (snapshotUnavailable)
    {
        INVALID_PATH();
    }
    Forward(&FileSystemInternal::FillOsAttributes, entry);
}

bool SnapshotModeFileSystemActor::FillMetadata(FsEntry* entry) const
{
    if (snapshotUnavailable)
    {
        INVALID_PATH();
    }
    return Forward(&FileSystemInternal::FillMetadata, entry);
}

// ----- Config::Configurable -----

void SnapshotModeFileSystemActor::Reconfigure(const Config::SettingList& settings)
{
    // This actor keeps no copy of the settings. Those obtained in OnStart went to the child when
    // it was created, and later changes reach it through this call, also during the root-only
    // view.
    Forward(&Config::Configurable::Reconfigure, settings);
}

Config::EffectiveConfigMap SnapshotModeFileSystemActor::GetEffectiveConfig() const
{
    return Forward(&Config::Configurable::GetEffectiveConfig);
}

Config::ConfigApplyStatusList SnapshotModeFileSystemActor::GetConfigStatus() const
{
    return Forward(&Config::Configurable::GetConfigStatus);
}

// ----- SnapshotActorProvider -----

ActorRef SnapshotModeFileSystemActor::GetFSActor(std::uint32_t snapshotId)
{
    // The id is passed on as it is, without comparing it with the served snapshot and without
    // regard to the root-only view; which actor belongs to it is the child's decision.
    return Forward(&SnapshotActorProvider::GetFSActor, snapshotId);
}

#undef REFUSE_CREATE
#undef REFUSE_WRITE
#undef REFUSE_PINNING
#undef REFUSE_PRE_HYDRATION
#undef REFUSE_LOCKING
#undef REFUSE_DIRECT_LINK
#undef REFUSE_NOT_IMPLEMENTED
#undef INVALID_PATH
