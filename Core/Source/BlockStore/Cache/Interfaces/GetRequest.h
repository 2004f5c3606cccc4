#pragma once

#include "BlockStore/Cache/Interfaces/BlockInterval.h"
#include "BlockStore/Cache/Interfaces/BlockVersion.h"
#include "BlockStore/Common/ExtendedObjectId.h"
#include "Common/BasicTypes/SecureString.h"

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace BlockStore {

// A read of a run of blocks of one file (or snapshot), passed down the block-store chain; the
// result area is filled on the way back up. A plain record: a stage that copies it to forward a
// part copies every field, the key included. The key is wiped when the request is destroyed.
struct GetRequest
{
    // Reads with it are not offered to the prefetchers.
    static constexpr std::uint32_t NO_PREFETCH_FEED = 0x01;
    // Preload and prefetch reads; the log store reads the layout and the blocks without retries.
    static constexpr std::uint32_t NO_RETRIES = 0x02;
    // Bring the blocks into the caches of the chain; the caller does not need the data back.
    static constexpr std::uint32_t FETCH_ONLY = 0x04;
    // The local cache pins the pages of the blocks it serves.
    static constexpr std::uint32_t PIN_BLOCKS = 0x08;
    // The cache passes the read to the store below and keeps nothing; the log store passes it on
    // as the second read option byte.
    static constexpr std::uint32_t REMOTE_CACHE_DEST = 0x10;
    // Issued by a prefetcher: counted in the cache's prefetch statistics.
    static constexpr std::uint32_t PREFETCH = 0x20;
    // The remainder of a client read that the memory cache could not serve whole.
    static constexpr std::uint32_t MEMCACHE_REMAINDER = 0x40;

    GetRequest() = default;
    GetRequest(const ExtendedObjectId& id, const BlockInterval& blocks, std::uint32_t flags,
               std::uint32_t sizeInBlocks, const SecureString& key)
        : id(id)
        , blocks(blocks)
        , flags(flags)
        , sizeInBlocks(sizeInBlocks)
        , key(key)
    {}

    bool HasFlag(std::uint32_t flag) const { return (flags & flag) != 0; }

    // An entry of outputSizes for a block that came back in its own buffer.
    static constexpr std::uint32_t NotInOutput = 0xFFFFFFFFu;
    // The data bytes of block `index` that a stage decoded into the reader's output; NotInOutput
    // when the block came back in its buffer (or not at all).
    std::uint32_t OutputSize(std::uint32_t index) const;
    // Records that block `index` of outputBlocks now lies in the output with `size` data bytes.
    void SetOutputSize(std::uint32_t index, std::uint32_t size);
    // Where block `index` belongs in the reader's output; null when there is no output or the
    // block is not one of outputBlocks.
    char* OutputPlace(std::int32_t index) const;

    // The file (and snapshot) to read.
    ExtendedObjectId id;
    // The blocks asked for.
    BlockInterval blocks;
    // At most this many blocks from the first; 0: no limit.
    std::uint32_t maxBlocks = 0;
    std::uint32_t flags = 0;
    // The file's size in blocks when the request was made (OffsetToBlockUtils).
    std::uint32_t sizeInBlocks = 0;
    // The file's data key; also the key of the file's HTTP pointers.
    SecureString key;
    // Where the reader wants the blocks of outputBlocks, which it takes whole and nobody above
    // the decoding stage keeps: block k's data belongs at output + (k - outputBlocks.first) x the
    // block data size. A stage that would otherwise decode such a block into a buffer of its
    // own may write it there instead (at most a block data size), record it with SetOutputSize
    // and return the block with an unallocated buffer; one that keeps the blocks it passes on
    // clears `output` in the request it sends below. Null: every block comes back in its buffer.
    // The memory belongs to the reader, who waits for the call; never set on a request that may
    // outlive the read.
    char* output = nullptr;
    BlockInterval outputBlocks;

    // Result area.
    // One entry per block read, appended by the store that served it (the nil version when that
    // store reports none).
    BlockVersions versions;
    // One byte per block of the interval: 1 when the local cache served it, 0 when fetched below.
    std::vector<std::uint8_t> servedFromCache;
    // The data size of each block the memory cache served, in block order.
    std::vector<std::uint64_t> blockDataSizes;
    std::uint64_t cacheHitBlocks = 0;
    std::uint64_t cacheMissBlocks = 0;
    std::uint64_t cacheHitBytes = 0;
    std::uint64_t cacheMissBytes = 0;
    // Written by the local cache for a pinning read: whether every page could be pinned.
    bool pinned = false;
    // One entry per block of outputBlocks once a stage decoded one into the output (empty
    // before): its data size there, or NotInOutput.
    std::vector<std::uint32_t> outputSizes;
};

// "GetRequest(id=" id ", blocks=" interval ", flags=" flags ")".
std::ostream& operator<<(std::ostream& stream, const GetRequest& request);

} // namespace BlockStore
