#pragma once

// What the file-system actor offers the metadata managers that it owns. Header only: the
// managers live below the file system and call it back through this interface; the actor
// implements it.

#include "Common/FileId/FileId.h"
#include "Metadata/FileMetadata.h"

class FileSystemInternal
{
public:
    virtual ~FileSystemInternal() = default;

    // The file's current size and times as the file-system actor sees them (its open handles
    // included, which the stored records may lag behind). Returns false and leaves `out`
    // untouched when the actor knows nothing of the file. REQUIRES: out is not null. Called on
    // the actor's fiber.
    virtual bool GetFileMetadata(const FileId& id, FileMetadata* out) = 0;
};
