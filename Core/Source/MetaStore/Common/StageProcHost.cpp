#include "MetaStore/Common/StageProcHost.h"

#include "MetaStore/Common/BoxedValue.h"
#include "MetaStore/Common/Iterators/StagePersistentIterator.h"

#include <utility>

namespace {
// What a record adds when it is boxed with full version data: an empty key boxed into the App
// space and an empty value with both times and a state. The same for every host, so it is worked
// out once: boxing the two cost more than the rest of a small procedure's set-up.
std::uint64_t RecordOverhead()
{
    static const std::uint64_t overhead = [] {
        const BoxedKey key(KeySpaces::App, ConstTuple());
        BoxedValue value;
        value.SetSTime(Version(1, 1));
        value.SetMTime(Version(1, 1));
        value.SetState(ConstBoxedValue::DeletedState);
        return key.GetBoxedKey().GetSize() + value.GetBoxedValue().GetSize();
    }();
    return overhead;
}

// What is left of a limit; nothing once it has been passed (a forced add may pass it).
std::uint64_t Remaining(std::uint64_t limit, std::uint64_t used)
{
    return used >= limit ? 0 : limit - used;
}
} // namespace

StageProcHost::StageProcHost(const Logger& stageLogger, std::uint64_t keyLimit,
                             std::uint64_t sizeLimit, std::uint64_t timeBudgetMs,
                             std::shared_ptr<TimeProvider> clock)
    : Logger(stageLogger)
    , keyLimit(keyLimit)
    , sizeLimit(sizeLimit)
    , timeBudgetMs(timeBudgetMs)
    , clock(std::move(clock))
    , startTime(Now())
    , recordOverhead(RecordOverhead())
{}

void StageProcHost::SetStatus(const ConstTuple& status)
{
    result.status.Assign(status);
}

bool StageProcHost::IsFull() const
{
    return rangeKeys + recordKeys >= keyLimit || rangeBytes + recordBytes >= sizeLimit;
}

AddResultOutcome StageProcHost::AddResult(const BoxedRange& range, const ConstBoxedKey& startKey,
                                          StageIterator* records, bool limited, bool force)
{
    // Read first, so that a bad start key fails before anything is added.
    const bool fromBegin = startKey.HasNoKey();
    if (IsFull() && !force)
    {
        return AddResultOutcome{true, BoxedKey(startKey)};
    }

    std::unique_ptr<IteratorLimiterBase> limiter;
    if (limited)
    {
        limiter = std::make_unique<IteratorLimiter>(
            IteratorLimits{Remaining(keyLimit, rangeKeys + recordKeys),
                           Remaining(sizeLimit, rangeBytes + recordBytes)});
    }
    auto copy = std::make_unique<StagePersistentIterator>(*records, std::move(limiter));
    const std::uint64_t taken = copy->GetCount();
    rangeKeys += taken;
    rangeBytes += copy->GetTotalSize();
    const bool truncated = copy->HasMore();

    AddResultOutcome outcome;
    outcome.truncated = truncated;
    BoxedKey coveredEnd(range.end);
    if (truncated)
    {
        if (taken > 0)
        {
            copy->MoveLast();
            outcome.resumeKey = copy->GetKey();
            copy->MoveFirst();
        }
        else
        {
            outcome.resumeKey = startKey;
        }
        coveredEnd = outcome.resumeKey;
    }
    const BoxedKey coveredBegin = fromBegin ? range.begin : BoxedKey(startKey);

    StageKeyRangeData data(range, std::move(copy), Tuple());
    if (coveredBegin != range.begin || coveredEnd != range.end)
    {
        data.SetResultRange(BoxedRange(BoxedKey(coveredBegin), std::move(coveredEnd)));
    }
    if (IsEnabled(LogLevel::Trace))
    {
        Log(LogLevel::Trace, "Added storedProc result; range: ", data.GetRange(),
            ", currentKeys: ", rangeKeys, ", currentSize: ", rangeBytes,
            " isTruncated=", truncated ? 1 : 0);
    }
    result.data.push_back(std::move(data));
    return outcome;
}

void StageProcHost::SetResult(const ConstTuple& value)
{
    result.result.Assign(value);
}

std::uint64_t StageProcHost::AddKeyValue(const ConstTuple& key, const ConstTuple& value)
{
    const std::uint64_t bytes = key.GetSize() + value.GetSize() + recordOverhead;
    recordBytes += bytes;
    ++recordKeys;
    return bytes;
}

bool StageProcHost::IsTimeUp() const
{
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Now() - startTime).count();
    return elapsed >= 0 && static_cast<std::uint64_t>(elapsed) >= timeBudgetMs;
}

StageProcResult StageProcHost::TakeResult()
{
    return std::exchange(result, StageProcResult());
}

std::chrono::steady_clock::time_point StageProcHost::Now() const
{
    return clock != nullptr ? clock->Now() : std::chrono::steady_clock::now();
}
