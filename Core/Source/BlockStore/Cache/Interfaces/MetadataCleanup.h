#pragma once

#include "Common/FileId/FileId.h"

struct FileMetadataOperation;

namespace BlockStore {

// Drops the blocks of a file whose metadata is gone, after a metadata update found no file.
class MetadataCleanup
{
public:
    virtual ~MetadataCleanup() = default;

    virtual void CleanupMetadata(const FileId& id,
                                 const FileMetadataOperation& operation) const = 0;
};

} // namespace BlockStore
