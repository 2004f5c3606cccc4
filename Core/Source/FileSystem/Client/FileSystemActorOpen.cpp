// The file-system actor's opens, creations and closes. A handle is a value the caller keeps: the
// actor holds no state per handle, only the locks the locking actor keeps for it until Close.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/FileSystem/FileNameRules.h"
#include "Common/Profile/ProfileScope.h"
#include "FileSystem/Auth/Permissions.h"
#include "FileSystem/Client/FileHandleNumbers.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Client/FileSystemHelper.h"
#include "FileSystem/Client/PathManager.h"
#include "FileSystem/Locking/FileLockingAdapter.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "Metadata/FileNodeManagerBase.h"
#include "Metadata/FileSystemManagerBase.h"

#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace FileSystemActorOpenLocal {

// The permissions that the read and write bits of an access ask for on the entry itself.
Permissions EntryPermissions(DesiredAccess::Type access)
{
    std::vector<std::uint8_t> flags;
    if ((access & DesiredAccess::Read) != 0)
    {
        flags.push_back(Permissions::Read);
    }
    if ((access & DesiredAccess::Write) != 0)
    {
        flags.push_back(Permissions::Write);
    }
    return Permissions(flags);
}

// The id that keys a handle's entry records, which its parent is found by: from filespace version
// 11 on its link id, not its file id.
LinkId RecordsOf(const FileHandle& handle)
{
    return handle.linkId.IsNil() ? LinkId(handle.fileId) : handle.linkId;
}

} // namespace FileSystemActorOpenLocal

FileHandle FileSystemActor::Open(const path& filePath, DesiredAccess::Type access,
                                 const LockingOptions& locking, bool createIfMissing)
{
    PROFILE_FUNCTION();
    OpenEntryFlags::Type flags = createIfMissing ? OpenEntryFlags::CreateIfMissing : 0;
    if (validateExtendedAttributes && attributeSizeLimited)
    {
        flags |= OpenEntryFlags::WithAttributes;
    }
    return OpenInternal(filePath, access, flags, locking);
}

FileHandle FileSystemActor::Create(const path& filePath, const LockingOptions& locking)
{
    PROFILE_FUNCTION();
    NoteUserActivity();
    return CreateFileInternal(filePath, locking);
}

void FileSystemActor::Close(const FileHandle& handle)
{
    PROFILE_FUNCTION();
    if (handle.type == FsEntry::Type::Directory)
    {
        return;
    }
    fileLocking->ClearLocks(handle, LockingParentOf(handle, true));
}

FileHandle FileSystemActor::OpenInternal(const path& filePath, DesiredAccess::Type access,
                                         OpenEntryFlags::Type flags, const LockingOptions& locking)
{
    const QueryPathFlags::Type lookup =
        (flags & OpenEntryFlags::WithAttributes) != 0 ? QueryPathFlags::WithAttributes : 0;
    const auto attemptOn = [&](const FsEntry& entry) {
        ValidateExtendedAttributes(entry.attributes);
        // As a POSIX open for writing: a directory's data cannot be written.
        if (entry.type == FsEntry::Type::Directory && (access & DesiredAccess::Write) != 0)
        {
            THROW_EXCEPTION(IsDirException(), filePath.string());
        }
        const Permissions required = FileSystemActorOpenLocal::EntryPermissions(access);
        if (!required.IsEmpty())
        {
            fileSystemHelper->CheckPermissions(entry.linkId, required);
        }
        if ((access & DesiredAccess::ParentWrite) != 0)
        {
            if (entry.isRoot)
            {
                THROW_EXCEPTION(AuthorizationException(), filePath.string());
            }
            fileSystemHelper->CheckPermissions(pathManager->GetParentId(LinkOf(entry)),
                                               Permissions{Permissions::Write});
        }
        VerifyExternalFileAccess(entry.fileId, access);

        FileHandle handle;
        handle.linkId = entry.linkId;
        handle.fileId = entry.fileId;
        handle.handleNumber = NextFileHandleNumber();
        handle.snapshotId = static_cast<std::int32_t>(snapshotId);
        handle.type = entry.type;
        handle.access = access & (DesiredAccess::Read | DesiredAccess::Write);
        GiveLockStamp(handle);
        // Directories, links and data streams are never locked on open.
        if (entry.type == FsEntry::Type::File && LocksOnOpen(filePath, locking) &&
            !LockFileOnOpen(filePath, handle, locking, PrelockListGen::LockableSiblings))
        {
            THROW_EXCEPTION(LockingException(), filePath.string());
        }
        return handle;
    };
    const auto attempt = [&] { return attemptOn(pathManager->GetEntry(filePath, lookup)); };

    if ((flags & OpenEntryFlags::CreateIfMissing) == 0)
    {
        return attempt();
    }
    try
    {
        // A missing file is the usual case here, the create that opens for writing: told
        // without the exception that GetEntry would throw for it.
        if (const std::optional<FsEntry> entry = pathManager->FindEntry(filePath, lookup))
        {
            return attemptOn(*entry);
        }
    }
    catch (const InvalidPathException&)
    {
        // As missing: any later step of the attempt that finds the path gone.
    }
    // Missing: created below, outside the handler, since the creation awaits other actors.
    try
    {
        return CreateFileInternal(filePath, locking);
    }
    catch (const FileExistsException&)
    {
        // Another caller made the file between the lookup and the creation: open theirs.
    }
    return attempt();
}

