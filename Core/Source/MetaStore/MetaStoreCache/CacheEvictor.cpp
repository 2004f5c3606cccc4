/*
 * Deletes cached metadata ranges through the stage below the cache, either because the cache nears
 * its size limit or because a stale marker covers them. Work enters through OnCommit or through
 * the posted step EvictMetadata; both pass IsGateOpen before they may reach DoEvictMetadata, which
 * picks the stale sweep or the size sweep. Both sweeps walk an index with EvictRanges, gather
 * whole ranges with CollectRange and commit them with FlushEvictions, then store a cursor for the
 * next pass. ScheduleIfNeeded keeps at most one posted step outstanding, with a delay taken from
 * urgency, activity and back-off. RegisterEvictionIndex has to run before a sweep finds anything
 * to walk, and Start before the gate opens.
 */
#include "MetaStore/MetaStoreCache/CacheEvictor.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Profile/ProfileScope.h"
#include "MetaStore/Common/MetaStoreDirtyData.h"
#include "MetaStore/Common/MetaStoreUpdater.h"
#include "MetaStore/Common/MetaStoreUpdates.h"
#include "MetaStore/Common/StageAccessor.h"
#include "MetaStore/Common/StageIndexControl.h"
#include "MetaStore/Common/StageStoreSize.h"
#include "MetaStore/MetaStoreCache/AccessTimeCache.h"
#include "MetaStore/MetaStoreCache/CacheEvictorControl.h"
#include "MetaStore/MetaStoreCache/CacheLineIterator.h"
#include "MetaStore/MetaStoreCache/CacheRecords.h"
#include "MetaStore/MetaStoreCache/CacheRegistry.h"
#include "MetaStore/MetaStoreCache/EvictionLimitChecker.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <chrono>

namespace {

// The kinds of CacheLineIterator.
constexpr std::int32_t EvictorFloatingIndex = 1;
constexpr std::int32_t EvictorSoftPinIndex = 0;

// Index entries read per store query.
constexpr std::uint32_t EvictorIndexLine = 10;

// A size-driven pass stops at the first check after this budget.
constexpr std::uint64_t EvictorPassTimeLimitMs = 1;

// A High-urgency commit evicts at once every this many commits.
constexpr std::uint64_t EvictorCommitsPerSynchronousEviction = 100;

// The normal and high delays apply when there was activity since the last step was posted; without
// activity the delay is 0. A longer back-off overrides either.
constexpr std::uint64_t EvictorNormalDelayMs = 50;
constexpr std::uint64_t EvictorHighDelayMs = 1;
constexpr std::uint64_t EvictorFirstBackOffMs = 50;
constexpr std::uint64_t EvictorLongestBackOffMs = 5000;

// Rounds down to whole milliseconds: a pass of 900 microseconds counts as 0, so the summed
// eviction time can be lower than the real one.
std::uint64_t EvictorElapsedMs(std::chrono::steady_clock::time_point start)
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    return static_cast<std::uint64_t>(elapsed.count()) / 1000;
}

} // namespace

CacheEvictor::CacheEvictor(const Logger& cacheLogger, CacheRegistry& registry,
                           StageAccessor* cacheAccessor, StageAccessor* lowerAccessor,
                           MetaStoreUpdater* lowerUpdater, StageStoreSize* storeSize,
                           CacheEvictorControl& control, MetaStoreDirtyData* dirtyData,
                           AccessTimeCache& accessTimes)
    : Logger(cacheLogger.GetPocoLogger().name() + ".Evictor")
    , registry(registry)
    , cacheAccessor(cacheAccessor)
    , lowerAccessor(lowerAccessor)
    , lowerUpdater(lowerUpdater)
    , storeSize(storeSize)
    , control(control)
    , dirtyData(dirtyData)
    , accessTimes(accessTimes)
    , staleTime(lowerAccessor, lowerUpdater)
{}

