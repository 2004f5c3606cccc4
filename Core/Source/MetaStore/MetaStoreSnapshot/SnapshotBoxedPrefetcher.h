#pragma once

#include "MetaStore/Common/StageCachePrefetcher.h"

#include <memory>

// Stands between the cache stage and a prefetch plug-in: the cache serves snapshot reads with
// snapshot keys, the plug-in works on plain keys with the snapshot id beside them. Queries and
// fetched data in snapshot keys reach the plug-in translated; everything else unchanged.
class SnapshotBoxedPrefetcher final : public StageCachePrefetcher
{
public:
    // REQUIRES: prefetcher is not null.
    explicit SnapshotBoxedPrefetcher(std::unique_ptr<StageCachePrefetcher> prefetcher) noexcept;

    // A query over snapshot keys reaches the plug-in over the plain range, with the range's
    // snapshot id and the query's limits, every other field at its default.
    void OnStageQuery(const StageQuery& query) override;

    // Data whose first range is in snapshot keys reaches the plug-in as in-memory copies with
    // plain ranges and keys (cursors stay snapshot keys) and the first range's snapshot id; the
    // given data is rewound so that others can read it again. AssertionFailedException "Client
    // doesn't support physical snapshot keys" for a record of space 61.
    void PostprocessResponse(PrefetchContext context, std::uint32_t snapshot,
                             const StageDataSet& data) override;

private:
    std::unique_ptr<StageCachePrefetcher> prefetcher;
};
