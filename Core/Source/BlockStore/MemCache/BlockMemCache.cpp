/*
 * Keeps blocks in an LRU cache keyed by object and block index, and reports calls to a tracer
 * while that is recording. The existence of `cache` is the whole running state: Start creates it,
 * Stop destroys it, and the other methods test it before use. Invalidation by file or by range
 * becomes a pair of keys for DropBetween, which relies on operator<, while a list of blocks is
 * erased key by key.
 */
#include "BlockStore/MemCache/BlockMemCache.h"

#include "BlockStore/Common/BlockBuffer.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/EventTracer.h"
#include "Common/Profile/EventTracerManager.h"
#include "Common/Tuple/Tuple.h"

#include <boost/numeric/conversion/cast.hpp>

#include <limits>
#include <string>
#include <tuple>

namespace BlockStore {

namespace BlockMemCacheLocal {

// The object key of a trace event: the file id as a version element, the snapshot id as an
// integer element.
Tuple ObjectKey(const ExtendedObjectId& id)
{
    return MakeTuple(id.fileId, static_cast<std::uint32_t>(id.snapshotId));
}

} // namespace BlockMemCacheLocal

bool operator<(const MemCacheKey& left, const MemCacheKey& right)
{
    // The tuples refer to the temporaries made by the casts, which live only to the end of this
    // expression; storing a tuple in a variable would leave it dangling.
    return std::forward_as_tuple(left.id.fileId, static_cast<std::uint32_t>(left.id.snapshotId),
                                 left.blockIndex) <
           std::forward_as_tuple(right.id.fileId, static_cast<std::uint32_t>(right.id.snapshotId),
                                 right.blockIndex);
}

std::size_t MemCacheKeyHash::operator()(const MemCacheKey& key) const
{
    // Covers the same fields as operator==, since equal keys must have equal hashes.
    std::size_t hash = std::hash<ExtendedObjectId>()(key.id);
    hash ^= static_cast<std::size_t>(key.blockIndex) + 0x9e3779b97f4a7c15ULL + (hash << 6) +
            (hash >> 2);
    return hash;
}

BlockMemCache::BlockMemCache()
    : tracer(EventTracerManager::GetTracer("FileStoreCache"))
{}

BlockMemCache::~BlockMemCache() = default;

// The page count divides before adding one: with 4096-byte blocks, 4096 bytes give 4095 / 4096 + 1
// = 1 page and 4097 bytes give 4096 / 4096 + 1 = 2.
void BlockMemCache::Start(std::uint64_t sizeBytes)
{
    if (cache)
    {
        THROW_EXCEPTION(InvalidStateException("Already running!"));
    }
    // Tested before the block size, so 0 is accepted even while that size is unknown; it also
    // keeps `sizeBytes - 1` from wrapping around.
    if (sizeBytes == 0)
    {
        return;
    }
    const std::uint64_t blockSize = BlockBuffer::GetBlockDataSize();
    // A data path built before the file system set the block size: its pages have no size yet.
    if (blockSize == 0)
    {
        THROW_EXCEPTION(InvalidStateException(
            "The memory cache cannot start before the filespace block size is known"));
    }
    // Rounded up; a count beyond 32 bits throws positive_overflow.
    const auto pages = boost::numeric_cast<std::uint32_t>((sizeBytes - 1) / blockSize + 1);
    cache = std::make_unique<Cache>(pages);
}

void BlockMemCache::Stop()
{
    cache.reset();
}

std::uint32_t BlockMemCache::GetCapacity() const
{
    return cache ? static_cast<std::uint32_t>(cache->GetCapacity()) : 0;
}

std::uint64_t BlockMemCache::GetSize() const
{
    return cache ? cache->Size() : 0;
}

const Block* BlockMemCache::Get(const ExtendedObjectId& id, std::uint32_t blockIndex,
                                int* accessCount) const
{
    if (tracer->IsRecording())
    {
        tracer->Trace(std::string("Get(const ExtendedObjectId &, const uint32, int *) const"),
                      BlockMemCacheLocal::ObjectKey(id), blockIndex);
    }
    if (!cache)
    {
        return nullptr;
    }
    Cache::Entry* entry = cache->Find(MemCacheKey{id, blockIndex});
    if (entry == nullptr)
    {
        return nullptr;
    }
    cache->Touch(*entry);
    MemCacheValue& value = entry->second;
    // Raised before it is reported, so the first read after a Put yields 1, which callers can use
    // to recognise a first access.
    ++value.accessCount;
    if (accessCount != nullptr)
    {
        *accessCount = static_cast<int>(value.accessCount);
    }
    return &value.block;
}

const Block* BlockMemCache::Put(const ExtendedObjectId& id, std::uint32_t blockIndex, Block&& block)
{
    if (tracer->IsRecording())
    {
        tracer->Trace(std::string("Put(const ExtendedObjectId &, const uint32, Block &&)"),
                      BlockMemCacheLocal::ObjectKey(id), blockIndex);
    }
    if (!cache)
    {
        // Moving into a local that dies here leaves the caller's block moved out, just as when the
        // cache is running.
        Block dropped(std::move(block));
        return nullptr;
    }
    Cache::Entry* entry =
        cache->Put(MemCacheKey{id, blockIndex}, MemCacheValue{std::move(block), 0});
    return entry == nullptr ? nullptr : &entry->second.block;
}

void BlockMemCache::InvalidateFile(const ExtendedObjectId& id)
{
    if (tracer->IsRecording())
    {
        tracer->Trace(std::string("InvalidateFile(const ExtendedObjectId &)"),
                      BlockMemCacheLocal::ObjectKey(id));
    }
    // Both bounds carry the same id, so keys of other objects fall outside them whatever their
    // block index.
    DropBetween(MemCacheKey{id, 0}, MemCacheKey{id, std::numeric_limits<std::uint32_t>::max()});
}

void BlockMemCache::InvalidateRange(const ExtendedObjectId& id,
                                    const Interval<std::uint32_t>& blocks)
{
    if (tracer->IsRecording())
    {
        tracer->Trace(std::string("InvalidateRange(const ExtendedObjectId &, const "
                                  "Interval<uint32> &)"),
                      BlockMemCacheLocal::ObjectKey(id));
    }
    // The end is excluded: [3, 5) drops blocks 3 and 4 and keeps 5. If `first` is not below `end`,
    // no key matches.
    DropBetween(MemCacheKey{id, blocks.first}, MemCacheKey{id, blocks.end});
}

void BlockMemCache::InvalidateBlocks(const ExtendedObjectId& id,
                                     const std::vector<std::uint32_t>& blocks)
{
    if (tracer->IsRecording())
    {
        tracer->Trace(
            std::string("InvalidateBlocks(const ExtendedObjectId &, const vector<uint32> &)"),
            BlockMemCacheLocal::ObjectKey(id));
    }
    if (!cache)
    {
        return;
    }
    for (const std::uint32_t index : blocks)
    {
        cache->Erase(MemCacheKey{id, index});
    }
}

// Erases the keys in the half-open range [low, high), using only operator< on both bounds.
void BlockMemCache::DropBetween(const MemCacheKey& low, const MemCacheKey& high)
{
    if (!cache)
    {
        return;
    }
    cache->EraseIf(
        [&](const MemCacheKey& key, const MemCacheValue&) { return !(key < low) && key < high; });
}

} // namespace BlockStore
