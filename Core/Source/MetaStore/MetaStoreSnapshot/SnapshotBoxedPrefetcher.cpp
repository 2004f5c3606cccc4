/*
 * Translates between two ways of naming the same snapshot data: keys that carry the snapshot id
 * inside them, and plain keys with the id beside them. Both methods decide by a single begin key
 * and hand whatever is not in a snapshot space to the wrapped prefetcher as it came.
 */
#include "MetaStore/MetaStoreSnapshot/SnapshotBoxedPrefetcher.h"

#include "MetaStore/MetaStoreSnapshot/SnapshotKeyWrap.h"

#include <utility>

SnapshotBoxedPrefetcher::SnapshotBoxedPrefetcher(
    std::unique_ptr<StageCachePrefetcher> prefetcher) noexcept
    : prefetcher(std::move(prefetcher))
{}

void SnapshotBoxedPrefetcher::OnStageQuery(const StageQuery& query)
{
    if (!SnapshotKeyWrap::IsSnapshotRange(query.range))
    {
        prefetcher->OnStageQuery(query);
        return;
    }
    StageQuery plain(SnapshotKeyWrap::UnwrapRange(query.range));
    plain.snapshotId = SnapshotKeyWrap::GetSnapshotId(query.range.begin);
    plain.limits = query.limits;
    prefetcher->OnStageQuery(plain);
}

void SnapshotBoxedPrefetcher::PostprocessResponse(PrefetchContext context, std::uint32_t snapshot,
                                                  const StageDataSet& data)
{
    if (data.empty() || !SnapshotKeyWrap::IsSnapshotRange(data.front().GetRange()))
    {
        prefetcher->PostprocessResponse(std::move(context), snapshot, data);
        return;
    }
    StageDataSet plain;
    plain.reserve(data.size());
    for (const StageKeyRangeData& element : data)
    {
        // Each element is unwrapped by its own keys, yet one id is passed for the whole set, so
        // its ranges must all belong to one snapshot.
        plain.push_back(SnapshotKeyWrap::UnwrapRangeData(element));
    }
    prefetcher->PostprocessResponse(
        std::move(context), SnapshotKeyWrap::GetSnapshotId(data.front().GetRange().begin), plain);
}
