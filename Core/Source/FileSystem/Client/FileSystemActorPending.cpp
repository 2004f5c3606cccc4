#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Locking/FileLockingRecords.h"

// The file-system operations that the actor does not serve yet: each answers
// NotImplementedException "This operation is not implemented.", as an interface the actor does
// not serve would.

FsEntry FileSystemActor::GetEntry(const path&, GetFlags::Type)
{
    THROW_EXCEPTION(NotImplementedException());
}

FsEntry FileSystemActor::GetEntryById(const FileContext&)
{
    THROW_EXCEPTION(NotImplementedException());
}

FileHandle FileSystemActor::Create(const path&, const LockingOptions&)
{
    THROW_EXCEPTION(NotImplementedException());
}

FileHandle FileSystemActor::Open(const path&, DesiredAccess::Type, const LockingOptions&, bool)
{
    THROW_EXCEPTION(NotImplementedException());
}

std::size_t FileSystemActor::Read(const FileContext&, BasicMutableBuffer*, std::uint64_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::Write(const FileContext&, MemRange, std::uint64_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::Close(const FileHandle&)
{
    THROW_EXCEPTION(NotImplementedException());
}

FileHandle FileSystemActor::CreateLink(const path&, const path&)
{
    THROW_EXCEPTION(NotImplementedException());
}

FileSystemActor::path FileSystemActor::ReadLink(const path&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::SetEndOfFile(const path&, std::uint64_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::SetEndOfFileById(const FileContext&, std::uint64_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

DeleteOutcome FileSystemActor::Delete(const path&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::ValidateDelete(const path&, const FileId&)
{
    THROW_EXCEPTION(NotImplementedException());
}

MoveOutcome FileSystemActor::Move(const path&, const path&, bool)
{
    THROW_EXCEPTION(NotImplementedException());
}

FileHandle FileSystemActor::CreateDir(const path&)
{
    THROW_EXCEPTION(NotImplementedException());
}

DeleteOutcome FileSystemActor::DeleteDir(const path&)
{
    THROW_EXCEPTION(NotImplementedException());
}

std::vector<FsEntry> FileSystemActor::ReadDir(const path&)
{
    THROW_EXCEPTION(NotImplementedException());
}

ReadDirResult FileSystemActor::ReadDirPartial(const path&, Tuple, std::uint64_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

bool FileSystemActor::IsDirEmpty(const path&)
{
    THROW_EXCEPTION(NotImplementedException());
}

bool FileSystemActor::FileExists(const path&)
{
    THROW_EXCEPTION(NotImplementedException());
}

bool FileSystemActor::DirExists(const path&)
{
    THROW_EXCEPTION(NotImplementedException());
}

ListAttrResult FileSystemActor::ListAttributes(const path&)
{
    THROW_EXCEPTION(NotImplementedException());
}

ListAttrResult FileSystemActor::ListAttributesById(const FileContext&)
{
    THROW_EXCEPTION(NotImplementedException());
}

GetAttrOutcome FileSystemActor::GetAttribute(const path&, const GetAttrParams&, MutableBuffer*)
{
    THROW_EXCEPTION(NotImplementedException());
}

SetAttrResult FileSystemActor::SetAttribute(const path&, const SetAttrParams&, MemRange)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::ValidateRemoveAttribute(const path&)
{
    THROW_EXCEPTION(NotImplementedException());
}

RemoveAttrOutcome FileSystemActor::RemoveAttribute(const path&, const std::string&)
{
    THROW_EXCEPTION(NotImplementedException());
}

FsStats FileSystemActor::GetStatistics()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::FlushAll()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::Flush(const FileHandle&)
{
    THROW_EXCEPTION(NotImplementedException());
}

PinningOutcome FileSystemActor::Pin(const path&)
{
    THROW_EXCEPTION(NotImplementedException());
}

PinningOutcome FileSystemActor::Unpin(const path&)
{
    THROW_EXCEPTION(NotImplementedException());
}

bool FileSystemActor::IsPinned(const path&)
{
    THROW_EXCEPTION(NotImplementedException());
}

std::vector<FileId> FileSystemActor::GetPinnedRootIds()
{
    THROW_EXCEPTION(NotImplementedException());
}

PreHydrationOutcome FileSystemActor::PreHydrate(const path&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::SyncAll()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::Sync(const std::vector<FileId>&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::SyncFolder(const FileId&, SyncDirection)
{
    THROW_EXCEPTION(NotImplementedException());
}

bool FileSystemActor::LockByteRange(const LockFileParams&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::UnlockByteRange(const UnlockFileParams&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::SetUpdateTime(const path&, std::uint64_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::SetUpdateTimeById(const FileContext&, std::uint64_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::SetUnixOwner(const path&, const UnixPermissions::Owner&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::SetUnixMode(const path&, std::uint32_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::SetUnixModeById(const FileId&, std::uint32_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::SuspendSync()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::ResumeSync()
{
    THROW_EXCEPTION(NotImplementedException());
}

FileSystemPerformance FileSystemActor::GetPerformance()
{
    THROW_EXCEPTION(NotImplementedException());
}

ShareAccess::Access FileSystemActor::GetAccessData(const FileId&) const
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::ShareGranted(const FileId&, const boost::uuids::uuid&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::ShareRevoked(const FileId&, const boost::uuids::uuid&, bool)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::SetCacheRunning(bool)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::OnRootPointSet(const std::string&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::OnMounted(const MountOptions&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::OnUnmounted(const std::optional<MountError>&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::SetObjectStoreConnected(bool)
{
    THROW_EXCEPTION(NotImplementedException());
}

bool FileSystemActor::IsVirtualRoot() const
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::PurgeSubtree(const path&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::PurgeSubtreeById(const FileId&, const FileId&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::RegisterRootPointObserver(const RootPointChangedEvent::Handler&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::DeregisterRootPointObserver(const RootPointChangedEvent::Handler&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::InitPinningManager(ActorRefWeak)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::InitPreHydrationManager(ActorRefWeak)
{
    THROW_EXCEPTION(NotImplementedException());
}

FileSystemActor::path FileSystemActor::GetEntryPath(const FileId&, std::uint32_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

bool FileSystemActor::IsInSubtree(const FileId&, const FileId&)
{
    THROW_EXCEPTION(NotImplementedException());
}

FsEntry FileSystemActor::GetEntryByIdOptionallyDecrypted(const FileContext&)
{
    THROW_EXCEPTION(NotImplementedException());
}

FsEntry FileSystemActor::GetEntryWithParentIdHint(const GetEntryHintParams&)
{
    THROW_EXCEPTION(NotImplementedException());
}

std::vector<FsEntryState> FileSystemActor::GetEntriesState(const std::vector<path>&)
{
    THROW_EXCEPTION(NotImplementedException());
}

std::vector<PinnedEntryInfo> FileSystemActor::GetPinnedRootsInfo()
{
    THROW_EXCEPTION(NotImplementedException());
}

std::vector<PreHydrationEntryInfo> FileSystemActor::GetPreHydrationRoots()
{
    THROW_EXCEPTION(NotImplementedException());
}

FsEntryState::RemoteData FileSystemActor::GetRemoteUploadState(const path&)
{
    THROW_EXCEPTION(NotImplementedException());
}

std::string FileSystemActor::GetDirectLink(const path&, std::int32_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

bool FileSystemActor::IsExternalFile(const path&, std::uint32_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

FileId FileSystemActor::GetEntryId(const path&, bool)
{
    THROW_EXCEPTION(NotImplementedException());
}

FsEntry::Type FileSystemActor::GetEntryType(const path&, bool)
{
    THROW_EXCEPTION(NotImplementedException());
}

FileId FileSystemActor::GetEntryParentId(const FileId&, std::uint32_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

PreloadDirEntriesResult FileSystemActor::ReadDirForPinning(const FileId&, std::uint32_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

std::vector<FileId> FileSystemActor::ReadDirForPrefetch(const FileId&, std::uint32_t, std::uint32_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

FsEntryResult FileSystemActor::GetEncryptedEntry(const FileId&, std::uint32_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

std::vector<FileId> FileSystemActor::ListLockableSiblings(const FileId&)
{
    THROW_EXCEPTION(NotImplementedException());
}

std::vector<FileId> FileSystemActor::GenerateFutureFileIds(std::uint64_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::ImposePullDataBarrier(const std::vector<FileId>&)
{
    THROW_EXCEPTION(NotImplementedException());
}

bool FileSystemActor::GetFileMetadata(const FileId&, FileMetadata*) const
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::FillOsAttributes(FsEntry*) const
{
    THROW_EXCEPTION(NotImplementedException());
}

bool FileSystemActor::FillMetadata(FsEntry*) const
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::OnEntryMoved(const FileSystemManagerBase::MoveEntryParams&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::OnEntryDeleted(const FileId&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::OnFsNotification(const FileId&, FsNotificationType)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::OnShareMoved(const FileId&, const FileId&, const FileId&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::OnShareEntryChanged(const FileId&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::OnAccessChanged(std::vector<ShareAccess>)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::OnFileDirty(const FileId&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::OnFileClean(const FileId&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::OnFileUnpinned(const FileId&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::OnAllUnpinned()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::OnStaleMetadataDetected()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::OnStaleMetadataInvalidated()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::ProcessChanges(std::unique_ptr<MetaStoreTransaction>)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::OnRangeEvicted(TupleRange)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::OnHeartbeatChanged(bool)
{
    THROW_EXCEPTION(NotImplementedException());
}

FileLockingAuditResult FileSystemActor::AuditFileLocks(ListLocksPolicy)
{
    THROW_EXCEPTION(NotImplementedException());
}

FileHandle FileSystemActor::CreateEntryFromTemplate(const FileMetadataTemplate&)
{
    THROW_EXCEPTION(NotImplementedException());
}

FileHandle FileSystemActor::CreateSingleObjectFile(const path&, const std::string&,
                                                   const std::string&,
                                                   const std::optional<SingleObjectFileMetadata>&)
{
    THROW_EXCEPTION(NotImplementedException());
}

ExternalFileInfo FileSystemActor::GetExternalFileInfo(const path&)
{
    THROW_EXCEPTION(NotImplementedException());
}

FileHandle FileSystemActor::CreateHttpFile(const path&, const std::string&,
                                           const std::optional<std::uint64_t>&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::UpdateHttpFileUrl(const path&, const std::string&,
                                        const std::optional<std::uint64_t>&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::OnMetadataNotification(std::unique_ptr<FsNotification>)
{
    THROW_EXCEPTION(NotImplementedException());
}

std::uint64_t FileSystemActor::ReadDataStream(const FileId&, std::uint64_t, BasicMutableBuffer&)
{
    THROW_EXCEPTION(NotImplementedException());
}

std::uint64_t FileSystemActor::GetDataStreamSize(const FileId&)
{
    THROW_EXCEPTION(NotImplementedException());
}

std::string FileSystemActor::GetDataStreamPath(const FileId&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::WriteDataStream(const FileId&, const Range<char>&, std::uint64_t, bool)
{
    THROW_EXCEPTION(NotImplementedException());
}
