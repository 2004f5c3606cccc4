#pragma once

#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleIterator.h"
#include "MetaStore/Common/FetchRequest.h"
#include "MetaStore/Common/IndexBuilders.h"
#include "MetaStore/Common/MetaStoreProcResult.h"
#include "MetaStore/Common/StageAccessor.h"
#include "MetaStore/Common/StageProcResult.h"
#include "MetaStore/Common/StageRequestBuilder.h"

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

// The user's request builder in the stages' terms. Ranges outside the App key space (judged by
// the first range's begin key) get a request of kind 0 without consulting the user's builder;
// others are unboxed for it and its answer's range is boxed into the App key space. Any kind
// other than 0 and 1 counts as 2. An empty list of ranges yields kind 0.
StageRequestBuilder WrapRequestBuilder(RequestBuilder builder);

// The user's index in the stages' terms: keys outside the App key space get no entry, nor do
// deleted records; an entry is boxed into the App key space and carries the version data of the
// record it came from.
StageIndexBuilder CreateStageIndexBuilder(const MetaStoreIndexBuilder& index);

// A procedure's answer in the store users' terms: the tuples and store times copied, and each
// range unboxed with copies of its records (from the first), so that the answer no longer depends
// on the stages. A range without an iterator gets an empty one. Throws BadValueException for a
// malformed boxed range bound.
MetaStoreProcResult ToMetaStoreProcResult(const StageProcResult& result);
} // namespace MetaStoreCommon
