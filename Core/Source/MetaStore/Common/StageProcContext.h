#pragma once

#include "Common/Tuple/ConstTuple.h"
#include "MetaStore/Common/BoxedKey.h"
#include "MetaStore/Common/BoxedRange.h"
#include "MetaStore/Common/Iterators/StageIterator.h"

#include <cstdint>
#include <functional>

struct ProcParams;

// What AddResult reports: whether the range was cut short and, when it was, the key to resume
// from (the last key taken, or the start key when nothing could be taken); empty otherwise.
struct AddResultOutcome
{
    bool truncated = false;
    BoxedKey resumeKey;
};

// The context a stage-level stored procedure runs in, for one call: it collects the procedure's
// answer and holds the call's key-count, byte-size and time limits. Used on the store's thread
// only, and only during the call.
class StageProcContext
{
public:
    virtual ~StageProcContext() = default;

    // The status tuple of the answer (copied).
    virtual void SetStatus(const ConstTuple& status) = 0;

    // Adds the records of `records`, read from its first entry (it is rewound), as one range of
    // the answer for `range`, whose records from `startKey` on the iterator holds. With `limited`
    // the copy stops at the call's remaining key and byte budget; without it the whole iterator is
    // taken. When the budget is already spent and `force` is false, nothing is added and the
    // answer is truncated at `startKey`. The iterator is borrowed for the call only. Errors of the
    // iterator propagate; ranges added before stay in the answer.
    virtual AddResultOutcome AddResult(const BoxedRange& range, const ConstBoxedKey& startKey,
                                       StageIterator* records, bool limited, bool force) = 0;

    // The result tuple of the answer (copied).
    virtual void SetResult(const ConstTuple& result) = 0;

    // Counts one key/value that the procedure puts into its answer by other means against both
    // limits; returns the bytes counted for it (its sizes plus the per-record overhead).
    virtual std::uint64_t AddKeyValue(const ConstTuple& key, const ConstTuple& value) = 0;

    // Bytes of the records of the ranges added so far.
    virtual std::uint64_t GetResultSize() const = 0;

    // Whether the call's time budget is spent.
    virtual bool IsTimeUp() const = 0;
};

// A stored procedure in the stages' terms: it reports its answer through the context.
using StageProcDefinition = std::function<void(StageProcContext*, const ProcParams&)>;