FileHandle FileSystemActor::CreateFileInternal(const path& filePath, const LockingOptions& locking)
{
    fileSystemHelper->CheckCompatibleFilename(filePath);
    const FsEntry holder =
        fileSystemHelper->CheckPermissionsByPath(filePath, Permissions{Permissions::Write});
    // Without locks the holder just checked is the one the file goes into: reading it again was
    // a store round trip of every create. Under the parent's lock it is read again, after the
    // lock is held.
    const FileHandle handle = LocksOnOpen(filePath, locking)
                                  ? CreateFileStrongConsistency(filePath, locking)
                                  : CreateFileSyncingAhead(filePath, &holder);
    // Its first write then needs no metadata query.
    externalFileStatusCache.Put(handle.fileId, true);
    return handle;
}

FileHandle FileSystemActor::CreateItem(FsEntry::Type type, const path& entryPath,
                                       const std::string& linkTarget, const FsEntry* holder)
{
    PROFILE_FUNCTION();
    const FsManager::EntryKey created = DoCreateItem(type, entryPath, linkTarget, holder);
    pinningManager->OnFsEntryCreated(created.fileId, created.type);
    FileHandle handle;
    handle.linkId = created.linkId;
    handle.fileId = created.fileId;
    handle.handleNumber = NextFileHandleNumber();
    handle.snapshotId = -1;
    handle.type = created.type;
    handle.access = DesiredAccess::Read | DesiredAccess::Write;
    GiveLockStamp(handle);
    return handle;
}

FsManager::EntryKey FileSystemActor::DoCreateItem(FsEntry::Type type, const path& entryPath,
                                                  const path& linkTarget, const FsEntry* holder)
{
    // The data record rides in the entry's commit: one store write where two were, and no entry
    // left without its data record by a stop between them.
    std::optional<FileId> inEntryBatch;
    const auto addDataRecord = [&](const std::shared_ptr<TupleWriteBatch>& batch,
                                   const FsManager::EntryKey& made) {
        AwaitCall(GetCurrentPriority(), fileStore, &FileStore::FileNodeManagerBase::AddCreation,
                  made.fileId, batch);
        inEntryBatch = made.fileId;
    };
    FsManager::EntryKey created;
    std::exception_ptr failure;
    try
    {
        created = CreateEntryRecord(type, entryPath, linkTarget.string(), holder, addDataRecord);
    }
    catch (...)
    {
        // Handled below, outside the handler: the give-back awaits another actor.
        failure = std::current_exception();
    }
    if (failure)
    {
        if (inEntryBatch)
        {
            // The commit failed after the file store took the node for made: what it keeps of
            // a node that was never stored must go.
            GiveBack("CreateItem", [&] {
                AwaitCall(GetCurrentPriority(), fileStore,
                          &FileStore::FileNodeManagerBase::InvalidateCache,
                          VecINodeIds{*inEntryBatch});
            });
        }
        std::rethrow_exception(failure);
    }
    if (inEntryBatch)
    {
        return created;
    }
    try
    {
        AwaitCall(GetCurrentPriority(), fileStore, &FileStore::FileNodeManagerBase::Create,
                  created.fileId);
    }
    catch (...)
    {
        failure = std::current_exception();
    }
    if (failure)
    {
        // An entry without a data record can be neither read nor deleted cleanly and would hold
        // the name for good, so it goes again before the error is passed on.
        GiveBack("CreateItem", [&] {
            FsEntry entry;
            entry.linkId = created.linkId;
            entry.fileId = created.fileId;
            entry.type = created.type;
            entry.name = entryPath.filename().string();
            pathManager->DeleteEntry(entry, entryPath);
            fileSystemManager->DeleteEntry(created.linkId, created.type);
        });
        std::rethrow_exception(failure);
    }
    return created;
}

