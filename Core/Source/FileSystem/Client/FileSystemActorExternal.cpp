// External files: entries whose data is one object of a data store or the content behind a URL,
// and the queries of where an entry's data lies (remote upload state, direct link, external or
// not, the combined entry states).

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Profile/ProfileScope.h"
#include "Crypto/AESCryptoBase.h"
#include "Crypto/EncryptedData.h"
#include "DevSupport/DebugPointManager.h"
#include "FileStore/FileStore/FileNodeManagerInternal.h"
#include "FileStore/FileStore/FileStoreBase.h"
#include "FileSystem/Client/DirtyPathsCache.h"
#include "FileSystem/Client/ExternalFiles/ExternalFileSystemHelper.h"
#include "FileSystem/Client/ExternalFiles/ExternalFilesCreator.h"
#include "FileSystem/Client/FileHandleNumbers.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Client/FileSystemHelper.h"
#include "FileSystem/Client/Helpers/DirectLinkGenerator.h"
#include "FileSystem/Client/OsNotifier.h"
#include "FileSystem/Client/PathManager.h"
#include "Metadata/ExternalFiles/ExternalFilesUtils.h"
#include "Metadata/FileLayoutManagerBase.h"
#include "Metadata/FileNodeManagerBase.h"
#include "Metadata/FileSystemManagerBase.h"
#include "Metadata/FsCryptoContext.h"
#include "Metadata/FsNotification.h"

#include <exception>
#include <utility>

namespace FileSystemActorExternalLocal {

void RequireHttpUrl(const std::string& url)
{
    if (!IsHttpUrl(url))
    {
        THROW_EXCEPTION(HttpLinkFileException("The URL must use the http:// or https:// scheme"));
    }
}

} // namespace FileSystemActorExternalLocal

FileHandle
FileSystemActor::CreateSingleObjectFile(const path& filePath, const std::string& dataStoreName,
                                        const std::string& objectId,
                                        const std::optional<SingleObjectFileMetadata>& metadata)
{
    PROFILE_FUNCTION();
    NoteUserActivity();
    externalFileSystemHelper->ValidateCreation(externalFilesEnabled, filePath);
    std::optional<SingleObjectFileLayout> layout =
        externalFilesCreator->PrepareSingleObjectFile(objectId, dataStoreName, metadata);
    if (!layout)
    {
        THROW_EXCEPTION(FileSystemException(
            "Failed to generate presigned URL for: " + dataStoreName + "/" + objectId));
    }
    return CreateExternalFile(
        filePath, MakeExternalFileMetadata(layout->size),
        [&](const FsManager::EntryKey&) { return ObjectLayout::BasePointer(layout->pointer); },
        true);
}

ExternalFileInfo FileSystemActor::GetExternalFileInfo(const path& filePath)
{
    PROFILE_FUNCTION();
    const FileId id = GetEntryId(filePath, true);
    return externalFilesCreator->GetExternalFileInfo(
        externalFileSystemHelper->GetSingleObjectPointer(id));
}

FileHandle FileSystemActor::CreateHttpFile(const path& filePath, const std::string& url,
                                           const std::optional<std::uint64_t>& size)
{
    PROFILE_FUNCTION();
    NoteUserActivity();
    externalFileSystemHelper->ValidateCreation(externalFilesEnabled, filePath);
    FileSystemActorExternalLocal::RequireHttpUrl(url);
    const std::uint64_t fileSize = ResolveHttpFileSize(url, size);
    // The pointer holds the URL only encrypted under the new entry's key, which exists once the
    // entry does.
    return CreateExternalFile(
        filePath, MakeExternalFileMetadata(fileSize),
        [&](const FsManager::EntryKey& created) {
            return ObjectLayout::BasePointer(
                ObjectLayout::HttpPointer{EncryptHttpUrl(url, created.fwdKey)});
        },
        false);
}

void FileSystemActor::UpdateHttpFileUrl(const path& filePath, const std::string& url,
                                        const std::optional<std::uint64_t>& size)
{
    PROFILE_FUNCTION();
    NoteUserActivity();
    const FsEntry entry = pathManager->GetEntry(filePath, QueryPathFlags::FollowLink);
    externalFileSystemHelper->ValidateHttpFile(entry.fileId);
    FileSystemActorExternalLocal::RequireHttpUrl(url);
    const std::uint64_t fileSize = ResolveHttpFileSize(url, size);
    const std::string encrypted =
        EncryptHttpUrl(url, fileSystemHelper->GetAccessData(entry.linkId).key);
    externalFileSystemHelper->UpdateHttpFileLayout(entry.fileId, encrypted, fileSize);
}

std::uint64_t FileSystemActor::ResolveHttpFileSize(const std::string& url,
                                                   const std::optional<std::uint64_t>& size) const
{
    if (!size)
    {
        return externalFilesCreator->FetchHttpFileSize(url);
    }
    // A given size spares the request to the URL, not the admin check: without it any member
    // could link URLs, or repoint a link file at other content of the same length.
    externalFilesCreator->ValidateAdminAccess();
    return *size;
}

