#pragma once

#include "BlockStore/Cache/Interfaces/BlockVersionRequest.h"

namespace BlockStore {

// What the log store serves besides the block operations: the versions its layouts hold.
class BlockStoreAux
{
public:
    virtual ~BlockStoreAux() = default;

    // Replaces the version of every entry with the one the file's live layout holds for that
    // block (nil for a block without one).
    virtual void GetBlockVersions(BlockVersionRequest* request) = 0;
};

} // namespace BlockStore
