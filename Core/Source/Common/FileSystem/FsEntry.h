#pragma once

#include "Common/FileId/FileId.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A directory entry as an entry listing returns it: the entry's own id, its name, sizes, times
// (microseconds since the Unix epoch) and attributes as name and value pairs.
struct FsEntry
{
    // The kind of an entry; one byte in every stored record, so the values never change.
    enum class Type : std::uint8_t
    {
        File = 1,
        Directory = 2,
        Link = 3,
        DataStream = 4,
    };

    FileId fileId;
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t allocationSize = 0;
    std::int64_t creationTime = 0;
    std::int64_t modificationTime = 0;
    std::int64_t accessTime = 0;
    std::vector<std::pair<std::string, std::string>> attributes;
};

// Removes every entry whose file id equals id, keeping the order of the rest.
void RemoveEntriesWithId(std::vector<FsEntry>& entries, const FileId& id);
