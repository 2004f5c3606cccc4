#include "MetaStore/Common/MetaStoreCommon.h"

#include "MetaStore/Common/Iterators/UnboxedTupleIteratorAdapter.h"

namespace MetaStoreCommon {
std::unique_ptr<TupleIterator> GetTupleIterator(const KeyRangeQuery& query, StageAccessor& top)
{
    return std::make_unique<UnboxedTupleIteratorAdapter>(top.GetIterator(StageQuery(query)));
}
} // namespace MetaStoreCommon