CacheEvictor::~CacheEvictor() = default;

// Hands out the current time and then advances, so cacheTime is the next unused value and
// cacheTime - 1 the newest one given out. That is why the sweeps and the stale marker use
// cacheTime - 1 as their upper end. With the clock at 7, this returns 7 and leaves 8.
std::uint64_t CacheEvictor::NextCacheTime()
{
    return cacheTime++;
}

// Without a marker nothing is stale, and a range for which the registry finds no time is not stale
// either.
bool CacheEvictor::IsStale(const BoxedRange& range) const
{
    const auto [staleUntil, present] = staleTime.Get();
    if (!present)
    {
        return false;
    }
    const auto [rangeTime, found] = registry.GetRangeCtime(range);
    return found && rangeTime < staleUntil;
}

// The marker is loaded first because the clock below depends on it. Both indexes are asked, since
// the newest time can stand in either. With newest times 40 and 25 the clock becomes 41; a marker
// at 60 lifts it to 61. With two empty indexes and no marker it becomes 2. The clock is set even
// when indexControl is null, but indexRegistered then stays false and no sweep runs.
void CacheEvictor::RegisterEvictionIndex(StageIndexControl* indexControl)
{
    staleTime.Load();
    const std::uint64_t newest = std::max(GetLastIndexedTime(GetFloatingSpaceRange()),
                                          GetLastIndexedTime(GetPinIndexesRange()));
    cacheTime = newest + 1;
    // Eviction may have removed every range the marker covers; the clock must still pass it, or
    // the ranges fetched after a restart would count as stale at once.
    const auto [staleUntil, present] = staleTime.Get();
    if (present)
    {
        cacheTime = std::max(cacheTime, staleUntil + 1);
    }
    if (indexControl == nullptr)
    {
        return;
    }
    indexControl->RegisterIndex(MakeEvictionIndex());
    indexRegistered = true;
}

std::uint64_t CacheEvictor::GetLastIndexedTime(const BoxedRange& indexRange) const
{
    const auto iterator = lowerAccessor->GetReverseIterator(StageQuery(indexRange));
    iterator->MoveLast();
    return iterator->IsValid() ? ParseIndexTime(iterator->GetKey()) : 1;
}

void CacheEvictor::Start()
{
    started = true;
    // The size sweep begins again at the oldest entry. The position of a stale sweep is left
    // alone, so new settings do not set it back.
    cursor = BoxedKey();
    backOffMs = 0;
    if (staleTime.IsSet())
    {
        if (IsEnabled(LogLevel::Info))
        {
            Log(LogLevel::Info, "Evicted all stale cache records");
        }
        control.ReportStaleInvalidation();
    }
    ScheduleIfNeeded();
}

// With the clock at 41 the marker becomes 40, and the next range to be cached gets 41, beyond the
// marker. The marker is written before any other state changes, so a failed write leaves the sweep
// position and the count as they were. The sweep restarts with the floating index, because a
// running one may already have passed on to the soft-pinned index. If the evictor is not started,
// the marker simply waits until Start reports it.
void CacheEvictor::MarkAllStale()
{
    const std::uint64_t staleUntil = cacheTime - 1;
    staleTime.Set(staleUntil);
    staleCursor = BoxedKey();
    staleSweepInSoftPins = false;
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Marked everything stale until time ", staleUntil);
    }
    ++staleMarks;
    if (!started)
    {
        return;
    }
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Started evicting stale cache records up to cache time ", staleUntil);
        Log(LogLevel::Info, "Evicted all stale cache records");
    }
    control.ReportStaleInvalidation();
    ScheduleIfNeeded();
}

// Disabling does not recall a step already posted: it still arrives, clears the scheduled flag and
// evicts nothing. Enabling again before it arrives posts no second one, because the flag is still
// set.
void CacheEvictor::SetEvictorEnabled(bool enable)
{
    enabled = enable;
    if (enable)
    {
        ScheduleIfNeeded();
    }
}

