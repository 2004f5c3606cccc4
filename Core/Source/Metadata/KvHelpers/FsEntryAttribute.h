#pragma once

#include "Common/FileId/FileId.h"

#include <cstdint>
#include <string>

// Which nodes see an extended attribute: -1 every node, -2 to -5 reserved classes, any other
// value the id of the one node that sees it. The records only carry it.
using AttributeVisibility = std::int32_t;

// The key part of one extended attribute of an entry.
struct FsEntryAttribute
{
    FileId entry;
    std::string name;
    AttributeVisibility visibility = -1;

    friend bool operator==(const FsEntryAttribute&, const FsEntryAttribute&) = default;
};
