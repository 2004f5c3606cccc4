/*
 * Serves the cache's block reads, writes, truncations and flushes, and reports its state. Reads
 * and writes larger than the matching reserve target are cut into pieces that run one after
 * another, and their figures are summed into the shared performance counters and the caller's
 * request. Writes also feed a byte count that starts page file syncs beside the other work. One
 * such sync is held at a time, and a failure found when an ended one is replaced is kept until
 * FlushAll throws it. The updater may be absent, so the methods that use it test for it first.
 */
#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheIdStore.h"
#include "BlockStore/Cache/CacheStoreBase.h"
#include "BlockStore/Cache/CacheTruncateRequest.h"
#include "BlockStore/Cache/Interfaces/CacheResizeHelper.h"
#include "BlockStore/Cache/Interfaces/CacheUpdaterBase.h"
#include "BlockStore/Cache/PageSyncBeside.h"
#include "BlockStore/Cache/RetrieveRequest.h"
#include "BlockStore/Common/MetadataOperationUtils.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/ProfileScope.h"

#include <boost/numeric/conversion/cast.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace BlockStore {

namespace CacheRequestsLocal {

// Adds the microseconds the scope lasted to a figure, however the scope is left.
class TimeFigure
{
public:
    explicit TimeFigure(std::uint64_t& figure)
        : figure(figure)
    {}
    ~TimeFigure()
    {
        figure += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count());
    }
    // A copy would add the same time a second time when it is destroyed.
    TimeFigure(const TimeFigure&) = delete;
    TimeFigure& operator=(const TimeFigure&) = delete;

private:
    // Held by reference, so the figure must outlive the scope.
    std::uint64_t& figure;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// Adds an amount to an in-flight figure for the scope's lifetime.
class InFlight
{
public:
    InFlight(std::uint64_t& figure, std::uint64_t amount)
        : figure(figure)
        , amount(amount)
    {
        figure += amount;
    }
    ~InFlight() { figure -= amount; }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

private:
    std::uint64_t& figure;
    // Kept so that the destructor takes off exactly what the constructor added, also when the
    // scope is left by an exception.
    std::uint64_t amount;
};

// A reserve target as the largest piece of a request; 0 counts as 1. A target beyond 32 bits
// fails with the numeric conversion's positive overflow before anything is done.
std::uint32_t PieceSize(std::uint64_t target)
{
    return std::max<std::uint32_t>(boost::numeric_cast<std::uint32_t>(target), 1);
}

} // namespace CacheRequestsLocal

using namespace CacheRequestsLocal;

// Copies the request's flags into parameters, reads the blocks in one go or in pieces, and writes
// the hit and miss figures back into the request. If a piece throws, the blocks of the earlier
// pieces are dropped and the request's figures stay as they were.
BlockVector Cache::Retrieve(GetRequest* request)
{
    PROFILE_FUNCTION();
    RetrieveParams params;
    params.key = request->key;
    params.id = request->id;
    params.blocks = request->blocks;
    params.fetchOnly = request->HasFlag(GetRequest::FETCH_ONLY);
    params.prefetch = request->HasFlag(GetRequest::PREFETCH);
    params.pin = request->HasFlag(GetRequest::PIN_BLOCKS);
    if (logger.IsEnabled(LogLevel::Trace))
    {
        logger.Log(LogLevel::Trace, "Cache::Retrieve (", params.id, ", ", params.blocks,
                   ", fetchOnly=", params.fetchOnly ? 1 : 0, ", pin=", params.pin ? 1 : 0, ")");
    }
    // Worked out before the timer starts, so a target that does not fit fails without touching the
    // read figures.
    const std::uint32_t piece = PieceSize(readReserveTarget);
    TimeFigure time(params.prefetch ? performance.prefetchTime : performance.totalReadTime);

    BlockVector blocks;
    RetrieveOutcome outcome;
    if (piece >= params.blocks.Size())
    {
        blocks = DoRetrieve(params, outcome);
    }
    else
    {
        // Pieces neither pin nor count as prefetches; a pinned read served in pieces reports
        // that it is not pinned.
        outcome.pinned = false;
        for (std::uint32_t first = params.blocks.first; first < params.blocks.end;)
        {
            // The remaining length is compared instead of first + piece, which could wrap near the
            // top of the 32-bit block range. Blocks 0 to 10 (end excluded) with a piece of 4 give
            // 0-4, 4-8 and 8-10.
            const std::uint32_t end =
                params.blocks.end - first > piece ? first + piece : params.blocks.end;
            RetrieveParams pieceParams;
            pieceParams.key = params.key;
            pieceParams.id = params.id;
            pieceParams.blocks = BlockInterval{first, end};
            pieceParams.fetchOnly = params.fetchOnly;
            BlockVector pieceBlocks = DoRetrieve(pieceParams, outcome);
            std::move(pieceBlocks.begin(), pieceBlocks.end(), std::back_inserter(blocks));
            first = end;
        }
    }

    request->cacheHitBlocks = outcome.cacheHitBlocks;
    request->cacheMissBlocks = outcome.cacheMissBlocks;
    request->cacheHitBytes = outcome.cacheHitBytes;
    request->cacheMissBytes = outcome.cacheMissBytes;
    request->servedFromCache = std::move(outcome.servedFromCache);
    // Left untouched when no pin was asked for.
    if (params.pin)
    {
        request->pinned = outcome.pinned;
    }
    return blocks;
}

