#include "MetaStore/Common/MetaStoreCommon.h"

#include "MetaStore/Common/Iterators/UnboxedTupleIteratorAdapter.h"
#include "MetaStore/Common/MetaStoreStage.h"

namespace MetaStoreCommon {
void LinkStages(MetaStore* store, const std::deque<std::shared_ptr<MetaStoreStage>>& stages,
                Settings* settings)
{
    MetaStoreStage* upper = nullptr;
    for (auto stage = stages.begin(); stage != stages.end(); ++stage)
    {
        const auto next = std::next(stage);
        (*stage)->Link(store, upper, next != stages.end() ? next->get() : nullptr, settings);
        upper = stage->get();
    }
}

std::unique_ptr<TupleIterator> GetTupleIterator(const KeyRangeQuery& query, StageAccessor& top)
{
    return std::make_unique<UnboxedTupleIteratorAdapter>(top.GetIterator(StageQuery(query)));
}
} // namespace MetaStoreCommon
