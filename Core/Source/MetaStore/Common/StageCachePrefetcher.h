#pragma once

#include "MetaStore/Common/PrefetchContext.h"
#include "MetaStore/Common/StageKeyRangeData.h"
#include "MetaStore/Common/StageQuery.h"

#include <cstdint>

// A prefetch plug-in as the prefetching stages see it: told of every query the stage serves and
// given every fetched data set with the context of the prefetch that fetched it. Either may throw.
class StageCachePrefetcher
{
public:
    virtual ~StageCachePrefetcher() = default;

    virtual void OnStageQuery(const StageQuery& query) = 0;
    virtual void PostprocessResponse(PrefetchContext context, std::uint32_t snapshot,
                                     const StageDataSet& data) = 0;
};
