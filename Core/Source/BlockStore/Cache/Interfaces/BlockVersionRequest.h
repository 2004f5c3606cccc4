#pragma once

#include "BlockStore/Cache/Interfaces/BlockVersion.h"
#include "Common/FileId/FileId.h"

namespace BlockStore {

// A query of the current versions of some blocks of a file: the caller fills in the block indexes
// (and the versions it holds); the log store replaces each version with the one its layout holds
// for that block (nil for a block without one).
struct BlockVersionRequest
{
    FileId fileId;
    BlockVersions versions;
};

} // namespace BlockStore
