#pragma once

#include "Actors/ActorRef.h"
#include "BlockStore/Common/BlockRangeLocks.h"
#include "BlockStore/Common/BlockStoreBase.h"
#include "BlockStore/MemCache/BlockMemCache.h"
#include "BlockStore/MemCache/MemCachePerformance.h"
#include "ConfigManager/Setting.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class Actor;

namespace BlockStore {

// The stage of the block-store chain that answers reads from recently used blocks in memory and
// keeps there what it fetched from the stage below. A plain object inside its owner actor (the
// file store): it takes no locks, and every call below is an awaited call at the priority of the
// message the owner handles, during which other messages of the owner may run.
//
// Memory holds blocks as the file store sees them, before compression and encryption. After a
// write at most its last block is in memory; a truncate or delete drops the affected live blocks
// once its call below returns, also when it fails. Reads of overlapping intervals of one object
// are serialised, and a read that waited looks into memory again. A fetch that overlapped a
// write, truncate, delete or invalidation of the same object stores nothing, so a block older
// than the change never comes back into memory.
class MemCacheBlockStore : public BlockStoreBase
{
public:
    // The blocks found in memory (pointers into the cache, valid until the owner suspends), the
    // request for the rest (none when everything was cached) and whether one of the blocks was
    // read for the first time since it was stored.
    struct CachedResult
    {
        std::vector<const Block*> blocks;
        std::unique_ptr<GetRequest> remainder;
        bool firstAccess = false;
    };
    struct CachedBlocks
    {
        std::vector<const Block*> blocks;
        bool firstAccess = false;
    };
    using BlockVector = std::vector<Block>;

    static constexpr std::uint64_t SnapshotMaxSize = 33554432;

    // How a Put reaches the stages below, in place of a call of the next stage.
    using PutBelow = std::function<void(PutRequest*)>;

    // `owner` is the actor whose calls use the stage; `downstream` the next stage.
    MemCacheBlockStore(Actor* owner, ActorRef downstream);
    ~MemCacheBlockStore() override;

    // For a file store serving a snapshot, before its settings: an upper bound of the budget
    // (0: none) and whether "MemCachePrefetch" is honoured (also the prefetch flag's value).
    void SetMaxSize(std::uint64_t bytes) { maxSize = bytes; }
    // Puts go down through `below` (empty: the next stage's Put), on the owner's fiber.
    void SetPutBelow(PutBelow below) { putBelow = std::move(below); }
    void SetPrefetchSettingAllowed(bool allowed);
    // Entries of section "FileStore": "MemCacheSize" (bytes) restarts the cache with the new
    // size (bounded by the maximum) when it differs from the size in force; "MemCachePrefetch"
    // switches keeping prefetched data in memory when allowed. Others are ignored.
    void ApplySettings(const Config::SettingList& settings);

    // Starts the cache with the size in force, or stops it; nothing when it already is so.
    void SetEnabled(bool on);
    MemCachePerformance GetPerformance() const { return performance; }
    bool IsMemCachePrefetch() const { return memCachePrefetch; }
    std::uint64_t GetEffectiveSize() const { return effectiveSize; }
    const BlockMemCache& GetCache() const { return cache; }

    void Put(PutRequest* request) override;
    std::vector<Block> Get(GetRequest* request) override;
    // Throws AssertionFailedException "Empty blocks" for a request without blocks (nothing sent).
    void Truncate(TruncateRequest* request) override;
    void Delete(const FileId& id) override;
    void FlushAll() override;
    void Flush(const VecINodeIds& ids) override;

    // The leading run of the request's blocks found in memory, counted as hits (and, with
    // countAfterLock, in the after-lock counters) and recorded in the request's outcome.
    CachedResult GetCached(GetRequest* request, bool countAfterLock);
    // Fetches the request's blocks from below, one overlapping fetch of an object at a time, and
    // keeps them in memory; returns copies (none for a prefetch).
    BlockVector FetchAndFillCache(GetRequest* request);

    // Drops the live blocks of the files; what a fetch of them under way brings is not kept.
    void InvalidateCachedFiles(const VecINodeIds& ids);

private:
    // Per object, while fetches of it are in flight: the writes that began or ended and the
    // invalidations since.
    struct WriteGeneration
    {
        std::uint64_t generation = 0;
        std::uint32_t fetches = 0;
    };

    BlockVector DoGet(GetRequest* request);
    BlockVector DoFetchOnly(GetRequest* request);
    BlockVector FetchFromDownstream(GetRequest* request);
    CachedBlocks GetCachedBlocks(const ExtendedObjectId& id, const BlockInterval& blocks);
    void FillCache(const ExtendedObjectId& id, BlockVector& blocks);
    static void AppendFetchedBlocks(BlockVector& result, const BlockVector& blocks);
    static void MergeOutcome(GetRequest& into, const GetRequest& from);

    void Restart();
    void LogActivation() const;
    void BumpWriteGeneration(const FileId& id);

    Actor* owner;
    ActorRef downstream;
    PutBelow putBelow;
    std::uint64_t effectiveSize = 0;
    bool memCachePrefetch = false;
    std::uint64_t maxSize = 0;
    bool prefetchSettingAllowed = true;
    std::uint64_t blockSize;
    BlockMemCache cache;
    MemCachePerformance performance;
    BlockRangeLocks rangeLocks;
    // The intervals of the fetch-only reads in flight, each also held in rangeLocks (so these
    // never overlap and locking here never waits). A fetch-only read fills only the caches below:
    // a read that waited for one finds nothing new in memory.
    BlockRangeLocks fetchOnlyRanges;
    std::unordered_map<ExtendedObjectId, WriteGeneration> writeGenerations;
};

} // namespace BlockStore
