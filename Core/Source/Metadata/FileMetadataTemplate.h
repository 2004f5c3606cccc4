#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSystem/FsEntry.h"
#include "Metadata/FileAttributeRecords.h"
#include "Metadata/FileMetadata.h"
#include "ObjectLayout/BasePointer.h"

#include <optional>
#include <string>
#include <vector>

// A self-contained copy of everything that describes one entry: what an entry created from it
// (a copy, or an entry restored with its stored keys) takes over. Filled by the file system's
// template provider; the metadata managers only read it
// (FileSystemManagerBase::CreateFromTemplate).
struct FileMetadataTemplate
{
    FsEntry::Type type = FsEntry::Type::File;
    // The id the new entry gets instead of a fresh one.
    FileId fileId;
    // The entry's path within the filespace; its last component is the name.
    std::string path;
    // The target of a symbolic link, when the entry is one (possibly empty); absent otherwise.
    std::optional<std::string> linkTarget;
    FileMetadata fileMetadata;
    // The base pointer of the entry's data, when it has one.
    std::optional<ObjectLayout::BasePointer> layout;
    SecureString fwdKey;
    // Every extended attribute record of the entry, with its stored visibility.
    std::vector<FsEntryAttributeData> attributes;
    // A directory's own backward key; absent when the template leaves it to the creation.
    std::optional<SecureString> bwdKey;
};
