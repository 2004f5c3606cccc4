/*
 * Carries prefetch calls down to the cache's context, wrapping plain ranges into snapshot keys on
 * the way. The snapshot id passed with the call, not the keys, decides whether a range is wrapped,
 * so callers must pass ranges that are still plain.
 */
#include "MetaStore/MetaStoreSnapshot/SnapshotStageRequestContext.h"

#include "MetaStore/MetaStoreSnapshot/SnapshotKeyWrap.h"

#include <utility>

SnapshotStageRequestContext::SnapshotStageRequestContext(
    std::unique_ptr<StagePrefetcherContext> context) noexcept
    : context(std::move(context))
{}

bool SnapshotStageRequestContext::IsRangeCached(const BoxedRange& range, std::uint32_t snapshot)
{
    if (snapshot == StageQuery::LiveSnapshot)
    {
        return context->IsRangeCached(range, snapshot);
    }
    return context->IsRangeCached(SnapshotKeyWrap::WrapRange(snapshot, range), snapshot);
}

std::unique_ptr<StageIterator> SnapshotStageRequestContext::GetLocalIterator(StageQuery& query)
{
    return context->GetLocalIterator(query);
}

void SnapshotStageRequestContext::Prefetch(std::vector<BoxedRange>& ranges, std::uint32_t snapshot,
                                           PrefetchContext prefetchContext)
{
    if (snapshot == StageQuery::LiveSnapshot)
    {
        context->Prefetch(ranges, snapshot, std::move(prefetchContext));
        return;
    }
    // The wrapped ranges go into a list of their own, so for a snapshot the caller's list keeps
    // its plain ranges, whatever the inner context does with the one it gets.
    std::vector<BoxedRange> wrapped;
    wrapped.reserve(ranges.size());
    for (const BoxedRange& range : ranges)
    {
        wrapped.push_back(SnapshotKeyWrap::WrapRange(snapshot, range));
    }
    context->Prefetch(wrapped, snapshot, std::move(prefetchContext));
}
