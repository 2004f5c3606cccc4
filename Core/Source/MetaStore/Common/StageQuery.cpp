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
    : range(BoxedRange::FromTupleRange(query.range))
    , snapshotId(query.snapshotId)
    , limits{query.maxKeys, query.maxSize}
    // The user's query read the clock when it was made, an instant before; reading it again for
    // every stage query was a measurable share of a point read.
    , startTime(query.startTime)
{
    // A limited read keeps its copy: the cache stage's copy is what applies the limits.
    if ((query.flags & KeyRangeQuery::InPlace) != 0 && query.maxKeys == KeyRangeQuery::Unlimited &&
        query.maxSize == KeyRangeQuery::Unlimited)
    {
        flags |= ReturnIterator;
    }
}
