/*
 * Forwards each call to two object prefetchers over the same stream and merges what they return.
 * Reads and writes go to both halves, and their finish callbacks are chained, memory half first.
 * Proposals come from the memory half first, and the data half fills whatever is left of the
 * requested count. Most entry points ask IsActive, which is false once either half has reset
 * itself.
 */
#include "BlockStore/Prefetcher/CombinedObjectPrefetcher.h"

#include "Common/Profile/ProfileScope.h"

#include <utility>

namespace BlockStore {

CombinedObjectPrefetcher::CombinedObjectPrefetcher(const PrefetcherConfig& config,
                                                   const GetRequest& request)
    : data(std::make_shared<ObjectPrefetcher>(config, request, PrefetchRange::DataCache))
    , mem(std::make_shared<ObjectPrefetcher>(config, request, PrefetchRange::MemCache))
{}

Prefetcher::GetFinishedCallback CombinedObjectPrefetcher::OnGet(const GetRequest& request,
                                                                const IoPrefetchContext& context)
{
    PROFILE_FUNCTION();
    // Both halves follow every read, so that neither stream falls behind the other.
    auto memDone = mem->OnGet(request, context);
    auto dataDone = data->OnGet(request, context);
    // Tested only after both OnGet calls, because the memory half may detect a miss and reset
    // itself inside its OnGet, which ends the pair during this very read.
    if (!IsActive() || !dataDone)
    {
        return {};
    }
    // The data half's window reaches further by its offset. With an offset of 8 and a first read
    // of [0, 4), a read starting at block 10 is taken by the data half alone.
    if (!memDone)
    {
        return dataDone;
    }
    return [memDone = std::move(memDone), dataDone = std::move(dataDone)](
               const GetRequest& finished, const std::vector<Block>& blocks) {
        memDone(finished, blocks);
        dataDone(finished, blocks);
    };
}

Prefetcher::PutFinishedCallback CombinedObjectPrefetcher::OnPut(const PutRequest& request)
{
    if (!IsActive())
    {
        return {};
    }
    auto memDone = mem->OnPut(request);
    auto dataDone = data->OnPut(request);
    return
        [memDone = std::move(memDone), dataDone = std::move(dataDone)](const PutRequest& written) {
            if (memDone)
            {
                memDone(written);
            }
            if (dataDone)
            {
                dataDone(written);
            }
        };
}

std::vector<PrefetchRange> CombinedObjectPrefetcher::GetNextPrefetchIos(std::uint32_t count)
{
    PROFILE_FUNCTION();
    if (!IsActive())
    {
        return {};
    }
    std::vector<PrefetchRange> ranges = mem->GetNextPrefetchIos(count);
    std::uint64_t blocks = 0;
    for (auto& range : ranges)
    {
        // Set only if every block of the range is in flight in the data half; a single absent
        // block leaves it 0.
        range.overlap = data->IsRangeInFlight(range) ? 1 : 0;
        blocks += range.Size();
        // Leaving here keeps count - blocks below from wrapping. With count 8, a memory range of 5
        // blocks leaves 3 for the data half.
        if (blocks >= count)
        {
            return ranges;
        }
    }
    auto dataRanges = data->GetNextPrefetchIos(static_cast<std::uint32_t>(count - blocks));
    ranges.insert(ranges.end(), dataRanges.begin(), dataRanges.end());
    return ranges;
}

void CombinedObjectPrefetcher::OnDelete(const FileId& fileId)
{
    if (IsActive())
    {
        mem->OnDelete(fileId);
        data->OnDelete(fileId);
    }
}

void CombinedObjectPrefetcher::OnTruncate(const FileId& fileId, std::uint32_t blockBound)
{
    if (IsActive())
    {
        mem->OnTruncate(fileId, blockBound);
        data->OnTruncate(fileId, blockBound);
    }
}

void CombinedObjectPrefetcher::OnPrefetchFinished(const PrefetchRange& range,
                                                  const PrefetchOutcome& outcome)
{
    PROFILE_FUNCTION();
    (range.kind == PrefetchRange::MemCache ? mem : data)->OnPrefetchFinished(range, outcome);
}

void CombinedObjectPrefetcher::SetPrefetchHorizon(const std::uint64_t& bytes)
{
    // The memory half ignores this call, so only the data half's horizon changes.
    mem->SetPrefetchHorizon(bytes);
    data->SetPrefetchHorizon(bytes);
}

PrefetcherStats CombinedObjectPrefetcher::GetStats()
{
    return data->GetStats();
}

std::uint64_t CombinedObjectPrefetcher::GetHits(const GetRequest& request,
                                                const IoPrefetchContext& context)
{
    // The data half counts from its offset past the last requested block, which is as far as the
    // memory half's horizon reaches.
    return mem->GetHits(request, context) + data->GetHits(request, context);
}

const std::string& CombinedObjectPrefetcher::GetName()
{
    return data->GetName();
}

void CombinedObjectPrefetcher::Reset()
{
    mem->Reset();
    data->Reset();
}

bool CombinedObjectPrefetcher::IsActive()
{
    return data->IsActive() && mem->IsActive();
}

} // namespace BlockStore