void CacheEvictor::SetEvictAll(bool flag)
{
    evictAll = flag;
    if (flag)
    {
        backOffMs = 0;
        ScheduleIfNeeded();
        return;
    }
    // With the clock at 41 the bound is 40: the gate lets a step run while the cursor stands at
    // time 40 or earlier and refuses it at 41. The emptied cursor counts as time 1.
    boundTime = cacheTime - 1;
    cursor = BoxedKey();
}

// Without a storeSize the size counts as 0, so size alone creates no urgency and only a stale
// marker can.
double CacheEvictor::GetRatio() const
{
    const std::uint64_t size = storeSize != nullptr ? storeSize->GetStoreSize() : 0;
    const double ratio = static_cast<double>(size) / static_cast<double>(sizeLimit);
    if (IsEnabled(LogLevel::Trace))
    {
        Log(LogLevel::Trace, "CacheEvictor: size == ", size, "; maxSize == ", sizeLimit,
            ", ratio == ", ratio);
    }
    return ratio;
}

// Staleness outranks size, so a nearly empty cache is still High while the marker is set. With a
// limit of 1000 and a threshold of 0.9, a size of 850 gives None, 950 Normal and 1000 High. The
// threshold is tested first: if it is set above 1.0, a cache over its limit but under the
// threshold is still None.
EvictionUrgency CacheEvictor::GetUrgency() const
{
    if (staleTime.IsSet())
    {
        return EvictionUrgency::High;
    }
    const double ratio = GetRatio();
    if (ratio < threshold)
    {
        return EvictionUrgency::None;
    }
    return ratio < 1.0 ? EvictionUrgency::Normal : EvictionUrgency::High;
}

// The scheduled flag is set here and cleared by EvictMetadata, which keeps commits from piling up
// posted steps. After activity the delay is 50 ms for Normal and 1 ms for High; a back-off of 200
// ms raises both to 200.
void CacheEvictor::ScheduleIfNeeded()
{
    if (!enabled)
    {
        return;
    }
    const EvictionUrgency urgency = GetUrgency();
    if (scheduled || urgency == EvictionUrgency::None)
    {
        return;
    }
    std::uint64_t delayMs = 0;
    if (!idle)
    {
        delayMs = urgency == EvictionUrgency::Normal ? EvictorNormalDelayMs : EvictorHighDelayMs;
    }
    delayMs = std::max(delayMs, backOffMs);
    control.ScheduleEviction(delayMs);
    scheduled = true;
    // From here on idle means that no activity came since this post. MarkActivity clears it, and
    // TryEvictMetadata reads it when the step arrives.
    idle = true;
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "Metadata eviction rescheduled");
    }
}

std::uint64_t CacheEvictor::GetCursorTime() const
{
    return cursor.HasNoKey() ? 1 : ParseIndexTime(cursor);
}

bool CacheEvictor::IsGateOpen() const
{
    // The cursor is the first entry not handled yet: at the bound time it still stands on a range
    // cached before the switch.
    return started && (evictAll || GetCursorTime() <= boundTime);
}

void CacheEvictor::UpdateBackOff(bool progressed)
{
    if (progressed)
    {
        backOffMs = 0;
        return;
    }
    // Fruitless passes in a row wait 50, 100, 200, 400, 800, 1600 and 3200 ms, then 5000, where
    // the cap replaces 6400.
    backOffMs =
        backOffMs == 0 ? EvictorFirstBackOffMs : std::min(backOffMs * 2, EvictorLongestBackOffMs);
}

