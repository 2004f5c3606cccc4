#include "MetaStore/Common/StageQuery.h"

#include <utility>

StageQuery::StageQuery(BoxedRange queryRange)
    : range(std::move(queryRange))
    , startTime(std::chrono::steady_clock::now())
{}

StageQuery::StageQuery(const ConstBoxedKey& key)
    : StageQuery(BoxedRange::ForKey(key))
{}
