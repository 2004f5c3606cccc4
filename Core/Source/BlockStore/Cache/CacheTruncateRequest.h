#pragma once

#include "BlockStore/Cache/CacheBase.h"
#include "BlockStore/Common/Block.h"
#include "Common/FileId/FileId.h"

#include <cstdint>

namespace BlockStore {

// A file truncation through the cache: drops the cached pages past the new end, writes the new
// last block (or, without data, a metadata-only block with the truncation's metadata change)
// into the cache, then truncates the store below and waits for it. Runs on the cache actor's
// fiber.
class CacheTruncateRequest
{
public:
    // Takes the new last block over.
    CacheTruncateRequest(CacheBase* cache, const FileId& objectId, Block lastBlock);

    // Throws InvalidArgumentException "Truncated block has no meta update", before anything
    // changed, when the last block carries no "metadata" entry; what the block write throws (the
    // store below is not told then); and what the store below throws, after the cache was cut.
    void AwaitExecute();
    // Writes the metadata-only block of the last block's "metadata" entry into the cache.
    void WriteMetadataOperation();

    std::uint32_t GetTruncationPoint() const { return truncationPoint; }

private:
    void AwaitWriteBlock(Block* block);
    void AwaitTruncateBelow();

    CacheBase* cache;
    FileId objectId;
    Block lastBlock;
    bool hasData;
    std::uint32_t truncationPoint;
};

} // namespace BlockStore
