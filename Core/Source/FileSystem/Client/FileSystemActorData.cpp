// The file-system actor's data operations: reads, writes and end-of-file changes, handed to the
// file store at the data priority with the access key of the share the file was reached through.
// The caller's buffer is used only while the file store's answer is awaited; no message keeps it.

#include "BlockStore/Common/FileTooBigException.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/ProfileScope.h"
#include "FileSystem/Auth/Permissions.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Client/FileSystemHelper.h"
#include "Metadata/FileLayoutManagerBase.h"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

namespace FileSystemActorDataLocal {

// Data and size change only through the opening of a file that asked for writing: a directory
// has no data of its own, and a handle opened for reading must not become a way to write.
void CheckChangeableThrough(const FileContext& context)
{
    if (context.type == FsEntry::Type::Directory)
    {
        THROW_EXCEPTION(IsDirException(), context.fileId.ToString());
    }
    if ((context.access & DesiredAccess::Write) == 0)
    {
        THROW_EXCEPTION(FileReadOnlyException("The file was not opened for writing."),
                        context.fileId.ToString());
    }
}

} // namespace FileSystemActorDataLocal

std::size_t FileSystemActor::Read(const FileContext& context, BasicMutableBuffer* buffer,
                                  std::uint64_t offset)
{
    PROFILE_FUNCTION();
    NoteUserActivity();
    fileSystemHelper->CheckPermissions(context.linkId, Permissions{Permissions::Read});
    try
    {
        SecureString key = fileSystemHelper->GetAccessData(context.linkId).key;
        // The size and the data in one round trip to the file store; a file without metadata
        // reads as empty.
        std::uint64_t size = 0;
        const MemRange read =
            AwaitCall(DataPriority, fileStore, &FileStore::FileStoreBase::GetWithinSize,
                      context.fileId, buffer, offset, std::move(key), FileStore::RequestOptions(),
                      &size);
        if (size < offset)
        {
            return 0;
        }
        return static_cast<std::size_t>(std::min<std::uint64_t>(read.GetSize(), size - offset));
    }
    catch (const InvalidKeyException&)
    {
        // The file's records are gone (deleted meanwhile): nothing to read.
        return 0;
    }
}

void FileSystemActor::Write(const FileContext& context, MemRange data, std::uint64_t offset)
{
    PROFILE_FUNCTION();
    NoteUserActivity();
    FileSystemActorDataLocal::CheckChangeableThrough(context);
    CheckLocksHeld(context);
    fileSystemHelper->CheckPermissions(context.linkId, Permissions{Permissions::Write});
    VerifyExternalFileAccess(context.fileId, DesiredAccess::Write);
    fileSystemHelper->StorageAndDataLimitReachedCheck();
    CheckOffset(offset, data.GetSize());
    SecureString key = fileSystemHelper->GetAccessData(context.linkId).key;
    const bool pinned = pinningManager->IsPinned(context.fileId);
    const FileStore::FileStoreBase::PutOutcome outcome =
        PutFileData(context.fileId, data, offset, std::move(key),
                    pinned ? FileStore::RequestOptions(FileStore::RequestOption::Pin)
                           : FileStore::RequestOptions());
    // A pin or unpin while the write waited, or blocks the cache could not pin, leave the file
    // out of step with its pin state.
    if (pinningManager->IsPinned(context.fileId) != pinned ||
        outcome == FileStore::FileStoreBase::PutOutcome::PinFailed)
    {
        pinningManager->RefreshPinState(context.fileId);
    }
}

void FileSystemActor::SetEndOfFileById(const FileContext& context, std::uint64_t size)
{
    PROFILE_FUNCTION();
    NoteUserActivity();
    FileSystemActorDataLocal::CheckChangeableThrough(context);
    CheckLocksHeld(context);
    fileSystemHelper->CheckPermissions(context.linkId, Permissions{Permissions::Write});
    VerifyExternalFileAccess(context.fileId, DesiredAccess::Write);
    fileSystemHelper->StorageAndDataLimitReachedCheck();
    CheckOffset(0, size);
    const SecureString key = fileSystemHelper->GetAccessData(context.linkId).key;
    SetFileDataSize(context.fileId, size, key);
}

void FileSystemActor::SetEndOfFile(const path& filePath, std::uint64_t size)
{
    PROFILE_FUNCTION();
    NoteUserActivity();
    // A full open: write permission, the external-file refusal and a handle number; no lock is
    // asked and a missing file is not created.
    const FileHandle handle =
        OpenInternal(filePath, DesiredAccess::Write, 0, FileSystem::LockingOptions());
    ExecuteWithGiveBack(
        "SetEndOfFile", [&] { SetEndOfFileById(FileContext(handle), size); },
        [&] { Close(handle); });
}

void FileSystemActor::CheckOffset(std::uint64_t offset, std::uint64_t size) const
{
    // Compared without adding, so that a huge offset or size cannot wrap round to a small end.
    const std::uint64_t limit = params.fileSizeLimit;
    if (offset >= limit || size >= limit - offset)
    {
        THROW_EXCEPTION(FileTooBigException("File size limit exceeded."), offset, size);
    }
}

void FileSystemActor::VerifyExternalFileAccess(const FileId& id, DesiredAccess::Type access)
{
    PROFILE_FUNCTION();
    // Files linked while the feature was on stay external after it is switched off (False), so
    // their writes stay refused then as well.
    if ((access != DesiredAccess::Write &&
         access != (DesiredAccess::Read | DesiredAccess::Write)) ||
        externalFilesEnabled == Config::OptionalBoolean::Unset)
    {
        return;
    }
    bool writable = true;
    if (auto* known = externalFileStatusCache.Find(id))
    {
        externalFileStatusCache.Touch(*known);
        writable = known->second;
    }
    else
    {
        static const std::string lookUpName = std::string(__PRETTY_FUNCTION__) + "::LookUp";
        static ProfileSite lookUpSite(lookUpName.c_str());
        const ProfileScope lookUp(lookUpSite);
        const ObjectLayout::BasePointer base =
            fileLayoutManager->GetLayoutInfo(id, static_cast<std::int32_t>(snapshotId)).basePointer;
        writable = std::holds_alternative<ObjectLayout::NoBasePointer>(base);
        externalFileStatusCache.Put(id, writable);
    }
    if (!writable)
    {
        THROW_EXCEPTION(FileReadOnlyException(), id);
    }
}
