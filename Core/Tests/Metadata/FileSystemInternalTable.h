#pragma once

// The file-system actor's view of its files as the managers' tests give it: answers from a table
// that the test fills, and counts the questions.

#include "Metadata/FileMetadata.h"
#include "Support/FileSystem/FileSystemInternalNotServed.h"

#include <cstdint>
#include <map>
#include <vector>

namespace MetadataTest {

// The managers under test ask only for file metadata.
class FileSystemInternalTable : public FileSystemInternalNotServed<>
{
public:
    bool GetFileMetadata(const FileId& id, FileMetadata* out) const override
    {
        ++questions;
        asked.push_back(id);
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
    // The ids asked for, in the order of the questions.
    mutable std::vector<FileId> asked;
};

} // namespace MetadataTest
