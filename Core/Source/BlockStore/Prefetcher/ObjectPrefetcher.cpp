/*
 * Follows one sequential read stream of one object and proposes the blocks ahead of it. OnGet
 * accepts reads that start inside the stream's window and AddIo moves the stream on, raising its
 * confidence `seq`; GetNextPrefetchIos then issues blocks up to a horizon scaled by that
 * confidence. Issued blocks stay in inFlightBlocks until OnPrefetchFinished removes them. A read
 * that misses blocks already prefetched, with none of its blocks still in flight, resets the
 * stream and makes the prefetcher inactive. The kind, memory or data cache, selects the horizon,
 * the offset and the moment of the miss check.
 */
#include "BlockStore/Prefetcher/ObjectPrefetcher.h"

#include "BlockStore/Common/BlockBufferPool.h"
#include "Common/Profile/ProfileScope.h"

#include <algorithm>
#include <cmath>

namespace BlockStore {

// Rounds up, so 10 bytes in blocks of 4 need 3. A block size of 0 gives 0, and huge results are
// capped at 4294967040, the largest float below 2^32.
std::uint32_t BlocksForBytes(std::uint64_t bytes, std::uint64_t blockSize)
{
    if (blockSize == 0)
    {
        return 0;
    }
    const float blocks = std::ceil(static_cast<float>(bytes) / static_cast<float>(blockSize));
    // The float limit rounds up to 2^32, which would not convert.
    if (blocks >= 4294967040.0f)
    {
        return 4294967040u;
    }
    return static_cast<std::uint32_t>(blocks);
}

namespace {

// Turns an exclusive end into the last index; an end of 0 stays 0 instead of wrapping.
std::uint32_t LastIndexOf(std::uint32_t end)
{
    return end == 0 ? 0 : end - 1;
}

} // namespace

// A first read of [0, 4) with offset 8 gives last requested block 3 and window end 12.
// nextPrefetchBlock starts at 4, without the offset; AddIo lifts it to 12 when the read is
// recorded.
ObjectPrefetcher::PrefetchStream::PrefetchStream(std::uint32_t ioStart, std::uint32_t ioLimit,
                                                 std::uint32_t sequentialSteps,
                                                 std::uint32_t offset)
    : lastRequestedBlock(LastIndexOf(ioLimit))
    , nextPrefetchBlock(ioLimit)
    , windowStart(ioStart)
    , windowEnd(offset + ioLimit)
    , sequentialSteps(sequentialSteps)
    , offset(offset)
    , tracker(ioStart, ioLimit > ioStart ? ioLimit - ioStart : 0)
{}

ObjectPrefetcher::ObjectPrefetcher(const PrefetcherConfig& config, const GetRequest& request,
                                   std::uint8_t kind)
    : Logger(kind == PrefetchRange::MemCache ? "MemObjectPrefetcher" : "DataObjectPrefetcher")
    , config(config)
    , kind(kind)
    , objectId(request.id)
    , name("ObjectPrefetcher(" + request.id.ToString() + ")")
    , blockSize(BlockBufferPool::Instance().GetDataSize())
{
    // A size of 0 yields no last index, and subtracting 1 from it would wrap to the highest block
    // number.
    if (request.sizeInBlocks != 0)
    {
        lastBlock = request.sizeInBlocks - 1;
    }
    const bool memory = kind == PrefetchRange::MemCache;
    maxPrefetchBlockHorizon = BlocksForBytes(
        memory ? config.memPrefetchHorizonBytes : config.prefetchHorizonBytes, blockSize);
    // The data half starts where the memory half's horizon ends, so that the two do not fetch the
    // same blocks.
    const std::uint32_t offset =
        memory ? 0 : BlocksForBytes(config.memPrefetchHorizonBytes, blockSize);
    stream =
        PrefetchStream(request.blocks.first, request.blocks.end,
                       memory ? config.memSequentialSteps : config.dataSequentialSteps, offset);
    Log(LogLevel::Trace, "maxPrefetchBlockHorizon=", maxPrefetchBlockHorizon, ", offset=", offset);
}

// Reads ------------------------------------------------------------------------------------

Prefetcher::GetFinishedCallback ObjectPrefetcher::OnGet(const GetRequest& request,
                                                        const IoPrefetchContext&)
{
    PROFILE_FUNCTION();
    if (request.id != objectId)
    {
        return {};
    }
    if (request.sizeInBlocks != 0)
    {
        lastBlock = request.sizeInBlocks - 1;
    }
    const std::uint32_t ioStart = request.blocks.first;
    // Only the start of the read is tested, and the window's end is included because the next
    // sequential read begins exactly there: with a window of 0 to 12, a start at 12 is taken and
    // one at 13 is declined.
    if (ioStart < stream.windowStart || ioStart > stream.windowEnd)
    {
        return {};
    }
    // Counted before any proposal is asked for, since PrefetchLimit shortens the data half's
    // horizon while no read is under way.
    clientReadsInFlight += 1;
    AddIo(ioStart, request.blocks.end);

    // Fixed before the read goes on and captured by value, so that a prefetch finishing during the
    // read is not held against it. It stays empty while nothing has been prefetched past the
    // window's start.
    BlockInterval prefetched;
    if (prefetchedUpTo >= stream.windowStart)
    {
        prefetched = BlockInterval{stream.windowStart, prefetchedUpTo};
    }
    // The memory cache could not serve the whole read although the blocks should have been
    // prefetched into it: the reader is not following this stream.
    if (kind == PrefetchRange::MemCache && request.HasFlag(GetRequest::MEMCACHE_REMAINDER) &&
        CheckPrefetchMiss(request, prefetched))
    {
        // CheckPrefetchMiss has already reset the stream, so no finish callback is needed.
        return {};
    }
    return [self = shared_from_this(), prefetched](const GetRequest& finished,
                                                   const std::vector<Block>& blocks) {
        self->OnClientReadFinished(finished, blocks, prefetched);
    };
}

void ObjectPrefetcher::OnClientReadFinished(const GetRequest& request,
                                            const std::vector<Block>& blocks,
                                            const BlockInterval& prefetched)
{
    if (request.id != objectId)
    {
        return;
    }
    // The minimum keeps the counter at 0 instead of wrapping when it is 0 already.
    clientReadsInFlight -= std::min<std::uint32_t>(clientReadsInFlight, 1);
    // The data cache had to fetch from below although the blocks should have been prefetched.
    if (kind == PrefetchRange::DataCache && request.cacheMissBlocks != 0)
    {
        CheckPrefetchMiss(request, prefetched);
    }
    stream.tracker.OnClientRead(request, blocks);
    if (!blocks.empty())
    {
        // Looks at the last element only, so the blocks must come in ascending order.
        RaiseLastBlock(blocks.back().index);
    }
}

// Can only lift the bound. OnTruncate and OnDelete overwrite it, as does OnGet when the request
// carries a size.
void ObjectPrefetcher::RaiseLastBlock(std::int32_t lastIndex)
{
    // The metadata-only block (-2) and moved-out slots (-1) say nothing about the size; taken
    // as unsigned they would lift every bound.
    if (lastIndex < 0)
    {
        return;
    }
    // The bound is the last block that exists, as the object's size gives it: one more would send
    // a GET for a block nobody wrote.
    lastBlock = std::max(lastBlock, static_cast<std::uint32_t>(lastIndex));
}

void ObjectPrefetcher::AddIo(std::uint32_t ioStart, std::uint32_t ioEnd)
{
    // With offset 8, a read of [4, 8) gives 16: the window and the next block to prefetch both
    // move there unless they are already further.
    const std::uint32_t ahead = stream.offset + ioEnd;
    if (ahead > stream.windowEnd)
    {
        stream.windowEnd = ahead;
        stream.tracker.Resize(ahead - stream.windowStart);
    }
    // Taking the maximum keeps a reader that lags behind the prefetching from having issued blocks
    // proposed again.
    stream.nextPrefetchBlock = std::max(stream.nextPrefetchBlock, ahead);
    stream.ioCount += 1;
    if (stream.ioCount >= 2)
    {
        // A single read proves no sequence, so confidence grows from the second on. With 4 steps,
        // each such read adds 0.25 until 1 is reached.
        stream.seq = std::min(stream.seq + 1.0 / stream.sequentialSteps, 1.0);
    }
    Log(LogLevel::Trace, "stream(", static_cast<const void*>(&stream), ") | seq(", objectId.fileId,
        ") = ", stream.seq, ", io(", ioStart, ", ", ioEnd, "), ", "blockRange(", stream.windowStart,
        ", ", stream.windowEnd, "), ", "lastRequestedBlock(", stream.lastRequestedBlock, ")");
    // Follows the latest read even when it lies further back, and the horizon in PrefetchLimit is
    // measured from here.
    stream.lastRequestedBlock = LastIndexOf(ioEnd);
    if (ahead < stream.windowEnd)
    {
        Log(LogLevel::Trace, "stream(", static_cast<const void*>(&stream), ") | skipPrefetch(",
            objectId.fileId, ", [", ioStart, ", ", ioEnd, ")");
    }
}

std::uint64_t ObjectPrefetcher::GetHits(const GetRequest& request, const IoPrefetchContext&)
{
    if (request.id != objectId)
    {
        return 0;
    }
    // With offset 8, last requested block 3 and next prefetch block 20, a read of [4, 16) is cut
    // to [11, 16) and counts 5 hits.
    const std::uint32_t lo =
        std::max(stream.offset + stream.lastRequestedBlock, request.blocks.first);
    const std::uint32_t hi = std::min(request.blocks.end, stream.nextPrefetchBlock - 1);
    return hi > lo ? hi - lo : 0;
}

// Proposals --------------------------------------------------------------------------------

std::uint32_t ObjectPrefetcher::PrefetchLimit() const
{
    std::uint32_t horizon = maxPrefetchBlockHorizon;
    // Until a client read of the stream is on its way the stream reaches only part of its
    // horizon, so that a stream that stopped does not keep filling the cache.
    if (kind == PrefetchRange::DataCache && clientReadsInFlight == 0 &&
        config.horizonRampDivisor != 0)
    {
        const std::uint64_t divisor = config.horizonRampDivisor;
        // Division rounded up, so a horizon above 0 keeps at least one block: 10 blocks with
        // divisor 4 become 3. The 64-bit sum cannot overflow.
        horizon = static_cast<std::uint32_t>((std::uint64_t{horizon} + divisor - 1) / divisor);
    }
    // Index of the last block allowed, inclusive. Last requested block 3, horizon 16 and
    // confidence 0.5 give 11, or 9 if the object's last block is 9. The data half proposes nothing
    // until this passes its offset.
    const std::uint32_t limit =
        stream.lastRequestedBlock + static_cast<std::uint32_t>(horizon * stream.seq);
    return std::min(lastBlock, limit);
}

// Only computes the range; OnPrefetchIssued records it. The inclusive limit becomes an exclusive
// end in 64 bits, so adding 1 or the count cannot wrap. Next block 12, count 4 and limit 13 give
// [12, 14).
BlockInterval ObjectPrefetcher::GetNextPrefetchRange(std::uint32_t count)
{
    const std::uint32_t prefetchLimit = PrefetchLimit();
    const std::uint64_t limit = std::min<std::uint64_t>(
        std::uint64_t{prefetchLimit} + 1, std::uint64_t{stream.nextPrefetchBlock} + count);
    BlockInterval range;
    if (stream.nextPrefetchBlock < limit)
    {
        range = BlockInterval{stream.nextPrefetchBlock, static_cast<std::uint32_t>(limit)};
    }
    Log(LogLevel::Trace, "stream(", static_cast<const void*>(&stream),
        ") | GetNextPrefetchRange | ", "nextPrefetchBlock=", stream.nextPrefetchBlock,
        ", prefetchLimit=", prefetchLimit, ", limit=", limit, ", prefetch=", "(", range.first, ", ",
        range.end, ")");
    return range;
}

// Moves the stream past the range, so that the next proposal starts behind it. The window grows
// along, because a reader that catches up with prefetched blocks must still be accepted.
void ObjectPrefetcher::OnPrefetchIssued(const BlockInterval& range)
{
    if (range.end > stream.nextPrefetchBlock)
    {
        stream.nextPrefetchBlock = range.end;
        if (stream.nextPrefetchBlock > stream.windowEnd)
        {
            stream.windowEnd = stream.nextPrefetchBlock;
            stream.tracker.Resize(range.end - stream.windowStart);
        }
    }
    // Kept block by block, since CheckPrefetchMiss and IsRangeInFlight ask about ranges that need
    // not match the issued ones.
    for (std::uint32_t block = range.first; block < range.end; ++block)
    {
        inFlightBlocks.insert(block);
    }
}

// Returns at most one range and marks it issued at once. The caller must report its end through
// OnPrefetchFinished; otherwise its blocks stay in flight and go on excusing misses.
std::vector<PrefetchRange> ObjectPrefetcher::GetNextPrefetchIos(std::uint32_t count)
{
    PROFILE_FUNCTION();
    const BlockInterval range = GetNextPrefetchRange(count);
    if (range.IsEmpty())
    {
        return {};
    }
    OnPrefetchIssued(range);
    return {PrefetchRange{objectId, range.first, range.end, kind, 0}};
}

void ObjectPrefetcher::OnPrefetchFinished(const PrefetchRange& range,
                                          const PrefetchOutcome& outcome)
{
    PROFILE_FUNCTION();
    // A high-water mark, as ranges may finish out of order. If [8, 12) ends before [4, 8), the
    // mark is 12 while blocks 4 to 7 are still in flight, which CheckPrefetchMiss takes into
    // account.
    prefetchedUpTo = std::max(prefetchedUpTo, range.limit);
    for (std::uint32_t block = range.start; block < range.limit; ++block)
    {
        inFlightBlocks.erase(block);
    }
    // The empty outcome of a failed or refused read is kept out of the statistics.
    if (outcome.hitBlocks + outcome.missBlocks != 0)
    {
        stream.tracker.OnPrefetchDone(range, outcome);
    }
}

bool ObjectPrefetcher::IsRangeInFlight(const PrefetchRange& range) const
{
    if (range.objectId != objectId)
    {
        return false;
    }
    // Every block must be in flight; the first one that is not settles the answer.
    for (std::uint32_t block = range.start; block < range.limit; ++block)
    {
        if (!inFlightBlocks.contains(block))
        {
            return false;
        }
    }
    return true;
}

// Misses and retirement ----------------------------------------------------------------------

bool ObjectPrefetcher::CheckPrefetchMiss(const GetRequest& request, const BlockInterval& prefetched)
{
    const BlockInterval io = request.blocks;
    // Both intervals are half-open, so a read of [12, 16) does not touch a prefetched [0, 12) and
    // is no miss.
    if (request.id != objectId || prefetched.IsEmpty() || io.first >= prefetched.end ||
        prefetched.first >= io.end)
    {
        return false;
    }
    // A block still on its way explains the miss.
    const auto inFlight = inFlightBlocks.lower_bound(io.first);
    // The set is ordered, so lower_bound finds the first block in flight at or after the read's
    // start. One such block inside the read excuses all of it.
    if (inFlight != inFlightBlocks.end() && *inFlight < io.end)
    {
        return false;
    }
    Log(LogLevel::Debug, "Detected ",
        request.HasFlag(GetRequest::MEMCACHE_REMAINDER) ? "memcache " : "",
        "page miss within the prefetched interval, objectId(", request.id.fileId, "), prefetched(",
        prefetched.first, ", ", prefetched.end, "), requested(", io.first, ", ", io.end,
        "). Resetting object prefetcher stream...");
    Reset();
    return true;
}

// Retires the stream. Its statistics must be added to retiredStats before the stream is replaced,
// or they would be lost. inFlightBlocks is left alone, because prefetches already issued still
// finish later and remove their own blocks.
void ObjectPrefetcher::Reset()
{
    active = false;
    retiredStats += stream.tracker.GetStats();
    stream = PrefetchStream(0, 0, config.dataSequentialSteps, 0);
    lastBlock = NoLastBlock;
    prefetchedUpTo = 0;
}

// Adds the current stream to the retired ones, so the figures survive a reset. ComputeTotals comes
// last, once the four sums are complete.
PrefetcherStats ObjectPrefetcher::GetStats()
{
    PrefetcherStats stats = retiredStats;
    const PrefetcherStats current = stream.tracker.GetStats();
    stats.productivePrefetches += current.productivePrefetches;
    stats.productiveBytes += current.productiveBytes;
    stats.unproductivePrefetches += current.unproductivePrefetches;
    stats.unproductiveBytes += current.unproductiveBytes;
    stats.ComputeTotals();
    return stats;
}

// Writes, deletes, truncates, horizon ------------------------------------------------------

Prefetcher::PutFinishedCallback ObjectPrefetcher::OnPut(const PutRequest&)
{
    // The object is compared when the write has finished, and only then may the bound rise: a
    // block not yet written must not be prefetched.
    return [self = shared_from_this()](const PutRequest& written) {
        if (self->objectId == written.objectId && !written.blocks.empty())
        {
            self->RaiseLastBlock(written.blocks.back().index);
        }
    };
}

void ObjectPrefetcher::OnDelete(const FileId& fileId)
{
    if (objectId == fileId)
    {
        // PrefetchLimit then yields 0, so a stream already past block 0 proposes nothing more
        // until a write or a read raises the bound.
        lastBlock = 0;
    }
}

// Affects later proposals only; ranges already issued run to their end.
void ObjectPrefetcher::OnTruncate(const FileId& fileId, std::uint32_t blockBound)
{
    if (objectId == fileId)
    {
        lastBlock = blockBound;
    }
}

void ObjectPrefetcher::SetPrefetchHorizon(const std::uint64_t& bytes)
{
    // The memory horizon is fixed at construction because the data half's offset was derived from
    // the same setting; changing one alone would open a gap or an overlap between the halves.
    if (kind == PrefetchRange::MemCache)
    {
        return;
    }
    config.prefetchHorizonBytes = bytes;
    // Takes effect with the next proposal, as PrefetchLimit reads it afresh.
    maxPrefetchBlockHorizon = BlocksForBytes(bytes, blockSize);
    Log(LogLevel::Debug, "Updated config maxPrefetchBlockHorizon=", bytes);
}

} // namespace BlockStore
