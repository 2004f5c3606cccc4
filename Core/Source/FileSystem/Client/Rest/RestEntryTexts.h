#pragma once

// The texts under which the file, entry and public REST routes report entry kinds, so that a
// tool reading several routes sees one vocabulary.

#include "Common/FileSystem/FsEntry.h"

#include <cstdint>
#include <string>

// "invalid" (0), "file" (1), "directory" (2), "link" (3), "datastream" (4); "unknown" for any
// other value.
inline std::string EntryTypeToRestText(FsEntry::Type type)
{
    switch (static_cast<std::uint8_t>(type))
    {
    case 0:
        return "invalid";
    case 1:
        return "file";
    case 2:
        return "directory";
    case 3:
        return "link";
    case 4:
        return "datastream";
    default:
        return "unknown";
    }
}