// Runs one read request and adds its figures twice: to the cache-wide counters, split by prefetch
// or plain read, and to the outcome, which gathers all pieces of one Retrieve call. A request that
// throws adds to neither, while its in-flight count is still taken off.
BlockVector Cache::DoRetrieve(const RetrieveParams& params, RetrieveOutcome& outcome)
{
    PROFILE_FUNCTION();
    CachePerformance& p = performance;
    const bool prefetch = params.prefetch;
    InFlight inFlight(prefetch ? p.outstandingPrefetches : p.outstandingReads,
                      params.blocks.Size());

    RetrieveRequest request(this, params);
    BlockVector blocks = request.AwaitExecute();

    p.totalPins += request.GetPinnedPages();
    p.totalFailedPins += request.GetPinFailedPages();
    (prefetch ? p.prefetches : p.totalReads) += params.blocks.Size();
    (prefetch ? p.prefetchHits : p.totalHits) += request.GetHitBlocks();
    (prefetch ? p.prefetchMisses : p.totalMisses) += request.GetMissBlocks();
    (prefetch ? p.prefetchBytesHit : p.totalBytesHit) += request.GetHitBytes();
    (prefetch ? p.prefetchBytesMissed : p.totalBytesMissed) += request.GetMissBytes();
    (prefetch ? p.prefetchHitTime : p.totalHitTime) += request.GetHitTime();
    (prefetch ? p.prefetchMissTime : p.totalMissTime) += request.GetMissTime();
    // Recomputed from hits and misses rather than added to, so the totals cannot drift from their
    // two parts.
    p.totalBytesRead = p.totalBytesHit + p.totalBytesMissed;
    p.prefetchBytes = p.prefetchBytesHit + p.prefetchBytesMissed;

    std::vector<std::uint8_t> served = request.TakeServedFromCache();
    // Appended, not assigned: pieces arrive in ascending block order, so the entries of later
    // pieces follow those of earlier ones.
    outcome.servedFromCache.insert(outcome.servedFromCache.end(), served.begin(), served.end());
    outcome.cacheHitBlocks += request.GetHitBlocks();
    outcome.cacheMissBlocks += request.GetMissBlocks();
    outcome.cacheHitBytes += request.GetHitBytes();
    outcome.cacheMissBytes += request.GetMissBytes();
    // Once false it stays false, which is how the false that Retrieve sets before a read in pieces
    // survives every piece.
    outcome.pinned = outcome.pinned && request.IsPinned();
    return blocks;
}

