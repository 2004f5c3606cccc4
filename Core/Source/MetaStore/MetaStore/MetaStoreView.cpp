#include "MetaStore/MetaStore/MetaStoreView.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreViewIterator.h"

MetaStoreView::MetaStoreView(const Logger& parent)
    : MetaStoreStage(parent, "View", 0)
{}

void MetaStoreView::Init()
{
    MetaStoreStage::Init();
    lowerAccessor = FindLowerStage<StageAccessor>();
    lowerRoad.Set(lowerAccessor);
    lowerStamp = StageRecordStamp::FindFor(GetNextStage());
}

std::optional<std::uint64_t> MetaStoreView::GetRecordStamp(const ConstBoxedKey& key) const
{
    const auto view = views.lower_bound(key);
    if ((view != views.end() && !(key < view->first.begin)) || lowerStamp == nullptr)
    {
        return std::nullopt;
    }
    return lowerStamp->GetRecordStamp(key);
}

std::unique_ptr<StageIterator> MetaStoreView::GetIterator(const StageQuery& query)
{
    const ConstBoxedKey& begin = query.range.begin;
    const auto view = views.lower_bound(begin);
    if (view == views.end() || begin < view->first.begin)
    {
        return RequireLowerAccessor().GetIterator(query);
    }
    auto iterator = std::make_unique<MetaStoreViewIterator>(view->second(GetOwner(), query.range));
    iterator->MoveFirst();
    return iterator;
}

std::unique_ptr<StageReverseIterator> MetaStoreView::GetReverseIterator(const StageQuery& query)
{
    return RequireLowerAccessor().GetReverseIterator(query);
}

bool MetaStoreView::FindFirst(const StageQuery& query, const StageRecordChooser& choose)
{
    const ConstBoxedKey& begin = query.range.begin;
    const auto view = views.lower_bound(begin);
    if (view == views.end() || begin < view->first.begin)
    {
        return lowerRoad.FindFirst(RequireLowerAccessor(), query, choose);
    }
    // A view's records are generated, not stored below: its own iterator makes them.
    return WalkToFirstChosen(*this, query, choose);
}

void MetaStoreView::RegisterView(const BoxedRange& range, StageKvGeneratorFactory factory)
{
    // A range whose bounds are the wrong way round holds no key, and would break the order of
    // the map.
    if (range.end < range.begin)
    {
        THROW_EXCEPTION(InvalidArgumentException("A view's range must not end before it begins"),
                        range.ToString());
    }
    EnsureNoOverlap(range);
    views.emplace(range, std::move(factory));
}

void MetaStoreView::EnsureNoOverlap(const BoxedRange& range) const
{
    const auto next = views.lower_bound(static_cast<const ConstBoxedKey&>(range.begin));
    if (next != views.end() && !(range.end < next->first.begin))
    {
        THROW_EXCEPTION(InternalErrorException(), range.ToString(), next->first.ToString());
    }
}

StageAccessor& MetaStoreView::RequireLowerAccessor() const
{
    if (lowerAccessor == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("No stage below the view stage answers reads"));
    }
    return *lowerAccessor;
}
