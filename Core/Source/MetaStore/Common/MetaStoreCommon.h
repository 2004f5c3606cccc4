#pragma once

#include "MetaStore/Common/KeyRangeQuery.h"
#include "MetaStore/Common/StageAccessor.h"
#include "MetaStore/Common/TupleIterator.h"

#include <deque>
#include <memory>

class MetaStore;
class MetaStoreStage;
class Settings;

namespace MetaStoreCommon {
// Links every stage of the list, which runs from the top stage to the bottom one, to the store,
// to the stage before it (upper) and after it (next) in the list, and to the settings.
void LinkStages(MetaStore* store, const std::deque<std::shared_ptr<MetaStoreStage>>& stages,
                Settings* settings);

// A user's read in the stages' terms: a StageQuery over the query's range boxed into the App key
// space with its snapshot id and limits, answered by `top` and shown unboxed. Exceptions of the
// stages pass through.
std::unique_ptr<TupleIterator> GetTupleIterator(const KeyRangeQuery& query, StageAccessor& top);
} // namespace MetaStoreCommon