void Cache::Update(PutRequest* request)
{
    PROFILE_FUNCTION();
    TimeFigure time(performance.totalWriteTime);
    UpdateParams params;
    params.objectId = request->objectId;
    // Points into the request's own vector, so that vector must not change until the update is
    // done.
    params.blocks = request->blocks.data();
    params.blockCount = request->blocks.size();
    params.truncateWrite = false;
    // A write that ends with a metadata block is not pinned even when the caller asked for it.
    params.pin = request->HasFlag(PutRequest::PIN_BLOCKS) &&
                 !MetadataOperationUtils::EndsWithMetadataBlock(*request);
    params.lockFrontend = true;
    if (logger.IsEnabled(LogLevel::Trace))
    {
        const bool none = request->blocks.empty();
        logger.Log(LogLevel::Trace, "Cache::Update (", params.objectId,
                   ", blocks=", params.blockCount, ", first=",
                   none ? 0xFFFFFFFFu : static_cast<std::uint32_t>(request->blocks.front().index),
                   ", last=",
                   none ? 0xFFFFFFFFu : static_cast<std::uint32_t>(request->blocks.back().index),
                   ")");
    }
    const std::uint32_t piece = PieceSize(writeReserveTarget);

    UpdateOutcome outcome;
    if (piece < params.blockCount)
    {
        outcome.pinned = true;
        // Ten blocks with a piece of 4 are written as slices of 4, 4 and 2. The slices are views
        // into the same array, and no block is copied here.
        for (std::size_t first = 0; first < params.blockCount; first += piece)
        {
            UpdateParams slice = params;
            slice.blocks = params.blocks + first;
            slice.blockCount = std::min<std::size_t>(piece, params.blockCount - first);
            outcome += DoUpdate(slice);
        }
    }
    else
    {
        outcome = DoUpdate(params);
    }

    // The outcome's values are, in order: blocks written, bytes written, pages pinned and pins
    // that failed. DoUpdate relies on the same order when it reads the bytes from index 1.
    performance.totalWrites += outcome.values[0];
    performance.totalBytesWritten += outcome.values[1];
    performance.totalPins += outcome.values[2];
    performance.totalFailedPins += outcome.values[3];
    if (request->HasFlag(PutRequest::PIN_BLOCKS))
    {
        request->pinned = outcome.pinned;
    }
}

// Writes one slice as runs of consecutive block indexes, each its own update request, then lets
// the updater schedule uploads once for the whole slice. The size check applies to a slice, so a
// large write cut into pieces may hold more blocks than the cache has pages.
UpdateOutcome Cache::DoUpdate(const UpdateParams& params)
{
    PROFILE_FUNCTION();
    if (params.blockCount == 0)
    {
        return UpdateOutcome{};
    }
    if (params.blockCount > GetPageCount())
    {
        THROW_EXCEPTION(InvalidArgumentException("The request is too big to fit in the cache"));
    }
    UpdateOutcome sum;
    sum.pinned = true;
    std::size_t runStart = 0;
    // Goes one past the last block so that the final run is closed inside the loop; the bounds
    // test comes first and keeps that step from reading beyond the array. Indexes 3, 4, 5, 9, 10
    // give the runs 3-5 and 9-10.
    for (std::size_t i = 1; i <= params.blockCount; ++i)
    {
        if (i < params.blockCount && params.blocks[i].index == params.blocks[i - 1].index + 1)
        {
            continue;
        }
        UpdateParams run = params;
        run.blocks = params.blocks + runStart;
        run.blockCount = i - runStart;
        sum += AwaitUpdateRequest(run);
        runStart = i;
    }
    if (updater)
    {
        updater->ScheduleUpdates(false);
    }
    bytesSinceSync += sum.values[1];
    // When a sync is still running, SyncPagesBeside returns without resetting the count, so the
    // next write over the threshold tries again.
    if (bytesSinceSync >= syncBesideBytes)
    {
        SyncPagesBeside();
    }
    return sum;
}

void Cache::Truncate(TruncateRequest* request)
{
    PROFILE_FUNCTION();
    if (request->HasFlag(PutRequest::PIN_BLOCKS))
    {
        THROW_EXCEPTION(InvalidArgumentException("pin blocks when truncating"));
    }
    InFlight storeWrite(performance.outstandingStoreWrites, 1);
    if (request->blocks.empty())
    {
        THROW_EXCEPTION(InvalidArgumentException("A truncation needs the new last block"));
    }
    // The block is moved out, so the request no longer holds its contents afterwards.
    AwaitTruncateRequest(request->objectId, std::move(request->blocks.front()));
}

