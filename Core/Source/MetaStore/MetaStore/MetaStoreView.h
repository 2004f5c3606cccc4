#pragma once

#include "MetaStore/Common/MetaStoreStage.h"
#include "MetaStore/Common/StageAccessor.h"
#include "MetaStore/Common/StageFirstRecordFinder.h"
#include "MetaStore/Common/StageRecordStamp.h"
#include "MetaStore/Common/StageViewControl.h"

#include <map>

// The stage named "View" that serves computed key ranges. A view is a boxed key range and a
// factory of generators; a forward read whose begin key lies in a view's range (both bounds
// included) is answered by a fresh generator of that view, whatever the read's end. Every other
// read, and every reverse read, goes to the nearest accessor below. Views never overlap.
//
// Generators get the store that owns the chain, so they may read it from inside the read. Runs
// on the store's thread; not thread-safe.
class MetaStoreView : public MetaStoreStage,
                      public StageAccessor,
                      public StageFirstRecordFinder,
                      public StageRecordStamp,
                      public StageViewControl
{
public:
    explicit MetaStoreView(const Logger& parent);

    // Passes Init down, then finds the nearest accessor below.
    void Init() override;

    // A view iterator, already on its first record, when the query's begin key lies in a view;
    // else the lower accessor's answer. Throws std::bad_function_call for a view without a
    // factory, InvalidStateException when the read needs a lower accessor and there is none;
    // errors of the factory and the generator pass unchanged.
    std::unique_ptr<StageIterator> GetIterator(const StageQuery& query) override;

    // The lower accessor's answer. Throws InvalidStateException without one.
    std::unique_ptr<StageReverseIterator> GetReverseIterator(const StageQuery& query) override;
    // A range that begins in a view walks the view's generated records; any other goes to the
    // stage below's first-record road.
    bool FindFirst(const StageQuery& query, const StageRecordChooser& choose) override;

    // None for a key inside a view (a generator computes it); the stamp of the stages below
    // for any other.
    std::optional<std::uint64_t> GetRecordStamp(const ConstBoxedKey& key) const override;

    // Keeps copies of the range and the factory. Throws InternalErrorException "Internal error."
    // when the range overlaps (or touches) a registered one and InvalidArgumentException when its
    // begin lies after its end; nothing is registered then.
    void RegisterView(const BoxedRange& range, StageKvGeneratorFactory factory) override;

private:
    // Orders disjoint ranges; overlapping ones compare equivalent. Also compares a range with a
    // key: the range comes before the keys after its end and after the keys before its begin.
    struct RangeOrder
    {
        using is_transparent = void;
        bool operator()(const BoxedRange& left, const BoxedRange& right) const
        {
            return left.end < right.begin;
        }
        bool operator()(const BoxedRange& range, const ConstBoxedKey& key) const
        {
            return range.end < key;
        }
        bool operator()(const ConstBoxedKey& key, const BoxedRange& range) const
        {
            return key < range.begin;
        }
    };
    using Views = std::map<BoxedRange, StageKvGeneratorFactory, RangeOrder>;

    void EnsureNoOverlap(const BoxedRange& range) const;
    StageAccessor& RequireLowerAccessor() const;

    StageAccessor* lowerAccessor = nullptr;
    LowerFirstRecordRoad lowerRoad;
    const StageRecordStamp* lowerStamp = nullptr;
    Views views;
};
