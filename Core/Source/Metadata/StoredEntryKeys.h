#pragma once

#include "Common/Buffers/MemRange.h"
#include "Common/FileSystem/FsEntry.h"

#include <optional>
#include <string>

// The key material an entry's forward record carries, as stored and not owned: the entry's
// forward key encrypted under its parent's forward key and, for a directory, its own backward key
// encrypted under its forward key, both with the entry's 12-byte name IV.
struct StoredEntryKeys
{
    FsEntry::Type type{};
    std::string nameIv;
    MemRange encryptedFwdKey;
    std::optional<MemRange> encryptedBwdKey;
};