void CacheEvictor::OnCommit()
{
    PROFILE_FUNCTION();
    // Reset even when the gate is closed: a commit can change what is dirty, so an earlier
    // fruitless pass says little about the next one.
    backOffMs = 0;
    if (!IsGateOpen())
    {
        return;
    }
    // The returns inside leave only the lambda, so ScheduleIfNeeded still runs when this commit
    // evicts nothing or the pass fails.
    ExecuteGuarded(
        [this] {
            if (!enabled)
            {
                return;
            }
            if (!staleTime.IsSet())
            {
                const double ratio = GetRatio();
                // The second test matters only for a threshold above 1.0. With 1.2, a ratio of 1.1
                // is over the limit but calls for no eviction yet.
                if (ratio < 1.0 || ratio < threshold)
                {
                    return;
                }
            }
            // Only commits that get this far are counted, so the 100 need not be consecutive
            // commits.
            if (++highUrgencyCommits % EvictorCommitsPerSynchronousEviction == 0)
            {
                DoEvictMetadata();
            }
        },
        [this](std::exception_ptr error) {
            Log(LogLevel::Error, "Error occured during metadata eviction on commit. Reason: ",
                ExceptionToString(error));
        });
    ScheduleIfNeeded();
}

void CacheEvictor::EvictMetadata()
{
    // Cleared before the gate is tested. If a refused step left it set, ScheduleIfNeeded would
    // never post again.
    scheduled = false;
    if (!IsGateOpen())
    {
        // A closed gate ends the chain of steps, as nothing is rescheduled here. Start,
        // SetEvictAll(true), MarkAllStale on a started evictor or enabling the evictor can begin a
        // new one.
        return;
    }
    // A pass run directly by OnCommit may have left these flags set; they must describe this step
    // alone.
    passRan = false;
    passProgressed = false;
    ExecuteGuarded([this] { TryEvictMetadata(); },
                   [this](std::exception_ptr error) {
                       Log(LogLevel::Error,
                           "Error occured during metadata eviction schedule. Reason: ",
                           ExceptionToString(error));
                   });
    // A step that ran no pass, for instance under Normal urgency on a busy system, leaves the
    // back-off unchanged. A pass that failed before its first committed batch counts as no
    // progress and lengthens it.
    if (passRan)
    {
        UpdateBackOff(passProgressed);
    }
    ScheduleIfNeeded();
}

void CacheEvictor::TryEvictMetadata()
{
    PROFILE_FUNCTION();
    const bool debug = IsEnabled(LogLevel::Debug);
    if (debug)
    {
        Log(LogLevel::Debug, "Trying to evict metadata...");
    }
    if (!enabled)
    {
        if (debug)
        {
            Log(LogLevel::Debug, "Nothing to evict.");
        }
        return;
    }
    if (staleTime.IsSet())
    {
        if (debug)
        {
            Log(LogLevel::Debug, "Eviction urgency is High.", " There is stale metadata!",
                " Starting metadata eviction ...");
        }
        DoEvictMetadata();
        return;
    }
    const double ratio = GetRatio();
    if (ratio < threshold)
    {
        if (debug)
        {
            Log(LogLevel::Debug, "Nothing to evict.");
        }
        return;
    }
    if (ratio >= 1.0)
    {
        if (debug)
        {
            Log(LogLevel::Debug, "Eviction urgency is High.", " Starting metadata eviction ...");
        }
        DoEvictMetadata();
        return;
    }
    // Normal urgency evicts only if nothing touched the cache since the step was posted. Otherwise
    // the step ends here and EvictMetadata posts another.
    if (idle)
    {
        if (debug)
        {
            Log(LogLevel::Debug, "System is idle. Starting metadata eviction...");
        }
        DoEvictMetadata();
    }
}

