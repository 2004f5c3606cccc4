#pragma once

// What the pinning manager asks of its file system's paths: full paths, parents, ancestry, the
// shared directories of the virtual tree and whether the user may read an entry. The file-system
// actor serves it over its path manager; every call runs on that actor's fiber and may suspend.

#include "Common/FileId/FileId.h"
#include "Common/FileSystem/FsEntry.h"

#include <boost/filesystem/path.hpp>

#include <vector>

class PinningPathManager
{
public:
    virtual ~PinningPathManager() = default;

    // The entry's full path inside the filespace. Throws InvalidKeyException for an unknown id,
    // CryptoException or AuthorizationException when the user cannot read the entry.
    virtual boost::filesystem::path GetEntryFullPath(const FileId& id) = 0;
    // True only when `id` lies strictly below `ancestor` (false for equal ids and for the root).
    // Walks the parents, so InvalidKeyException can escape.
    virtual bool IsInSubtree(const FileId& ancestor, const FileId& id) = 0;
    // InvalidKeyException for an unknown id.
    virtual FileId GetParentId(const FileId& id) = 0;
    // The shared directories that make up the virtual tree of shared directories.
    virtual std::vector<FileId> GetSharedDirIds() = 0;
    virtual bool IsVirtualTreeActive() = 0;
    // The entry. Throws CryptoException or AuthorizationException when the user cannot read it.
    virtual FsEntry GetEntryById(const FileId& id) = 0;
};