void Cache::FlushAll()
{
    logger.Log(LogLevel::Debug, "Initiating a cache flush.");
    // The page file's sync waits for the device, the uploads for the CPU: run beside them, it
    // writes out what the writes left in the page file while the uploads go on, and the sync
    // after the uploads, which the flush still ends with, has only the rest to wait for.
    if (updater && pageMap->GetDirtyBytes() > 0)
    {
        SyncPagesBeside();
    }
    if (updater)
    {
        updater->FlushAll();
    }
    if (pageSync)
    {
        // Taken out of the member before the wait: a throw then leaves no finished sync behind,
        // and a write served meanwhile can start a new one.
        const std::unique_ptr<PageSyncBeside> running = std::move(pageSync);
        running->Await();
    }
    // On the page file's threads too: this fiber waits, the actor's thread serves others.
    pageStore->FinishFlush(pageStore->FlushBeside());
    if (pageSyncFailure)
    {
        // The exchange clears the stored failure as it is thrown, so one failed sync fails one
        // flush and not every later one.
        std::rethrow_exception(std::exchange(pageSyncFailure, nullptr));
    }
    logger.Log(LogLevel::Debug, "Cache flushed.");
}

// Starts a sync of the page file unless one is still running. An ended one is awaited first to
// collect its result, and its failure is stored instead of thrown, since the write that happens to
// call this did not cause it.
void Cache::SyncPagesBeside()
{
    if (pageSync)
    {
        if (!pageSync->HasEnded())
        {
            return;
        }
        const std::unique_ptr<PageSyncBeside> ended = std::move(pageSync);
        try
        {
            ended->Await();
        }
        catch (...)
        {
            // The first failure is kept; later ones are dropped until FlushAll has reported it.
            if (!pageSyncFailure)
            {
                pageSyncFailure = std::current_exception();
            }
        }
    }
    bytesSinceSync = 0;
    pageSync = std::make_unique<PageSyncBeside>(pageStore);
}

// Waits for the uploads of each file in turn. Unlike FlushAll it does not sync the page file, and
// without an updater it does nothing but log.
void Cache::Flush(const VecINodeIds& ids)
{
    for (const INodeId& id : ids)
    {
        logger.Log(LogLevel::Debug, "Initiating a cache flush for id=", id);
        if (updater)
        {
            updater->AwaitFlush(id);
        }
        logger.Log(LogLevel::Debug, "Cache flushed for id=", id);
    }
}

void Cache::ReleaseHeldUploads(const VecINodeIds* ids)
{
    if (!updater)
    {
        return;
    }
    // A null list means all files, whereas an empty list releases nothing.
    if (ids == nullptr)
    {
        updater->ReleaseAllHeldUploads();
        return;
    }
    for (const INodeId& id : *ids)
    {
        updater->ReleaseHeldUploads(id);
    }
}

CacheInfo Cache::GetCacheInfo()
{
    CacheInfo info;
    if (!opened)
    {
        return info;
    }
    info.opened = true;
    info.backendWritesEnabled = updater && updater->AreBackendWritesEnabled();
    info.pageSize = settings.pageSize;
    const std::uint64_t configured =
        collaborators.resizeHelper != nullptr ? collaborators.resizeHelper->GetConfiguredSize() : 0;
    // Four fifths of the configured size: 1000 bytes give 800. The product is taken in float, so
    // large sizes come out rounded.
    info.maxPinnableSize =
        static_cast<std::uint64_t>(static_cast<float>(configured) * static_cast<float>(0.8));
    info.maxConfiguredSize = configured;
    info.readReserveTarget = readReserveTarget;
    info.writeReserveTarget = writeReserveTarget;
    info.availablePagesTarget = availablePagesTarget;
    info.totalPages = GetPageCount();
    info.cacheId = cacheIdStore ? cacheIdStore->ReadCacheIdIfPresent() : std::string();
    return info;
}

// False without an updater: nothing is then held here, and the caller has to see to the truncation
// itself.
bool Cache::HoldTruncationUntilStored(const FileId& objectId,
                                      const FileMetadataOperation& operation)
{
    return updater && updater->HoldTruncation(objectId, operation);
}

void Cache::AwaitTruncateRequest(const FileId& objectId, Block&& lastBlock)
{
    CacheTruncateRequest truncate(this, objectId, std::move(lastBlock));
    try
    {
        truncate.AwaitExecute();
    }
    catch (...)
    {
        // The truncation below commits what is held of the file with it, and a failed one drops
        // it.
        const VecINodeIds ids{objectId};
        ReleaseHeldUploads(&ids);
        throw;
    }
    if (updater)
    {
        updater->ForgetHeldMetadata(objectId);
    }
}

} // namespace BlockStore