void CacheEvictor::DoEvictMetadata()
{
    if (!enabled)
    {
        return;
    }
    // Set before the index is checked, so a step without a registered index counts as a pass
    // without progress and the back-off grows, instead of steps being reposted at once.
    passRan = true;
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "Metadata eviction started.");
    }
    const auto start = std::chrono::steady_clock::now();
    // The callback returns true to end the pass. While the marker is set the size is ignored,
    // because stale ranges have to go even from a small cache; otherwise the pass ends once the
    // ratio falls below the threshold.
    EvictionLimitChecker checker(
        EvictorPassTimeLimitMs,
        [this] {
            if (!enabled)
            {
                return true;
            }
            if (staleTime.IsSet())
            {
                return false;
            }
            return GetRatio() < threshold;
        },
        passClock);
    // Without an index stage nothing keeps an index in step with the ranges: no pass then.
    if (indexRegistered && staleTime.IsSet())
    {
        EvictStaleRanges(checker);
    }
    else if (indexRegistered)
    {
        EvictNextFloatingRanges(checker);
    }
    const std::uint64_t elapsedMs = EvictorElapsedMs(start);
    // A pass that throws never gets here, so its time is missing from the sum.
    evictionTimeMs += elapsedMs;
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "Metadata eviction finished. Eviction time : ", elapsedMs, "ms");
    }
}

void CacheEvictor::EvictRangesThenMove(EvictionLimitCheckerBase& checker, StageIterator& index,
                                       const std::function<void()>& moveCursor)
{
    // The cursor moves also when the pass fails, so that one bad range does not stop the sweep.
    try
    {
        EvictRanges(checker, index);
    }
    catch (...)
    {
        ExecuteSafe(moveCursor);
        // Passes on the error of the pass itself, once the cursor has been moved.
        throw;
    }
    moveCursor();
}

void CacheEvictor::EvictNextFloatingRanges(EvictionLimitCheckerBase& checker)
{
    CacheLineIterator index(lowerAccessor, EvictorFloatingIndex, cursor, cacheTime - 1,
                            EvictorIndexLine);
    const auto moveCursor = [this, &index] {
        if (index.IsValid())
        {
            cursor = BoxedKey(index.GetKey());
            return;
        }
        // The index is exhausted, so the next pass starts again at the oldest entry. Only now does
        // the registry receive the recently used ranges; during the sweep IsRecentlyUsedRange
        // relies on them to skip entries.
        cursor = BoxedKey();
        registry.UpdateRecentlyUsedFloatingRanges(accessTimes.TakeAllRecentlyUsed());
    };
    checker.Start();
    EvictRangesThenMove(checker, index, moveCursor);
}

void CacheEvictor::EvictStaleRanges(EvictionLimitCheckerBase& checker)
{
    const std::uint64_t staleUntil = staleTime.Get().first;
    {
        // Both indexes are probed from their beginning, not from staleCursor: a sweep that reached
        // the end may have left dirty, locked or recently used ranges behind. Clearing the marker
        // while such entries remain would make IsStale report them as fresh. The inner block ends
        // the probes before the sweep starts deleting.
        CacheLineIterator softPinned(lowerAccessor, EvictorSoftPinIndex, BoxedKey(), staleUntil,
                                     EvictorIndexLine);
        CacheLineIterator floating(lowerAccessor, EvictorFloatingIndex, BoxedKey(), staleUntil,
                                   EvictorIndexLine);
        if (!softPinned.IsValid() && !floating.IsValid())
        {
            staleTime.Clear();
            staleCursor = BoxedKey();
            staleSweepInSoftPins = false;
            // Clearing the marker counts as progress although no range was deleted, so the
            // back-off ends and the next step is judged by size alone.
            passProgressed = true;
            return;
        }
    }
    // A pass goes on where the last one stopped: ranges that stay (local changes, recent use)
    // can fill the front of an index for longer than a pass's budget lasts, and a sweep starting
    // over at every pass would never get past them. A sweep takes the floating ranges, then the
    // soft-pinned ones, then starts over.
    checker.Start();
    // Sweeps one index from the cursor; true when it reached the index's end.
    const auto sweep = [this, &checker, staleUntil](std::int32_t indexKind) {
        CacheLineIterator index(lowerAccessor, indexKind, staleCursor, staleUntil,
                                EvictorIndexLine);
        const auto moveCursor = [this, &index] {
            staleCursor = index.IsValid() ? BoxedKey(index.GetKey()) : BoxedKey();
        };
        EvictRangesThenMove(checker, index, moveCursor);
        return staleCursor.HasNoKey();
    };
    if (!staleSweepInSoftPins)
    {
        if (!sweep(EvictorFloatingIndex))
        {
            return;
        }
        // The floating index is done and staleCursor is empty, so the soft-pinned index starts at
        // its beginning. The checker was started once for both, so this sweep gets only what
        // remains of the pass's budget.
        staleSweepInSoftPins = true;
    }
    if (sweep(EvictorSoftPinIndex))
    {
        staleSweepInSoftPins = false;
    }
}

