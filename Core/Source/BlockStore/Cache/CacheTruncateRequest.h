#pragma once

#include "BlockStore/Cache/CacheBase.h"
#include "BlockStore/Common/Block.h"
#include "Common/FileId/FileId.h"

#include <cstdint>

namespace BlockStore {

// A file truncation through the cache: truncates the store below and waits for it, then drops the
// cached pages past the new end and writes the new last block (or, without data, a metadata-only
// block with the truncation's metadata change) into the cache. The layout of the file's uploaded
// pages parked below (CacheUpdater) is committed on its own and forgotten before the cut, so that
// no start gives back blocks the cut removed. Once it returned, no block past the new end is
// served again, from the cache or from below; killed on the way, every block past the new end
// reads as it was or as cut, never as an older upload, and after the next start's write-back the
// cache and the store below read it alike. Runs on the cache actor's fiber.
class CacheTruncateRequest
{
public:
    // Takes the new last block over.
    CacheTruncateRequest(CacheBase* cache, const FileId& objectId, Block lastBlock);

    // Throws InvalidArgumentException "Truncated block has no meta update", before anything
    // changed, when the last block carries no "metadata" entry; what the store below throws, with
    // the cache as it was; and what the block write throws, after both were cut.
    void AwaitExecute();
    // Writes the metadata-only block of the last block's "metadata" entry into the cache.
    void WriteMetadataOperation();

    std::uint32_t GetTruncationPoint() const { return truncationPoint; }

private:
    void AwaitWriteBlock(Block* block);
    // Returns the block check it persisted before the cut (CacheBase::PersistBlockCheck).
    std::uint64_t AwaitTruncateBelow();

    CacheBase* cache;
    FileId objectId;
    Block lastBlock;
    bool hasData;
    std::uint32_t truncationPoint;
    // Whether this truncation holds the block check it persisted (CacheBase::PersistBlockCheck).
    bool checkHeld = false;
};

} // namespace BlockStore
