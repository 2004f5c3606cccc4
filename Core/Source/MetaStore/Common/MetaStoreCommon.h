#pragma once

#include "MetaStore/Common/KeyRangeQuery.h"
#include "MetaStore/Common/StageAccessor.h"
#include "MetaStore/Common/TupleIterator.h"

#include <memory>

namespace MetaStoreCommon {
// A user's read in the stages' terms: a StageQuery over the query's range boxed into the App key
// space with its snapshot id and limits, answered by `top` and shown unboxed. Exceptions of the
// stages pass through.
std::unique_ptr<TupleIterator> GetTupleIterator(const KeyRangeQuery& query, StageAccessor& top);
} // namespace MetaStoreCommon
