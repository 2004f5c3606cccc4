/*
 * Keeps, for one window of blocks, which were fetched ahead of time and which of those a client
 * later read. A fetch books its missed bytes as unproductive, and a client read of a prefetched
 * block moves that block's bytes to the productive total. Fetches and reads use absolute block
 * numbers, which are turned into window positions by subtracting the base.
 */
#include "BlockStore/Prefetcher/PrefetchTracker.h"

#include <algorithm>

namespace BlockStore {

namespace {

// A block the reader's output took comes back without its buffer; the request knows its size.
std::uint64_t BlockDataSize(const GetRequest& request, const Block& block)
{
    // A negative index would become a huge block number in the cast below, so such a block is
    // measured by its buffer.
    if (block.index >= 0)
    {
        const auto inOutput = request.OutputSize(static_cast<std::uint32_t>(block.index));
        if (inOutput != GetRequest::NotInOutput)
        {
            return inOutput;
        }
    }
    return block.buffer.GetSize();
}

} // namespace

PrefetchTracker::PrefetchTracker(std::uint32_t base, std::uint32_t blocks)
    : base(base)
    , states(blocks, NotPrefetched)
    , blockValues(blocks, 0)
{}

void PrefetchTracker::Resize(std::uint32_t blocks)
{
    states.resize(blocks, NotPrefetched);
    blockValues.resize(blocks, 0);
}

void PrefetchTracker::OnPrefetchDone(const PrefetchRange& range, const PrefetchOutcome& outcome)
{
    const auto& flags = outcome.cachedFlags;
    if (!flags.empty() && range.start >= base)
    {
        // With base 100, a range starting at 104 fills positions 4 onwards; flags past the
        // window's end are dropped.
        const std::uint64_t first = range.start - base;
        const std::size_t count = std::max<std::size_t>(1, flags.size());
        for (std::size_t i = 0; i < count && first + i < states.size(); ++i)
        {
            states[first + i] = flags[i] == 0 ? Prefetched : NotPrefetched;
        }
    }
    unproductiveBytes += outcome.missBytes;
}

void PrefetchTracker::OnClientRead(const GetRequest& request, const std::vector<Block>& blocks)
{
    if (!request.blockDataSizes.empty() || request.blocks.first < base)
    {
        return;
    }
    const std::uint64_t first = request.blocks.first - base;
    for (std::size_t i = 0; i < blocks.size() && first + i < states.size(); ++i)
    {
        auto& state = states[first + i];
        if (state != Prefetched)
        {
            continue;
        }
        // The new state makes a second read of the same block count nothing.
        state = PrefetchedAndRead;
        const std::uint64_t size = BlockDataSize(request, blocks[i]);
        productiveBytes += size;
        // The cap stops the unsigned total from wrapping: 3000 minus a 4096-byte block gives 0.
        unproductiveBytes -= std::min(unproductiveBytes, size);
    }
}

PrefetcherStats PrefetchTracker::GetStats() const
{
    PrefetcherStats stats;
    stats.productivePrefetches =
        static_cast<std::uint64_t>(std::count(states.begin(), states.end(), PrefetchedAndRead));
    stats.unproductivePrefetches =
        static_cast<std::uint64_t>(std::count(states.begin(), states.end(), Prefetched));
    stats.productiveBytes = productiveBytes;
    stats.unproductiveBytes = unproductiveBytes;
    stats.ComputeTotals();
    return stats;
}

} // namespace BlockStore
