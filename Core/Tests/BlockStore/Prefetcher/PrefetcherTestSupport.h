#pragma once

// Test support for the prefetchers: requests, returned blocks and fetch outcomes built in one
// line each, with the filespace block size the prefetchers' defaults are made for (256 KiB). A
// fixture deriving from PrefetcherTest publishes that size for the test's lifetime.

#include "BlockStore/Cache/Interfaces/GetRequest.h"
#include "BlockStore/Cache/Interfaces/PutRequest.h"
#include "BlockStore/Common/Block.h"
#include "BlockStore/Common/BlockBufferPool.h"
#include "BlockStore/Prefetcher/IoPrefetchContext.h"
#include "BlockStore/Prefetcher/PrefetchOutcome.h"
#include "BlockStore/Prefetcher/PrefetchRange.h"
#include "BlockStore/Prefetcher/Prefetcher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace PrefetcherTesting {

inline constexpr std::uint64_t BlockSize = 256 * 1024;
inline constexpr std::uint8_t Data = BlockStore::PrefetchRange::DataCache;
inline constexpr std::uint8_t Mem = BlockStore::PrefetchRange::MemCache;

inline ExtendedObjectId Object(std::uint64_t counter, std::int32_t snapshot = -1)
{
    return ExtendedObjectId(FileId(1, counter), snapshot);
}

// A client read of [first, end); `flags` and the object size in blocks as given.
inline BlockStore::GetRequest Read(const ExtendedObjectId& id, std::uint32_t first,
                                   std::uint32_t end, std::uint32_t sizeInBlocks = 0,
                                   std::uint32_t flags = 0)
{
    return BlockStore::GetRequest(id, BlockInterval{first, end}, flags, sizeInBlocks, {});
}

// The blocks a read of [first, end) returned, each `dataSize` bytes long.
inline std::vector<BlockStore::Block> Blocks(std::uint32_t first, std::uint32_t end,
                                             std::size_t dataSize = BlockSize)
{
    std::vector<BlockStore::Block> blocks;
    for (std::uint32_t index = first; index < end; ++index)
    {
        blocks.emplace_back(static_cast<std::int32_t>(index), BlockStore::BlockBuffer(dataSize));
    }
    return blocks;
}

// The outcome of a fetch whose blocks carry these "already present" flags: full blocks, each
// flagged one a hit, each other one a miss.
inline BlockStore::PrefetchOutcome Outcome(std::vector<std::uint8_t> flags,
                                           std::uint64_t blockBytes = BlockSize)
{
    BlockStore::PrefetchOutcome outcome;
    for (auto flag : flags)
    {
        (flag != 0 ? outcome.hitBlocks : outcome.missBlocks) += 1;
        (flag != 0 ? outcome.hitBytes : outcome.missBytes) += blockBytes;
    }
    outcome.cachedFlags = std::move(flags);
    return outcome;
}

// A fetch that missed every block of the range.
inline BlockStore::PrefetchOutcome Missed(const BlockStore::PrefetchRange& range)
{
    return Outcome(std::vector<std::uint8_t>(range.Size(), 0));
}

// Offers the read and, when the prefetcher takes it, finishes it at once with its blocks (none
// fetched from below); true when taken.
inline bool ReadThrough(BlockStore::Prefetcher& prefetcher, const BlockStore::GetRequest& request,
                        const BlockStore::IoPrefetchContext& context = {})
{
    auto done = prefetcher.OnGet(request, context);
    if (!done)
    {
        return false;
    }
    done(request, Blocks(request.blocks.first, request.blocks.end));
    return true;
}

// Asks for one block at a time until the prefetcher proposes nothing more.
inline std::vector<BlockStore::PrefetchRange> Drain(BlockStore::Prefetcher& prefetcher)
{
    std::vector<BlockStore::PrefetchRange> ranges;
    for (;;)
    {
        auto next = prefetcher.GetNextPrefetchIos(1);
        if (next.empty())
        {
            return ranges;
        }
        EXPECT_EQ(next.size(), 1u);
        ranges.insert(ranges.end(), next.begin(), next.end());
        if (ranges.size() > 100000)
        {
            ADD_FAILURE() << "the prefetcher never stops proposing";
            return ranges;
        }
    }
}

// The start blocks of the ranges.
inline std::vector<std::uint32_t> Starts(const std::vector<BlockStore::PrefetchRange>& ranges)
{
    std::vector<std::uint32_t> starts;
    for (const auto& range : ranges)
    {
        starts.push_back(range.start);
    }
    return starts;
}

class PrefetcherTest : public ::testing::Test
{
protected:
    void SetUp() override { BlockBufferPool::Instance().SetDataSize(BlockSize); }
    void TearDown() override { BlockBufferPool::Instance().SetDataSize(0); }
};

} // namespace PrefetcherTesting
