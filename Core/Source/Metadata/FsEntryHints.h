#pragma once

#include "Common/FileId/FileId.h"

#include <optional>

// Hints that help a key chain find an entry's backward key: an entry whose keys may already be
// cached. Empty hints set nothing.
struct FsEntryHints
{
    std::optional<FileId> hintId;
};
