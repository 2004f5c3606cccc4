#include "MetaStore/Common/MetaStoreCommon.h"

#include "MetaStore/Common/Iterators/UnboxedTupleIteratorAdapter.h"
#include "MetaStore/Common/MetaStoreStage.h"
#include "MetaStore/Common/VersionSpaceHelpers.h"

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

StageRequestBuilder WrapRequestBuilder(RequestBuilder builder)
{
    return [builder = std::move(builder)](const std::vector<BoxedRange>& ranges,
                                          std::uint32_t number) {
        FetchRequest<BoxedRange> result;
        if (ranges.empty() || ranges.front().begin.GetSpace() != KeySpaces::App)
        {
            return result;
        }
        std::vector<TupleRange> userRanges;
        userRanges.reserve(ranges.size());
        for (const BoxedRange& range : ranges)
        {
            userRanges.push_back(range.ToTupleRange());
        }
        FetchRequest<TupleRange> request = builder(userRanges, number);
        if (request.kind == FetchRequest<TupleRange>::Nothing)
        {
            return result;
        }
        if (request.kind == FetchRequest<TupleRange>::FetchRange)
        {
            result.kind = FetchRequest<BoxedRange>::FetchRange;
            result.range = BoxedRange::FromTupleRange(request.range);
            return result;
        }
        result.kind = FetchRequest<BoxedRange>::RunProcedure;
        result.procName = std::move(request.procName);
        result.procArgs = std::move(request.procArgs);
        return result;
    };
}

StageIndexBuilder CreateStageIndexBuilder(const MetaStoreIndexBuilder& index)
{
    StageIndexBuilder result;
    result.filter = [filter = index.filter](const ConstBoxedKey& key) {
        return key.GetSpace() == KeySpaces::App && filter(key.GetKey());
    };
    result.builder = [builder = index.builder](const ConstBoxedKey& key,
                                               const ConstBoxedValue& value) {
        if (key.GetSpace() != KeySpaces::App || IsDeletedValue(value))
        {
            return BoxedKeyValue();
        }
        const KeyValue entry = builder(ConstKeyValue{key.GetKey(), value.GetValue()});
        if (entry.key.IsEmpty())
        {
            return BoxedKeyValue();
        }
        return BoxedKeyValue(BoxedKey(KeySpaces::App, entry.key),
                             BoxedValue::FromValue(entry.value, &value));
    };
    result.sourceSpaces = StageIndexBuilder::Spaces({KeySpaces::App});
    return result;
}
} // namespace MetaStoreCommon
