#pragma once

#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "Metadata/FileMetadataTemplate.h"

// Creates an entry again from a file metadata template (a copy, or an entry restored with its
// stored keys). Served by the file system through method calls.
class EntryCreatorFromMetaTemplate
{
public:
    virtual ~EntryCreatorFromMetaTemplate() = default;

    // The handle of the new entry, at the template's path. Throws the file system's errors (an
    // existing entry, a missing parent, refused access); nothing is created then.
    virtual FileHandle CreateEntryFromTemplate(const FileMetadataTemplate& entryTemplate) = 0;
};
