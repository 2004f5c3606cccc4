#pragma once

// Answers every question of the file-system actor's internal view with NotImplementedException, so
// that a stand-in overrides only the questions its test expects and any other one fails loudly.
// Base is FileSystemInternal itself or an actor class that serves it.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/Interfaces/FileSystemInternal.h"
#include "Metadata/DirReaderBase.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <vector>

template <typename Base = FileSystemInternal>
class FileSystemInternalNotServed : public Base
{
public:
    using Base::Base;
    using path = boost::filesystem::path;

    FileId GetEntryId(const path&, bool) override { NotServed(); }
    FsEntry::Type GetEntryType(const path&, bool) override { NotServed(); }
    FileId GetEntryParentId(const FileId&, std::uint32_t) override { NotServed(); }
    PreloadDirEntriesResult ReadDirForPinning(const FileId&, std::uint32_t) override
    {
        NotServed();
    }
    std::vector<FileId> ReadDirForPrefetch(const FileId&, std::uint32_t, std::uint32_t) override
    {
        NotServed();
    }
    FsEntryResult GetEncryptedEntry(const FileId&, std::uint32_t) override { NotServed(); }
    std::vector<FileId> ListLockableSiblings(const FileId&) override { NotServed(); }
    std::vector<FileId> GenerateFutureFileIds(std::uint64_t) override { NotServed(); }
    void ImposePullDataBarrier(const std::vector<FileId>&) override { NotServed(); }
    bool GetFileMetadata(const FileId&, FileMetadata*) const override { NotServed(); }
    void FillOsAttributes(FsEntry*) const override { NotServed(); }
    bool FillMetadata(FsEntry*) const override { NotServed(); }

protected:
    [[noreturn]] static void NotServed() { THROW_EXCEPTION(NotImplementedException()); }
};
