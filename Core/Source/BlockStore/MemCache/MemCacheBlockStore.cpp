/*
 * Puts a memory cache of blocks in front of a downstream block store actor. Reads take the cached
 * blocks at the start of the interval and fetch the rest below under a range lock, so overlapping
 * reads wait and then look again instead of fetching twice. Writes go below first, then
 * invalidate, and a put caches its last block afterwards. Since writes take no range lock, a write
 * generation kept per object being fetched tells a finished fetch whether its blocks may be stale
 * and must stay out of the cache.
 */
#include "BlockStore/MemCache/MemCacheBlockStore.h"

#include "Actors/Actor.h"
#include "BlockStore/Common/BlockBuffer.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "ConfigManager/FormatDataSize.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

namespace BlockStore {

namespace MemCacheBlockStoreLocal {

// A copy of the request for a call below, with an empty result area: what the call reports is
// then exactly what the outcome merge adds to the request.
GetRequest CopyWithoutOutcome(const GetRequest& request)
{
    // Interval, flags and output carry over; only the result fields are cleared. Entries left in
    // the copy would be appended to the request a second time by MergeOutcome.
    GetRequest copy(request);
    copy.versions.clear();
    copy.servedFromCache.clear();
    copy.blockDataSizes.clear();
    copy.cacheHitBlocks = 0;
    copy.cacheMissBlocks = 0;
    copy.cacheHitBytes = 0;
    copy.cacheMissBytes = 0;
    copy.pinned = false;
    copy.outputSizes.clear();
    return copy;
}

} // namespace MemCacheBlockStoreLocal

// The block size is read once, here, and serves the byte counters, which count whole pages.
MemCacheBlockStore::MemCacheBlockStore(Actor* owner, ActorRef downstream)
    : owner(owner)
    , downstream(std::move(downstream))
    , blockSize(BlockBuffer::GetBlockDataSize())
    , rangeLocks(owner)
    , fetchOnlyRanges(owner)
{}

MemCacheBlockStore::~MemCacheBlockStore() = default;

void MemCacheBlockStore::SetPrefetchSettingAllowed(bool allowed)
{
    // Sets both the permission and the current value, so a MemCachePrefetch setting can change the
    // value later only while it is allowed.
    prefetchSettingAllowed = allowed;
    memCachePrefetch = allowed;
}

void MemCacheBlockStore::ApplySettings(const Config::SettingList& settings)
{
    for (const Config::Setting& setting : settings)
    {
        if (setting.name == "MemCacheSize")
        {
            const std::uint64_t size = setting.AsUint64();
            if (size != effectiveSize)
            {
                // A maxSize of 0 means no cap. With a cap of 100, a setting of 300 gives 100 and
                // one of 50 gives 50.
                effectiveSize = maxSize != 0 && maxSize < size ? maxSize : size;
                Restart();
                LogActivation();
            }
        }
        else if (setting.name == "MemCachePrefetch")
        {
            if (prefetchSettingAllowed)
            {
                memCachePrefetch = setting.AsBool();
            }
        }
    }
}

void MemCacheBlockStore::SetEnabled(bool on)
{
    if (on == cache.IsRunning())
    {
        return;
    }
    if (on)
    {
        // With an effective size of 0 the cache stays stopped, and LogActivation then reports it
        // as disabled.
        cache.Start(effectiveSize);
    }
    else
    {
        cache.Stop();
    }
    LogActivation();
}

void MemCacheBlockStore::Restart()
{
    // Start throws on a running cache, so it has to be stopped first; this also drops all cached
    // blocks.
    cache.Stop();
    cache.Start(effectiveSize);
}

void MemCacheBlockStore::LogActivation() const
{
    const Logger& logger = owner->GetLogger();
    if (!logger.IsEnabled(LogLevel::Notice))
    {
        return;
    }
    const std::uint32_t capacity = cache.GetCapacity();
    if (capacity != 0)
    {
        logger.Log(LogLevel::Notice, "Activated ", FormatDataSize(effectiveSize, false),
                   " memory cache (", capacity, " pages).");
    }
    else
    {
        logger.Log(LogLevel::Notice, "Memory cache disabled.");
    }
}

void MemCacheBlockStore::BumpWriteGeneration(const FileId& id)
{
    // Only objects with a fetch in flight keep a generation: no other fill can be stale.
    const auto found = writeGenerations.find(ExtendedObjectId(id));
    if (found != writeGenerations.end())
    {
        ++found->second.generation;
    }
}

// Writes ----------------------------------------------------------------------------------------

void MemCacheBlockStore::Put(PutRequest* request)
{
    PROFILE_FUNCTION();
    // The stages below transform the blocks in place: keep the last one as the caller gave it.
    std::optional<Block> last;
    std::vector<std::uint32_t> indexes;
    if (!request->blocks.empty())
    {
        last.emplace(request->blocks.back());
    }
    indexes.reserve(request->blocks.size());
    for (const Block& block : request->blocks)
    {
        indexes.push_back(static_cast<std::uint32_t>(block.index));
    }
    const ExtendedObjectId id(request->objectId);
    // Bumped before and after the call below. A fetch that began earlier and ends during the write
    // sees the first bump; one that begins during the write and ends later sees the second. A
    // fetch that both begins and ends within the write sees neither and may fill the cache, but
    // the invalidation after the call removes the written blocks again.
    BumpWriteGeneration(request->objectId);
    {
        // The inner scope makes the invalidation run before the last block is cached; at the end
        // of the function it would drop that very block. As a scope action it also runs when the
        // call below throws, when it is unknown how much was written.
        ScopedAction invalidate([this, &id, &indexes] {
            cache.InvalidateBlocks(id, indexes);
            BumpWriteGeneration(id.fileId);
        });
        if (putBelow)
        {
            putBelow(request);
        }
        else
        {
            owner->AwaitCall(owner->GetCurrentPriority(), downstream, &BlockStoreBase::Put,
                             request);
        }
    }
    // Reached only if the write below succeeded. An empty block is not cached, and a stopped cache
    // returns null, which leaves the counter alone.
    if (last && last->buffer.GetSize() != 0)
    {
        const auto index = static_cast<std::uint32_t>(last->index);
        if (cache.Put(id, index, std::move(*last)) != nullptr)
        {
            ++performance.memCachePuts;
        }
    }
}

void MemCacheBlockStore::Truncate(TruncateRequest* request)
{
    PROFILE_FUNCTION();
    if (request->blocks.empty())
    {
        THROW_EXCEPTION(AssertionFailedException("Empty blocks"));
    }
    const auto first = static_cast<std::uint32_t>(request->blocks.front().index);
    const ExtendedObjectId id(request->objectId);
    BumpWriteGeneration(request->objectId);
    // The first block of the request is dropped along with those after it. As in Put, this runs on
    // failure too, and the bumps on both sides of the call cover fetches that overlap it.
    ScopedAction invalidate([this, &id, first] {
        cache.InvalidateRange(
            id, Interval<std::uint32_t>{first, std::numeric_limits<std::uint32_t>::max()});
        BumpWriteGeneration(id.fileId);
    });
    owner->AwaitCall(owner->GetCurrentPriority(), downstream, &BlockStoreBase::Truncate, request);
}

void MemCacheBlockStore::Delete(const FileId& fileId)
{
    PROFILE_FUNCTION();
    const ExtendedObjectId id(fileId);
    BumpWriteGeneration(fileId);
    // Runs after the call, so blocks that a read cached while the deletion was under way are
    // dropped as well.
    ScopedAction invalidate([this, &id] {
        cache.InvalidateFile(id);
        BumpWriteGeneration(id.fileId);
    });
    owner->AwaitCall(owner->GetCurrentPriority(), downstream, &BlockStoreBase::Delete, fileId);
}

void MemCacheBlockStore::FlushAll()
{
    PROFILE_FUNCTION();
    // Nothing has to be written from here: Put caches a block only after the store below has taken
    // it.
    owner->AwaitCall(owner->GetCurrentPriority(), downstream, &BlockStoreBase::FlushAll);
}

void MemCacheBlockStore::Flush(const VecINodeIds& ids)
{
    PROFILE_FUNCTION();
    owner->AwaitCall(owner->GetCurrentPriority(), downstream, &BlockStoreBase::Flush, ids);
}

void MemCacheBlockStore::InvalidateCachedFiles(const VecINodeIds& ids)
{
    for (const FileId& id : ids)
    {
        cache.InvalidateFile(ExtendedObjectId(id));
        // A fetch under way may bring the blocks as they were before the change that invalidates
        // them (another node's version of the file): kept, they would be served until evicted,
        // and a partial write would build on them.
        BumpWriteGeneration(id);
    }
}

// Reads -----------------------------------------------------------------------------------------

std::vector<Block> MemCacheBlockStore::Get(GetRequest* request)
{
    PROFILE_FUNCTION();
    if (!memCachePrefetch && request->HasFlag(GetRequest::PREFETCH) &&
        !request->HasFlag(GetRequest::FETCH_ONLY))
    {
        // With memory-cache read-ahead off, a prefetch is turned into a fetch-only request, which
        // loads the blocks below without filling this cache. The flag is set on the caller's own
        // request.
        request->flags |= GetRequest::FETCH_ONLY;
    }
    return request->HasFlag(GetRequest::FETCH_ONLY) ? DoFetchOnly(request) : DoGet(request);
}

MemCacheBlockStore::BlockVector MemCacheBlockStore::DoFetchOnly(GetRequest* request)
{
    PROFILE_FUNCTION();
    // The data-cache read-ahead fetches the very blocks that the memory-cache read-ahead and the
    // client read next. Holding the range lock as every other fetch does makes those reads wait
    // and then find the blocks in the data cache below, instead of fetching each block from the
    // object store twice; and it waits in turn for a read of its blocks already in flight.
    BlockRangeLocks::Guard lock;
    BlockRangeLocks::Guard inFlight;
    if (!request->blocks.IsEmpty())
    {
        // The range lock is taken first, so the range is marked in fetchOnlyRanges only while this
        // fetch holds it. FetchAndFillCache consults that mark to learn that the fetch it waited
        // for left nothing in the memory cache. An empty interval takes neither lock, yet the
        // request still goes below.
        lock = rangeLocks.Lock(request->id, request->blocks);
        inFlight = fetchOnlyRanges.Lock(request->id, request->blocks);
    }
    GetRequest copy = MemCacheBlockStoreLocal::CopyWithoutOutcome(*request);
    FetchFromDownstream(&copy);
    MergeOutcome(*request, copy);
    return {};
}

MemCacheBlockStore::BlockVector MemCacheBlockStore::DoGet(GetRequest* request)
{
    PROFILE_FUNCTION();
    CachedResult cached = GetCached(request, false);
    BlockVector result;
    result.reserve(request->blocks.Size());
    // The cached blocks are pointers into the cache, so they are copied before the fetch, which
    // can suspend and whose fill can evict them. Cached blocks come first and fetched ones after,
    // which keeps the result in index order.
    for (const Block* block : cached.blocks)
    {
        result.push_back(*block);
    }
    if (cached.remainder)
    {
        BlockVector fetched = FetchAndFillCache(cached.remainder.get());
        MergeOutcome(*request, *cached.remainder);
        for (Block& block : fetched)
        {
            result.push_back(std::move(block));
        }
    }
    return result;
}

MemCacheBlockStore::CachedBlocks MemCacheBlockStore::GetCachedBlocks(const ExtendedObjectId& id,
                                                                     const BlockInterval& blocks)
{
    PROFILE_FUNCTION();
    CachedBlocks cached;
    // Stops at the first miss, so the result is an unbroken run from the start of the interval.
    // With 4, 5 and 7 cached, [4, 8) yields 4 and 5; block 7 is fetched again along with 6, which
    // leaves one interval to ask for below.
    for (std::uint32_t index = blocks.first; index < blocks.end; ++index)
    {
        int accessCount = 0;
        const Block* block = cache.Get(id, index, &accessCount);
        if (block == nullptr)
        {
            break;
        }
        cached.blocks.push_back(block);
        if (accessCount == 1)
        {
            cached.firstAccess = true;
        }
    }
    return cached;
}

MemCacheBlockStore::CachedResult MemCacheBlockStore::GetCached(GetRequest* request,
                                                               bool countAfterLock)
{
    CachedBlocks found = GetCachedBlocks(request->id, request->blocks);
    const std::uint64_t n = found.blocks.size();
    // Counts hits as whole pages, unlike the request's cacheHitBytes, which adds real sizes: a
    // block of 100 bytes with a 4096-byte block size adds 4096 here and 100 there.
    performance.hitBlocks += n;
    performance.hitBytes += n * blockSize;
    if (countAfterLock)
    {
        (request->HasFlag(GetRequest::PREFETCH) ? performance.prefHitAfterLock
                                                : performance.hitAfterLock) += n;
    }

    CachedResult result;
    result.firstAccess = found.firstAccess;
    // Copied before the hits are recorded in the request, and without earlier results, so it
    // reports only what its own fetch brings.
    result.remainder =
        std::make_unique<GetRequest>(MemCacheBlockStoreLocal::CopyWithoutOutcome(*request));
    if (memCachePrefetch)
    {
        result.remainder->flags |= GetRequest::MEMCACHE_REMAINDER;
    }
    if (n > 0)
    {
        BlockInterval& rest = result.remainder->blocks;
        const auto lastCached = static_cast<std::uint32_t>(found.blocks.back()->index);
        // With 4 and 5 cached, [4, 8) becomes [6, 8). With all four cached it becomes [8, 8), and
        // the remainder is reset: a null remainder tells the caller that nothing is left to fetch.
        rest.first = std::max(rest.first, lastCached + 1);
        if (rest.first == rest.end)
        {
            result.remainder.reset();
        }
    }

    request->servedFromCache.resize(n);
    request->blockDataSizes.resize(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        const std::uint64_t size = found.blocks[i]->buffer.GetSize();
        request->servedFromCache[i] = 1;
        request->blockDataSizes[i] = size;
        request->cacheHitBytes += size;
    }
    request->cacheHitBlocks += n;
    // The flag belongs to the remainder alone, which was copied above and keeps its own.
    request->flags &= ~GetRequest::MEMCACHE_REMAINDER;

    result.blocks = std::move(found.blocks);
    return result;
}

MemCacheBlockStore::BlockVector MemCacheBlockStore::FetchAndFillCache(GetRequest* request)
{
    PROFILE_FUNCTION();
    const ExtendedObjectId id = request->id;
    const BlockInterval interval = request->blocks;
    const bool prefetch = request->HasFlag(GetRequest::PREFETCH);
    // Both questions must be asked before locking: Lock waits until the overlapping fetches are
    // done, and afterwards the range is held by this call itself, so the answers would no longer
    // tell whether it had to wait.
    const bool waited = rangeLocks.IsLocked(id, interval);
    const bool waitedForFetchOnly = fetchOnlyRanges.IsLocked(id, interval);
    BlockRangeLocks::Guard lock;
    if (!interval.IsEmpty())
    {
        lock = rangeLocks.Lock(id, interval);
    }

    BlockVector result;
    GetRequest* inHand = request;
    std::unique_ptr<GetRequest> remainder;
    if (waited)
    {
        // A fetch-only call does not fill the memory cache, so having waited for one says nothing
        // about the block, and the lookup below has to decide.
        if (prefetch && interval.Size() == 1 && !waitedForFetchOnly)
        {
            // The overlapping fetch just awaited brought this block in.
            request->servedFromCache.assign(1, 1);
            request->blockDataSizes.assign(1, blockSize);
            request->cacheHitBytes += blockSize;
            ++performance.prefHitAfterLock;
            ++performance.hitBlocks;
            performance.hitBytes += blockSize;
            return {};
        }
        // The fetch awaited may have cached some of these blocks, so the lookup is repeated under
        // the lock and only what is still absent is fetched. A prefetch returns no blocks, so its
        // hits are not copied.
        CachedResult cached = GetCached(request, true);
        if (!prefetch)
        {
            for (const Block* block : cached.blocks)
            {
                result.push_back(*block);
            }
        }
        if (!cached.remainder)
        {
            return result;
        }
        remainder = std::move(cached.remainder);
        inHand = remainder.get();
    }

    const bool fetchOnly = inHand->HasFlag(GetRequest::FETCH_ONLY);
    std::uint64_t* gauge = nullptr;
    if (inHand->HasFlag(GetRequest::PREFETCH))
    {
        gauge =
            fetchOnly ? &performance.outstandingPrefetchesFO : &performance.outstandingPrefetches;
        ++*gauge;
    }
    // Lowers the same gauge that was raised, also when the fetch throws.
    ScopedAction closeAccounting([gauge] {
        if (gauge != nullptr)
        {
            --*gauge;
        }
    });

    // Writes of the object that begin or end while the fetch is under way make its blocks
    // suspect: they may predate the write.
    WriteGeneration& entry = writeGenerations[inHand->id];
    // Fetches of one object share an entry, and the count keeps it alive: with two under way, the
    // first to finish lowers it to 1 and the second erases it. The lookup in the action below
    // therefore finds the entry.
    ++entry.fetches;
    const std::uint64_t generation = entry.generation;
    std::uint64_t endGeneration = generation;
    const ExtendedObjectId fetchedId = inHand->id;
    ScopedAction unregister([this, &fetchedId, &endGeneration] {
        auto found = writeGenerations.find(fetchedId);
        // Read before the entry can be erased, as the comparison after the fetch needs the value.
        endGeneration = found->second.generation;
        if (--found->second.fetches == 0)
        {
            writeGenerations.erase(found);
        }
    });

    if (cache.IsRunning())
    {
        // The cache keeps what it fetches, so the blocks must come back in buffers of their own.
        inHand->output = nullptr;
    }
    BlockVector fetched = FetchFromDownstream(inHand);
    const std::uint64_t n = fetched.size();
    if (!fetchOnly)
    {
        const bool prefetchInHand = inHand->HasFlag(GetRequest::PREFETCH);
        if (waited)
        {
            (prefetchInHand ? performance.prefMissAfterLock : performance.missAfterLock) += n;
        }
        if (prefetchInHand)
        {
            performance.prefetchBlocks += n;
            performance.prefetchBytes += n * blockSize;
        }
        else
        {
            performance.missBlocks += n;
            performance.missBytes += n * blockSize;
        }
    }
    if (remainder)
    {
        MergeOutcome(*request, *remainder);
    }
    // The comparison below uses endGeneration as the action leaves it, so the action has to run
    // here and not at the end of the function.
    unregister = ScopedAction();
    // The cache is tested again because it may have been stopped or started while the fetch was
    // awaited.
    const bool cacheKeeps = endGeneration == generation && cache.IsRunning();
    if (!prefetch)
    {
        // Only blocks the cache keeps need a second copy: the others go to the caller as they
        // came, which saves a copy of every block of a read while the cache is off.
        if (cacheKeeps)
        {
            // Copies the blocks for the caller before FillCache moves them out of `fetched`; the
            // other way round the caller would get emptied blocks.
            AppendFetchedBlocks(result, fetched);
        }
        else
        {
            result.insert(result.end(), std::make_move_iterator(fetched.begin()),
                          std::make_move_iterator(fetched.end()));
        }
    }
    if (cacheKeeps)
    {
        // The range lock is still held, so a read waiting for this range finds the blocks when it
        // looks again.
        FillCache(fetchedId, fetched);
    }
    if (prefetch)
    {
        return {};
    }
    return result;
}

void MemCacheBlockStore::FillCache(const ExtendedObjectId& id, BlockVector& blocks)
{
    PROFILE_FUNCTION();
    if (!cache.IsRunning())
    {
        return;
    }
    for (Block& block : blocks)
    {
        // Blocks without data are not cached, so a later read of them goes below again.
        if (block.buffer.GetSize() == 0)
        {
            continue;
        }
        // Taken before the block is moved into the cache.
        const auto index = static_cast<std::uint32_t>(block.index);
        cache.Put(id, index, std::move(block));
        ++performance.memCachePuts;
    }
}

MemCacheBlockStore::BlockVector MemCacheBlockStore::FetchFromDownstream(GetRequest* request)
{
    PROFILE_FUNCTION();
    return owner->AwaitCall(owner->GetCurrentPriority(), downstream, &BlockStoreBase::Get, request);
}

void MemCacheBlockStore::AppendFetchedBlocks(BlockVector& result, const BlockVector& blocks)
{
    PROFILE_FUNCTION();
    result.insert(result.end(), blocks.begin(), blocks.end());
}

void MemCacheBlockStore::MergeOutcome(GetRequest& into, const GetRequest& from)
{
    // Appends, so the request must already hold the entries of its cached blocks: two hits
    // followed by a fetch of two blocks give entries 0 and 1 from the cache and 2 and 3 from the
    // fetch.
    into.servedFromCache.insert(into.servedFromCache.end(), from.servedFromCache.begin(),
                                from.servedFromCache.end());
    into.versions.insert(into.versions.end(), from.versions.begin(), from.versions.end());
    into.cacheMissBlocks += from.cacheMissBlocks;
    into.cacheMissBytes += from.cacheMissBytes;
    into.pinned = false;
    for (std::uint32_t k = 0; k < from.outputSizes.size(); ++k)
    {
        const std::uint32_t index = from.outputBlocks.first + k;
        // Entry k describes block `outputBlocks.first + k`, so with a first block of 6, entry 2 is
        // block 8. Sizes are taken over only if both requests describe the same output area; a
        // fetch whose output was cleared for the cache does not match a caller that supplied one.
        if (from.outputSizes[k] != GetRequest::NotInOutput && into.output == from.output &&
            into.outputBlocks == from.outputBlocks)
        {
            into.SetOutputSize(index, from.outputSizes[k]);
        }
    }
}

} // namespace BlockStore