void CacheEvictor::EvictAllMetadata()
{
    // Must come before the walk, or IsRecentlyUsedRange would keep the recently used ranges. Dirty
    // ranges, and those at or after a locked time, still stay.
    accessTimes.Clear();
    Log(LogLevel::Info, "Full metadata eviction started.");
    const auto start = std::chrono::steady_clock::now();
    cursor = BoxedKey();
    if (indexRegistered)
    {
        CacheLineIterator index(lowerAccessor, EvictorFloatingIndex, BoxedKey(), cacheTime - 1,
                                EvictorIndexLine);
        // The callback never asks to stop, so unlike in DoEvictMetadata neither the size nor a
        // disabled evictor ends the walk.
        EvictionLimitChecker checker(0, [] { return false; });
        checker.Start();
        EvictRanges(checker, index);
    }
    const std::uint64_t elapsedMs = EvictorElapsedMs(start);
    evictionTimeMs += elapsedMs;
    Log(LogLevel::Info, "Full metadata eviction finished. Eviction time: ", elapsedMs, "ms");
}

// Walks the index and deletes each range that is not locked, recently used or dirty. A range is
// never split between batches, so a batch can exceed batchKeys by much of a large range: at 256, a
// batch holding 250 updates that gains 100 more is committed with 350.
void CacheEvictor::EvictRanges(EvictionLimitCheckerBase& checker, StageIterator& index)
{
    const bool trace = IsEnabled(LogLevel::Trace);
    MetaStoreUpdates batch;
    std::vector<BoxedRange> ranges;
    while (!checker.IsLimitReached() && index.IsValid())
    {
        const ConstBoxedKey key = index.GetKey();
        if (trace)
        {
            Log(LogLevel::Trace, "Trying to evict range ", key);
        }
        // The set is ordered, so its first element is the oldest locked time, and everything from
        // there on stays, not just the locked times themselves. With 30 and 45 locked, an entry of
        // time 29 may go, while 30, 37 and 50 stay.
        if (!lockedTimes.empty() && ParseIndexTime(key) >= *lockedTimes.begin())
        {
            if (trace)
            {
                Log(LogLevel::Trace, "Range locked: ", key);
            }
        }
        else if (!IsRecentlyUsedRange(key) && CollectRange(key, batch, ranges) &&
                 batch.Size() > batchKeys)
        {
            FlushEvictions(batch, ranges);
        }
        // Also reached for skipped entries, so a range that has to stay does not hold up the walk.
        index.MoveNext();
        checker.OnProgress();
    }
    // Commits the remainder that never exceeded batchKeys, before the caller moves its cursor.
    if (!batch.IsEmpty())
    {
        FlushEvictions(batch, ranges);
    }
}

bool CacheEvictor::IsRecentlyUsedRange(const ConstBoxedKey& indexKey) const
{
    // Recent use protects only floating ranges; an entry of another key space, such as a
    // soft-pinned one, goes on to CollectRange regardless.
    if (indexKey.GetSpace() != KeySpaces::Floating)
    {
        return false;
    }
    const BoxedRange range = ParseIndexKey(indexKey);
    if (!accessTimes.IsRecentlyUsed(range))
    {
        return false;
    }
    if (IsEnabled(LogLevel::Trace))
    {
        Log(LogLevel::Trace, "Skipping recently used range: ", range);
    }
    return true;
}

