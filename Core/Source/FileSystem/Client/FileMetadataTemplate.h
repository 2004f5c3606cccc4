#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSystem/FsEntry.h"

#include <optional>
#include <string>

// What an entry created from a template (a copy, or an entry restored with its stored keys)
// takes over from it: its type, where it goes, its link target, its id and its keys. Filled by
// the file system before the creation; the metadata managers only read it.
struct FileMetadataTemplate
{
    FsEntry::Type type = FsEntry::Type::File;
    // The new entry's path; its last component is the new name.
    std::string path;
    // The target of a symbolic link, when the entry is one.
    std::optional<std::string> linkTarget;
    // The id the new entry gets instead of a fresh one.
    FileId fileId;
    SecureString fwdKey;
    // A directory's own backward key; absent when the template leaves it to the creation.
    std::optional<SecureString> bwdKey;
};
