#pragma once

#include "BlockStore/Cache/Interfaces/GetRequest.h"
#include "BlockStore/Common/Block.h"
#include "BlockStore/Prefetcher/PrefetchOutcome.h"
#include "BlockStore/Prefetcher/PrefetchRange.h"
#include "BlockStore/Prefetcher/PrefetcherStats.h"

#include <cstdint>
#include <vector>

namespace BlockStore {

// Which blocks of a window [base, base + size) were prefetched, and of those which a client read
// afterwards, with the bytes of each. One per stream of an object prefetcher and per file of a
// directory prefetcher. A plain value.
class PrefetchTracker
{
public:
    enum State : std::uint8_t
    {
        NotPrefetched = 0,
        Prefetched = 1,
        PrefetchedAndRead = 2,
    };

    PrefetchTracker() = default;
    PrefetchTracker(std::uint32_t base, std::uint32_t blocks);

    // Makes the window exactly `blocks` long; new blocks are not prefetched.
    void Resize(std::uint32_t blocks);
    // Records the fetch of a range: each flagged block inside the window becomes prefetched
    // (fetched by this read) or not (already present below); the missed bytes count as
    // unproductive. A failed fetch (no flags, counters 0) changes nothing.
    void OnPrefetchDone(const PrefetchRange& range, const PrefetchOutcome& outcome);
    // Records a finished client read: each prefetched block it returned becomes productive. Reads
    // the memory cache served (per-block sizes recorded) are left out: they never reached the
    // prefetched data below.
    void OnClientRead(const GetRequest& request, const std::vector<Block>& blocks);

    // The counts and bytes of this window, totals included.
    PrefetcherStats GetStats() const;

    std::uint32_t GetBase() const { return base; }
    std::uint32_t GetSize() const { return static_cast<std::uint32_t>(states.size()); }
    State GetState(std::uint32_t index) const { return static_cast<State>(states.at(index)); }
    std::uint64_t GetProductiveBytes() const { return productiveBytes; }
    std::uint64_t GetUnproductiveBytes() const { return unproductiveBytes; }

private:
    std::uint32_t base = 0;
    std::uint64_t productiveBytes = 0;
    std::uint64_t unproductiveBytes = 0;
    std::vector<std::uint8_t> states;
    // Kept zeroed and as long as `states`; room for per-block figures.
    std::vector<std::uint64_t> blockValues;
};

} // namespace BlockStore