bool CacheEvictor::CollectRange(const ConstBoxedKey& indexKey, MetaStoreUpdates& batch,
                                std::vector<BoxedRange>& ranges)
{
    BoxedRange range = ParseIndexKey(indexKey);
    const bool hasDirtyData = dirtyData != nullptr && dirtyData->HasDirtyData();
    const bool trace = IsEnabled(LogLevel::Trace);
    if (trace)
    {
        Log(LogLevel::Trace, "Iterating range for eviction: ", range);
    }
    // Deletes are gathered apart from the batch, because a dirty key may turn up last. Returning
    // false then drops them all, and the batch holds no part of the range.
    MetaStoreUpdates deletes;
    for (auto iterator = lowerAccessor->GetIterator(StageQuery(range)); iterator->IsValid();
         iterator->MoveNext())
    {
        const ConstBoxedValue value = iterator->GetValue();
        if (hasDirtyData && dirtyData->IsDirty(value))
        {
            if (trace)
            {
                Log(LogLevel::Trace, "Skipping dirty range: ", indexKey);
            }
            return false;
        }
        deletes.AddDelete(BoxedKeyValue(iterator->GetKey(), value), BoxedValue(value));
    }
    batch.Merge(deletes);
    // Given the same batch, so that the registry's records of the range and its keys go in one
    // commit. It has to precede the move of range below.
    registry.DeleteRange(range, batch);
    ranges.push_back(std::move(range));
    return true;
}

// Commits one batch and empties both arguments for reuse. If preparing or committing throws,
// neither the counters nor the observers see these ranges.
void CacheEvictor::FlushEvictions(MetaStoreUpdates& batch, std::vector<BoxedRange>& ranges)
{
    if (IsEnabled(LogLevel::Trace))
    {
        for (const MetaStoreUpdate& update : batch)
        {
            Log(LogLevel::Trace, "Evicting key: ", update.key);
        }
    }
    // Counted before the lower stages add their own updates (index entries) to the set.
    const std::uint64_t keys = batch.Size();
    const std::vector<MetaStoreUpdates*> sets{&batch};
    lowerUpdater->PrepareUpdates(sets);
    // Lives until the function returns, so it spans the commit, a failure of it and the notices to
    // the observers.
    const CacheRegistry::CommitGuard guard(registry, batch);
    lowerUpdater->CommitUpdates(sets);
    registry.OnUpdatesCommitted(batch);
    evictedRanges += ranges.size();
    evictedKeys += keys;
    // Keeps an earlier success: one committed batch is enough for the whole pass to count as
    // progress in UpdateBackOff.
    passProgressed = passProgressed || !ranges.empty();
    const std::vector<BoxedRange> evicted = std::move(ranges);
    batch = MetaStoreUpdates();
    ranges.clear();
    // Observers are told last, so they hear only of ranges whose deletion has been committed.
    for (const BoxedRange& range : evicted)
    {
        observers.NotifyEvicted(range);
    }
}

// The eviction figures and staleMarks add up over the evictor's lifetime and are not reset by
// Start; the size and the range counts are read at the time of the call.
EvictionStatistics CacheEvictor::GetStatistics() const
{
    EvictionStatistics statistics;
    statistics.evictedRanges = evictedRanges;
    statistics.evictedKeys = evictedKeys;
    statistics.evictionTimeMs = evictionTimeMs;
    statistics.staleMarks = staleMarks;
    statistics.sizeLimit = sizeLimit;
    statistics.currentSize = storeSize != nullptr ? storeSize->GetStoreSize() : 0;
    statistics.cacheTime = cacheTime;
    statistics.pinnedRanges = registry.GetPinnedRangesCount();
    statistics.cachedRanges = registry.GetCachedRangesCount();
    return statistics;
}
