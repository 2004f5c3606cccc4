#pragma once

// The file-system actor's view of its files as the managers' tests give it: answers from a table
// that the test fills, and counts the questions.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/FileSystemInternal.h"

#include <cstdint>
#include <map>
#include <vector>

namespace MetadataTest {

class FileSystemInternalTable : public FileSystemInternal
{
public:
    bool GetFileMetadata(const FileId& id, FileMetadata* out) const override
    {
        ++questions;
        const auto found = files.find(id);
        if (found == files.end())
        {
            return false;
        }
        *out = found->second;
        return true;
    }

    std::map<FileId, FileMetadata> files;
    mutable std::uint64_t questions = 0;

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
    void FillOsAttributes(FsEntry*) const override { NotServed(); }
    bool FillMetadata(FsEntry*) const override { NotServed(); }

private:
    // The managers under test ask only for file metadata.
    [[noreturn]] static void NotServed() { THROW_EXCEPTION(NotImplementedException()); }
};

} // namespace MetadataTest
