#pragma once

// Answers every operation of the file-system interface with NotImplementedException, so that a
// stand-in overrides only the operations its test expects and any other one fails loudly. Base is
// FileSystem itself or an actor class that serves it.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "FileSystem/Locking/FileLockingRecords.h"
#include "Metadata/DirReaderBase.h"
#include "Metadata/FileAttributeRecords.h"

template <typename Base = FileSystem>
class FileSystemNotServed : public Base
{
public:
    using Base::Base;
    using path = boost::filesystem::path;
    using LockingOptions = FileSystem::LockingOptions;
    using SyncDirection = FileSystem::SyncDirection;

    FsEntry GetEntry(const path&, GetFlags::Type) override { NotServed(); }
    FsEntry GetEntryById(const FileContext&) override { NotServed(); }
    FileHandle Create(const path&, const LockingOptions&) override { NotServed(); }
    FileHandle Open(const path&, DesiredAccess::Type, const LockingOptions&, bool) override
    {
        NotServed();
    }
    std::size_t Read(const FileContext&, BasicMutableBuffer*, std::uint64_t) override
    {
        NotServed();
    }
    void Write(const FileContext&, MemRange, std::uint64_t) override { NotServed(); }
    void Close(const FileHandle&) override { NotServed(); }
    FileHandle CreateLink(const path&, const path&) override { NotServed(); }
    path ReadLink(const path&) override { NotServed(); }
    void SetEndOfFile(const path&, std::uint64_t) override { NotServed(); }
    void SetEndOfFileById(const FileContext&, std::uint64_t) override { NotServed(); }
    DeleteOutcome Delete(const path&) override { NotServed(); }
    void ValidateDelete(const path&, const FileId&) override { NotServed(); }
    MoveOutcome Move(const path&, const path&, bool) override { NotServed(); }
    FileHandle CreateDir(const path&) override { NotServed(); }
    DeleteOutcome DeleteDir(const path&) override { NotServed(); }
    std::vector<FsEntry> ReadDir(const path&) override { NotServed(); }
    ReadDirResult ReadDirPartial(const path&, Tuple, std::uint64_t) override { NotServed(); }
    bool IsDirEmpty(const path&) override { NotServed(); }
    bool FileExists(const path&) override { NotServed(); }
    bool DirExists(const path&) override { NotServed(); }
    ListAttrResult ListAttributes(const path&) override { NotServed(); }
    ListAttrResult ListAttributesById(const FileContext&) override { NotServed(); }
    GetAttrOutcome GetAttribute(const path&, const GetAttrParams&, MutableBuffer*) override
    {
        NotServed();
    }
    SetAttrResult SetAttribute(const path&, const SetAttrParams&, MemRange) override
    {
        NotServed();
    }
    void ValidateRemoveAttribute(const path&) override { NotServed(); }
    RemoveAttrOutcome RemoveAttribute(const path&, const std::string&) override { NotServed(); }
    FsSize GetSize() override { NotServed(); }
    FsLimits GetLimits() override { NotServed(); }
    FileSystemParams GetParams() override { NotServed(); }
    FsStats GetStatistics() override { NotServed(); }
    void FlushAll() override { NotServed(); }
    void Flush(const FileHandle&) override { NotServed(); }
    PinningOutcome Pin(const path&) override { NotServed(); }
    PinningOutcome Unpin(const path&) override { NotServed(); }
    bool IsPinned(const path&) override { NotServed(); }
    std::vector<FileId> GetPinnedRootIds() override { NotServed(); }
    PreHydrationOutcome PreHydrate(const path&) override { NotServed(); }
    void SyncAll() override { NotServed(); }
    void Sync(const std::vector<FileId>&) override { NotServed(); }
    void SyncFolder(const FileId&, SyncDirection) override { NotServed(); }
    bool LockByteRange(const LockFileParams&) override { NotServed(); }
    void UnlockByteRange(const UnlockFileParams&) override { NotServed(); }
    void SetUpdateTime(const path&, std::uint64_t) override { NotServed(); }
    void SetUpdateTimeById(const FileContext&, std::uint64_t) override { NotServed(); }
    void SetUnixOwner(const path&, const UnixPermissions::Owner&) override { NotServed(); }
    void SetUnixMode(const path&, std::uint32_t) override { NotServed(); }
    void SetUnixModeById(const FileId&, std::uint32_t) override { NotServed(); }
    void SuspendSync() override { NotServed(); }
    void ResumeSync() override { NotServed(); }
    FileSystemPerformance GetPerformance() override { NotServed(); }

protected:
    [[noreturn]] static void NotServed() { THROW_EXCEPTION(NotImplementedException()); }
};
