#pragma once

#include "MetaStore/Common/StagePrefetcherContext.h"

#include <memory>

// The cache stage's prefetcher context as prefetch plug-ins above the snapshot stage see it: they
// name snapshot data by plain keys and a snapshot id, the cache holds it under snapshot keys.
class SnapshotStageRequestContext final : public StagePrefetcherContext
{
public:
    // REQUIRES: context is not null.
    explicit SnapshotStageRequestContext(std::unique_ptr<StagePrefetcherContext> context) noexcept;

    // For a snapshot the cache is asked about the range wrapped for it.
    bool IsRangeCached(const BoxedRange& range, std::uint32_t snapshot) override;
    // Passed on unchanged.
    std::unique_ptr<StageIterator> GetLocalIterator(StageQuery& query) override;
    // For a snapshot the ranges are wrapped for it before they go down.
    void Prefetch(std::vector<BoxedRange>& ranges, std::uint32_t snapshot,
                  PrefetchContext context) override;

private:
    std::unique_ptr<StagePrefetcherContext> context;
};
