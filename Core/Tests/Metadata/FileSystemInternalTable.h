#pragma once

// The file-system actor's view of its files as the managers' tests give it: answers from a table
// that the test fills, and counts the questions.

#include "FileSystem/Client/FileSystemInternal.h"

#include <cstdint>
#include <map>

namespace MetadataTest {

class FileSystemInternalTable : public FileSystemInternal
{
public:
    bool GetFileMetadata(const FileId& id, FileMetadata* out) override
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
    std::uint64_t questions = 0;
};

} // namespace MetadataTest
