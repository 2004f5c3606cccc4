#include "FileSystem/Client/ReadOnly/FileSystemReadOnlyStub.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Common/FileSystemAccessMode.h"

void FileSystemReadOnlyStub::RaiseReadOnlyError()
{
    THROW_EXCEPTION(FileReadOnlyException());
}

FileHandle FileSystemReadOnlyStub::Create(const path&, const LockingOptions&)
{
    RaiseReadOnlyError();
}

void FileSystemReadOnlyStub::Write(const FileContext&, MemRange, std::uint64_t)
{
    RaiseReadOnlyError();
}

FileHandle FileSystemReadOnlyStub::CreateLink(const path&, const path&)
{
    RaiseReadOnlyError();
}

void FileSystemReadOnlyStub::SetEndOfFile(const path&, std::uint64_t)
{
    RaiseReadOnlyError();
}

void FileSystemReadOnlyStub::SetEndOfFileById(const FileContext&, std::uint64_t)
{
    RaiseReadOnlyError();
}

DeleteOutcome FileSystemReadOnlyStub::Delete(const path&)
{
    RaiseReadOnlyError();
}

void FileSystemReadOnlyStub::ValidateDelete(const path&, const FileId&)
{
    RaiseReadOnlyError();
}

MoveOutcome FileSystemReadOnlyStub::Move(const path&, const path&, bool)
{
    RaiseReadOnlyError();
}

FileHandle FileSystemReadOnlyStub::CreateDir(const path&)
{
    RaiseReadOnlyError();
}

DeleteOutcome FileSystemReadOnlyStub::DeleteDir(const path&)
{
    RaiseReadOnlyError();
}

SetAttrResult FileSystemReadOnlyStub::SetAttribute(const path&, const SetAttrParams&, MemRange)
{
    RaiseReadOnlyError();
}

void FileSystemReadOnlyStub::ValidateRemoveAttribute(const path&)
{
    RaiseReadOnlyError();
}

RemoveAttrOutcome FileSystemReadOnlyStub::RemoveAttribute(const path&, const std::string&)
{
    RaiseReadOnlyError();
}

void FileSystemReadOnlyStub::FlushAll()
{
    RaiseReadOnlyError();
}

void FileSystemReadOnlyStub::Flush(const FileHandle&)
{
    RaiseReadOnlyError();
}

PinningOutcome FileSystemReadOnlyStub::Pin(const path&)
{
    RaiseReadOnlyError();
}

PinningOutcome FileSystemReadOnlyStub::Unpin(const path&)
{
    RaiseReadOnlyError();
}

void FileSystemReadOnlyStub::SyncAll()
{
    RaiseReadOnlyError();
}

void FileSystemReadOnlyStub::Sync(const std::vector<FileId>&)
{
    RaiseReadOnlyError();
}

FileSystemReadOnlyActor::FileSystemReadOnlyActor(const FileSystemContext& context,
                                                 const FileSystemParams& params,
                                                 const ShareAccessList& shares,
                                                 const Config::SettingList& initialSettings)
    : FileSystemReadOnlyStub(context, params, shares, initialSettings)
{
    if (GetLogger().IsEnabled(LogLevel::Info))
    {
        GetLogger().Log(LogLevel::Info, "Instantiating FileSystemReadOnlyActor");
    }
}

FileHandle FileSystemReadOnlyActor::Open(const path& filePath, DesiredAccess::Type access,
                                         const LockingOptions& locking, bool createIfMissing)
{
    if (access != DesiredAccess::Read || createIfMissing)
    {
        RaiseReadOnlyError();
    }
    return FileSystemActor::Open(filePath, DesiredAccess::Read, locking, false);
}

void FileSystemReadOnlyActor::SyncFolder(const FileId& folderId, SyncDirection direction)
{
    if (direction != SyncDirection::Pull)
    {
        RaiseReadOnlyError();
    }
    FileSystemActor::SyncFolder(folderId, SyncDirection::Pull);
}

std::unique_ptr<FileSystemActor> MakeLiveFileSystemActor(const FileSystemContext& context,
                                                         const FileSystemParams& params,
                                                         const ShareAccessList& shares,
                                                         const Config::SettingList& settings)
{
    switch (static_cast<FileSystemAccessMode>(context.accessMode))
    {
    case FileSystemAccessMode::ReadWrite:
        return std::make_unique<FileSystemActor>(context, params, shares, settings);
    case FileSystemAccessMode::ReadOnly:
    case FileSystemAccessMode::ForceReadOnly:
        return std::make_unique<FileSystemReadOnlyActor>(context, params, shares, settings);
    default:
        THROW_EXCEPTION(
            AssertionFailedException("DefaultFileSystemActorBuilder shouldn't hit this code"),
            context.accessMode);
    }
}
