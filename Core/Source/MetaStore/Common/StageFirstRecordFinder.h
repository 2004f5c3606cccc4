#pragma once

#include "KeyStore/Common/LentFunction.h"
#include "MetaStore/Common/ConstBoxedKey.h"
#include "MetaStore/Common/ConstBoxedValue.h"
#include "MetaStore/Common/StageQuery.h"

class StageAccessor;

// Sees a boxed record in place, valid only during the call, and says whether it is the one
// wanted: true ends the read, false passes over the record to the next.
using StageRecordChooser =
    LentFunction<bool(const ConstBoxedKey& key, const ConstBoxedValue& value)>;

// A reading stage that finds the first wanted record of a query without building iterators: the
// records its GetIterator(query) would show, handed in order to `choose` until it takes one, with
// the same errors and the same bookkeeping (counters, access times, fetches, bypass counts) as
// that iterator walked as far. Each stage reads through the one below the same way when that
// stage offers it, and through its iterator when not, so a stage that must keep the iterator road
// for some queries (a view, a snapshot) simply walks its own iterator for them. Not thread-safe,
// as every stage.
class StageFirstRecordFinder
{
public:
    virtual ~StageFirstRecordFinder() = default;

    // True when `choose` took a record. REQUIRES: the query carries no limits or resume key (a
    // first record needs neither), so that no stage has to apply them.
    virtual bool FindFirst(const StageQuery& query, const StageRecordChooser& choose) = 0;
};

// Walks the stage's own iterator over the query, handing its records to `choose` until it takes
// one: the road for a stage without a cheaper one.
bool WalkToFirstChosen(StageAccessor& stage, const StageQuery& query,
                       const StageRecordChooser& choose);

// The first-record road of the stage below a reading stage, found once at Init: its own when it
// offers one, otherwise a walk of its iterator.
class LowerFirstRecordRoad
{
public:
    void Set(StageAccessor* lower);

    // REQUIRES: `lower` is the stage last given to Set (the caller checks that it has one, with
    // the error its iterator road throws).
    bool FindFirst(StageAccessor& lower, const StageQuery& query,
                   const StageRecordChooser& choose) const
    {
        return finder != nullptr ? finder->FindFirst(query, choose)
                                 : WalkToFirstChosen(lower, query, choose);
    }

private:
    StageFirstRecordFinder* finder = nullptr;
};

// What a first-record read through a lower stage found: whether it met a record at all (what an
// iterator's IsValid would have said) and whether the chooser took one.
struct FirstRecordReadResult
{
    bool met = false;
    bool taken = false;
};

// Reads through `road`, then runs `afterRead(result)`, where an iterator road would run the same
// work between getting its iterator and handing it up. The chooser above runs inside the read, so
// when it throws after a record was met, `afterRead` still runs before the error goes on, as it
// would have run before the iterator's user failed.
template <typename AfterRead>
FirstRecordReadResult ReadFirstThen(const LowerFirstRecordRoad& road, StageAccessor& lower,
                                    const StageQuery& query, const StageRecordChooser& choose,
                                    AfterRead&& afterRead)
{
    FirstRecordReadResult result;
    try
    {
        result.taken = road.FindFirst(lower, query,
                                      [&](const ConstBoxedKey& key, const ConstBoxedValue& value) {
                                          result.met = true;
                                          return choose(key, value);
                                      });
    }
    catch (...)
    {
        if (result.met)
        {
            afterRead(result);
        }
        throw;
    }
    afterRead(result);
    return result;
}