FileHandle FileSystemActor::CreateFileStrongConsistency(const path& filePath,
                                                        const LockingOptions& locking)
{
    const FsEntry parent = pathManager->GetEntry(filePath.parent_path(), 0);
    const std::unique_ptr<FileLockingAdapter::FileLockGuard> parentLock =
        fileLocking->AcquireExclusive(parent.fileId);
    if (!parentLock->IsLocked())
    {
        THROW_EXCEPTION(LockingException(), filePath.parent_path().string());
    }
    return ExecuteWithGiveBack(
        "CreateFileStrongConsistency",
        [&] {
            // The name is checked again under the lock: another caller may have made it since
            // the look-up before the lock. The creation's own check of the name in the holder
            // read here is that check, made in the entry's commit where the metadata layer can;
            // it refuses a file or a link of that name as FileExistsException, a directory as
            // DirExistsException.
            const FsEntry holder =
                fileSystemHelper->CheckPermissionsByPath(filePath, Permissions{Permissions::Read});
            const FileHandle handle = CreateFileSyncingAhead(filePath, &holder);
            if (!LockFileOnOpen(filePath, handle, locking, PrelockListGen::FutureFileIds))
            {
                // The file stays, but nobody gets the handle: close it so that nothing the
                // locking actor noted for it lingers.
                GiveBack("CreateFileStrongConsistency", [&] { Close(handle); });
                THROW_EXCEPTION(LockingException(), filePath.string());
            }
            return handle;
        },
        [&] { parentLock->Unlock(); });
}

FileHandle FileSystemActor::CreateFileSyncingAhead(const path& filePath, const FsEntry* holder)
{
    syncAfterNextCommit = true;
    const ScopedAction disarm([this] { syncAfterNextCommit = false; });
    return CreateItem(FsEntry::Type::File, filePath, std::string(), holder);
}

bool FileSystemActor::LockFileOnOpen(const path& filePath, const FileHandle& handle,
                                     const LockingOptions& locking,
                                     const PrelockListGen::Func& prelock)
{
    PROFILE_FUNCTION();
    if (locking.lockType == KeyRangeLocking::LockType::Nil)
    {
        return true;
    }
    const FileId parentId = LockingParentOf(handle, false);
    if (IsInddFile(filePath.string()))
    {
        return StampingLock(handle,
                            [&] { return fileLocking->LockFileExclPerNode(handle, parentId); });
    }
    const FileLocking::Hint hint =
        lockingExtensions.IsHighContentionLockingExtension(filePath.string(), locking.programPath)
            ? FileLocking::Hint::HighContention
            : FileLocking::Hint::None;
    return StampingLock(handle, [&] {
        return fileLocking->LockFileOnOpen(handle, locking.lockType, parentId, prelock, hint);
    });
}

void FileSystemActor::GiveLockStamp(FileHandle& handle) const
{
    if (lockLosses && handle.type == FsEntry::Type::File)
    {
        handle.lockStamp = std::make_shared<HandleLockStamp>();
    }
}

bool FileSystemActor::StampingLock(const FileHandle& handle, const std::function<bool()>& request)
{
    if (!lockLosses || !handle.lockStamp)
    {
        return request();
    }
    const std::uint64_t lossesBefore = lockLosses->Count();
    const bool granted = request();
    if (granted)
    {
        handle.lockStamp->Granted(lossesBefore);
    }
    return granted;
}

void FileSystemActor::CheckLocksHeld(const FileContext& context) const
{
    if (lockLosses && context.lockStamp && context.lockStamp->Lost(*lockLosses))
    {
        THROW_EXCEPTION(LockingException(), context.fileId.ToString());
    }
}

FileId FileSystemActor::LockingParentOf(const FileHandle& handle, bool deletedAllowed) const
{
    // A parent read is a round trip to the metadata store on every open that locks and on every
    // close, for an id that only the oldest locking protocol uses.
    if (!fileLocking->ReadsParentIds())
    {
        return FileId();
    }
    try
    {
        return pathManager->GetParentId(FileSystemActorOpenLocal::RecordsOf(handle));
    }
    catch (const InvalidKeyException&)
    {
        if (!deletedAllowed)
        {
            throw;
        }
        // The file was deleted while open: its locks must still go, and the oldest protocol
        // clears a handle's locks without its parent as well.
        return FileId();
    }
}

bool FileSystemActor::LocksOnOpen(const path& filePath, const LockingOptions& locking) const
{
    return locking.lockOnOpen ||
           (snapshotId == LiveSnapshot &&
            lockingExtensions.IsLockingExtension(filePath.string(), locking.programPath));
}