FileHandle FileSystemActor::CreateExternalFile(const path& filePath, const FileMetadata& metadata,
                                               const ExternalPointerMaker& pointerFor, bool indexed)
{
    const FsManager::EntryKey created =
        CreateEntryRecord(FsEntry::Type::File, filePath, std::string());
    std::optional<ObjectLayout::BasePointer> basePointer;
    UndoExternalEntryOnFailure(created, filePath, indexed, [&] {
        basePointer = pointerFor(created);
        if (indexed)
        {
            externalFileSystemHelper->RegisterExternalFile(created.fileId);
        }
    });
    return FinalizeExternalFileCreation(created, filePath, metadata, *basePointer, indexed);
}

FileHandle FileSystemActor::FinalizeExternalFileCreation(
    const FsManager::EntryKey& created, const path& filePath, const FileMetadata& metadata,
    const ObjectLayout::BasePointer& basePointer, bool indexed)
{
    UndoExternalEntryOnFailure(created, filePath, indexed, [&] {
        DEBUG_POINT("ExternalFiles.BeforeMetadata");
        AwaitCall(GetCurrentPriority(), fileStore,
                  &FileStore::FileNodeManagerBase::CreateFromMetadata, created.fileId, metadata,
                  basePointer);
    });
    notifications->Notify(std::make_unique<PathChangedNotification>(created.fileId, 1));
    pinningManager->OnFsEntryCreated(created.fileId, created.type);
    FileHandle handle;
    handle.linkId = created.linkId;
    handle.fileId = created.fileId;
    handle.type = created.type;
    handle.handleNumber = NextFileHandleNumber();
    handle.snapshotId = -1;
    return handle;
}

void FileSystemActor::UndoExternalEntryOnFailure(const FsManager::EntryKey& created,
                                                 const path& filePath, bool indexed,
                                                 const std::function<void()>& step)
{
    std::exception_ptr failure;
    try
    {
        step();
        return;
    }
    catch (...)
    {
        failure = std::current_exception();
    }
    // An entry without file metadata can be neither read nor linked again under its name: it
    // goes, with its index record, before the error is passed on.
    GiveBack("CreateExternalFile", [&] {
        if (indexed)
        {
            externalFileSystemHelper->UnregisterExternalFile(created.fileId);
        }
        FsEntry entry;
        entry.linkId = created.linkId;
        entry.fileId = created.fileId;
        entry.type = created.type;
        entry.name = filePath.filename().string();
        pathManager->DeleteEntry(entry, filePath);
        fileSystemManager->DeleteEntry(created.linkId, created.type);
    });
    std::rethrow_exception(failure);
}

std::string FileSystemActor::EncryptHttpUrl(const std::string& url, const SecureString& key)
{
    return cryptoContext->EncryptString(url, AESCryptoKey{key, std::string()}).ToString();
}

FsEntryState::RemoteData FileSystemActor::GetRemoteUploadState(const path& filePath)
{
    PROFILE_FUNCTION();
    FileId id;
    try
    {
        id = pathManager->GetEntry(filePath, QueryPathFlags::FollowLink).fileId;
    }
    catch (const InvalidPathException&)
    {
        return FsEntryState::RemoteData::No;
    }
    return AwaitCall(GetCurrentPriority(), fileStore,
                     &FileStore::FileNodeManagerInternal::GetRemoteUploadState, id);
}

std::string FileSystemActor::GetDirectLink(const path& entryPath, std::int32_t linkVersion)
{
    PROFILE_FUNCTION();
    return directLinkGenerator->Create(DirectLinkBase, entryPath, linkVersion);
}

bool FileSystemActor::IsExternalFile(const path& filePath, std::uint32_t)
{
    PROFILE_FUNCTION();
    const FileId id = GetEntryId(filePath, true);
    return ExternalFilesUtils::IsExternalFile(*fileLayoutManager, id, snapshotId);
}

std::vector<FsEntryState> FileSystemActor::GetEntriesState(const std::vector<path>& paths)
{
    PROFILE_FUNCTION();
    // The dirty state of an entry comes from the dirty-paths cache; a file system without that
    // cache reports no states at all rather than made-up ones.
    if (!dirtyPaths)
    {
        return {};
    }
    std::vector<FsEntryState> states(paths.size());
    const std::vector<EntryPinState> pinStates = pinningManager->GetPinnedState(paths);
    for (std::size_t index = 0; index < paths.size(); ++index)
    {
        const path& entryPath = paths[index];
        FsEntryState& state = states[index];
        state.isDirty = dirtyPaths->HasDirtyPathsUnder(entryPath);
        state.remoteData = GetRemoteUploadState(entryPath);
        if (index < pinStates.size())
        {
            state.pinState = pinStates[index];
        }
        try
        {
            state.isRestrictedView = pathManager->IsVirtualDir(GetEntryId(entryPath, false));
        }
        catch (const std::exception&)
        {
            state.isRestrictedView = false;
        }
        state.isExternal = ExecuteSafe([&] { return IsExternalFile(entryPath, snapshotId); });
    }
    return states;
}
