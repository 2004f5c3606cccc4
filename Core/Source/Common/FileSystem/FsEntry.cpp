#include "Common/FileSystem/FsEntry.h"

#include <algorithm>

void RemoveEntriesWithId(std::vector<FsEntry>& entries, const FileId& id)
{
    std::erase_if(entries, [&id](const FsEntry& entry) { return entry.fileId == id; });
}
