#include "MetaStore/Common/StageQuery.h"

#include <utility>

StageQuery::StageQuery(BoxedRange queryRange)
    : range(std::move(queryRange))
    , startTime(std::chrono::steady_clock::now())
{}

StageQuery::StageQuery(const ConstBoxedKey& key)
    : StageQuery(BoxedRange::ForKey(key))
{}

StageQuery::StageQuery(const KeyRangeQuery& query)
    : StageQuery(BoxedRange::FromTupleRange(query.range))
{
    snapshotId = query.snapshotId;
    limits = IteratorLimits{query.maxKeys, query.maxSize};
}
