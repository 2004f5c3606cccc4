#pragma once

#include "BlockStore/Cache/Interfaces/Interval.h"
#include "BlockStore/Common/Block.h"
#include "BlockStore/Common/ExtendedObjectId.h"
#include "Common/Containers/LruCache.h"

#include <cstdint>
#include <memory>
#include <vector>

class EventTracer;

namespace BlockStore {

// The key of one cached block: the object (file and snapshot) and the block index.
struct MemCacheKey
{
    ExtendedObjectId id;
    std::uint32_t blockIndex = 0;

    friend bool operator==(const MemCacheKey&, const MemCacheKey&) = default;
};

// The order that range invalidation uses: file id, then the snapshot id as an unsigned number
// (live data, -1, sorts after every snapshot), then the block index.
bool operator<(const MemCacheKey& left, const MemCacheKey& right);

struct MemCacheKeyHash
{
    std::size_t operator()(const MemCacheKey& key) const;
};

// A cached block and how often it was read since it was stored.
struct MemCacheValue
{
    Block block;
    std::uint32_t accessCount = 0;
};

// Recently used blocks of one filespace in memory, one page per block whatever its data size,
// evicted least recently used first. Stopped (no cache) it misses every lookup and drops every
// insertion and invalidation. Confined to its owner's actor: no locking.
//
// A pointer returned by Get or Put stays valid until its entry is evicted, replaced or
// invalidated or the cache stops: copy the block before suspending.
class BlockMemCache
{
public:
    // Stopped; events go to the "FileStoreCache" tracer.
    BlockMemCache();
    ~BlockMemCache();

    BlockMemCache(const BlockMemCache&) = delete;
    BlockMemCache& operator=(const BlockMemCache&) = delete;

    // Runs a cache of ceil(sizeBytes / block data size) pages; a size of 0 leaves it stopped.
    // Throws InvalidStateException "Already running!" when running (the cache goes on as it
    // was) and boost::numeric::positive_overflow when the page count exceeds 32 bits (it stays
    // stopped).
    void Start(std::uint64_t sizeBytes);
    // Drops every cached block; stopped afterwards.
    void Stop();
    bool IsRunning() const { return cache != nullptr; }
    // Pages; 0 when stopped.
    std::uint32_t GetCapacity() const;
    // Cached blocks.
    std::uint64_t GetSize() const;

    // The cached block, made the most recent, its access count raised by one and written to
    // `accessCount` when given; null on a miss (the count untouched).
    const Block* Get(const ExtendedObjectId& id, std::uint32_t blockIndex, int* accessCount) const;
    // Moves the block in as the most recent entry with access count 0, replacing an entry of
    // the key and evicting the least recent beyond the capacity. The caller's block is left
    // moved out. Null when stopped (the block is dropped).
    const Block* Put(const ExtendedObjectId& id, std::uint32_t blockIndex, Block&& block);

    // Drops every block of the object.
    void InvalidateFile(const ExtendedObjectId& id);
    // Drops the blocks [first, end) of the object.
    void InvalidateRange(const ExtendedObjectId& id, const Interval<std::uint32_t>& blocks);
    // Drops the listed blocks of the object; absent ones are skipped.
    void InvalidateBlocks(const ExtendedObjectId& id, const std::vector<std::uint32_t>& blocks);

private:
    using Cache = LruCache<MemCacheKey, MemCacheValue, MemCacheKeyHash>;

    void DropBetween(const MemCacheKey& low, const MemCacheKey& high);

    EventTracer* tracer;
    // Lookups promote entries, which the const Get does as well: recency is not the cache's
    // observable content.
    mutable std::unique_ptr<Cache> cache;
};

} // namespace BlockStore
