#pragma once

#include "Common/Log/Logger.h"
#include "Common/Time/TimeProvider.h"
#include "MetaStore/Common/StageProcContext.h"
#include "MetaStore/Common/StageProcResult.h"

#include <chrono>
#include <cstdint>
#include <memory>

// The context of one stage-level stored procedure call: it builds the call's answer and holds
// the call's limits. Ranges are copied as they are added, so the answer no longer depends on
// the procedure's iterators; a range is cut short where the remaining key-count or byte-size
// budget ends, and the procedure is told where to resume. Records that the procedure accounts
// itself (AddKeyValue) count against the same budget. The time budget is only reported
// (IsTimeUp); the procedure decides what to do with it.
//
// One host per call, created by the procedure stage, filled by the procedure, emptied by
// TakeResult. Logs through the procedure stage's logger. Used on the store's thread only.
class StageProcHost final : public StageProcContext, public Logger
{
public:
    // keyLimit, sizeLimit: the call's limits (all ones: none). timeBudgetMs: milliseconds the
    // call may take from now. clock: the steady time source; null for the process's steady
    // clock.
    StageProcHost(const Logger& stageLogger, std::uint64_t keyLimit, std::uint64_t sizeLimit,
                  std::uint64_t timeBudgetMs, std::shared_ptr<TimeProvider> clock = nullptr);

    void SetStatus(const ConstTuple& status) override;

    // The budget is spent when the used keys or bytes (ranges and accounted records together)
    // have reached their limit. Then, unless `force` is set, nothing is added and the answer is
    // truncated at `startKey`. Otherwise the iterator is copied from its first entry, with
    // `limited` within what is left of the budget (nothing left after a forced add: the copy then
    // takes no more than the limiter's minimum of two entries); the copy becomes one range of the
    // answer whose requested range is `range` and whose covered range, recorded when it differs,
    // runs from `startKey` (the range's begin when `startKey` has no key) to the last key taken
    // when cut short, else to the range's end. Truncated when the copy stopped before the end of
    // the iterator (or the iterator itself reported more); the resume key is then the last key
    // taken (`startKey` when none was). Throws BadValueException for a bad start key or a bad
    // record, before anything is added; errors of the iterator propagate.
    AddResultOutcome AddResult(const BoxedRange& range, const ConstBoxedKey& startKey,
                               StageIterator* records, bool limited, bool force) override;

    void SetResult(const ConstTuple& result) override;

    // Counts key size + value size + the record overhead (what boxing and version data add to a
    // record) and one key; returns the bytes counted.
    std::uint64_t AddKeyValue(const ConstTuple& key, const ConstTuple& value) override;

    // Bytes of the records of the ranges added so far (accounted records not included).
    std::uint64_t GetResultSize() const override { return rangeBytes; }

    // Whether the whole milliseconds since construction have reached the time budget.
    bool IsTimeUp() const override;

    // Moves the answer out; the host is left with an empty one.
    StageProcResult TakeResult();

    // The bytes AddKeyValue adds to each record beyond its key and value.
    std::uint64_t GetRecordOverhead() const { return recordOverhead; }

private:
    std::chrono::steady_clock::time_point Now() const;
    bool IsFull() const;

    std::uint64_t keyLimit;
    std::uint64_t sizeLimit;
    std::uint64_t timeBudgetMs;
    std::shared_ptr<TimeProvider> clock;
    std::chrono::steady_clock::time_point startTime;
    std::uint64_t rangeBytes = 0;
    std::uint64_t rangeKeys = 0;
    std::uint64_t recordBytes = 0;
    std::uint64_t recordKeys = 0;
    StageProcResult result;
    std::uint64_t recordOverhead;
};
