// The pull and the push of one run.

#include "Actors/ResumableActorHostBase.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "KeyStore/V3/KeyStoreSynchronizer/KeyStoreSynchronizer.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreControl.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreUpdater.h"
#include "MetaStore/Common/ConflictException.h"

#include <chrono>
#include <exception>

namespace V3 {

namespace {

// Timing starts at construction, so the place of the declaration decides what is measured. The
// steady clock keeps the totals unaffected by changes to the system time.
class Stopwatch
{
public:
    std::uint64_t ElapsedMicroseconds() const
    {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now() - started)
                                              .count());
    }

private:
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

} // namespace

// Walks the whole batch to count it, then rewinds. The rewind matters: ApplyUpdates gets the same
// iterator next, and UpdateLocal reads an invalid iterator as an empty batch, so one left at its
// end would pass for no updates.
std::uint64_t KeyStoreSynchronizer::CountEntries(TupleIterator& iterator)
{
    iterator.MoveFirst();
    std::uint64_t count = 0;
    for (; iterator.IsValid(); iterator.MoveNext())
    {
        ++count;
    }
    iterator.MoveFirst();
    return count;
}

void KeyStoreSynchronizer::SynchronizeLocal()
{
    progress->needsInit = true;
    FetchContext incremental;
    FetchContext fullSyncContext;
    // The hub writes into the contexts' vectors until its answer: no context may go while a
    // fetch is in flight, whatever ended the pull.
    std::exception_ptr failure;
    try
    {
        RunPullLoop(incremental, fullSyncContext);
    }
    catch (...)
    {
        failure = std::current_exception();
    }
    AwaitPendingFetches(fullSyncContext, incremental);
    if (failure)
    {
        std::rethrow_exception(failure);
    }
}

// Waits for what the loop left behind, for instance an incremental fetch still in flight when a
// suspension ended the pull after a full-sync batch. TakeFetched clears the pending future, so
// answers already consumed do not show up here.
void KeyStoreSynchronizer::AwaitPendingFetches(FetchContext& fullSyncContext,
                                               FetchContext& incremental)
{
    auto pending = std::make_unique<FutureList>();
    for (FetchContext* context : {&fullSyncContext, &incremental})
    {
        if (context->pending && !(context->pending->IsReady() && context->pending->IsDelivered()))
        {
            pending->push_back(context->pending);
        }
    }
    if (!pending->empty())
    {
        GetHost()->AsResumableHost()->AwaitAll(std::move(pending));
    }
}

// Handles one batch per round, from whichever stream has an answer, until neither has anything
// left or synchronisation is suspended. A suspended pull returns without the closing
// notifications, and firstPullPending stays set for a later one.
void KeyStoreSynchronizer::RunPullLoop(FetchContext& incremental, FetchContext& fullSyncContext)
{
    bool wasFullSync = fullSync.IsActive();
    while (!suspended)
    {
        const bool gotFullSync = FetchNextUpdates(incremental, fullSyncContext);
        // SuspendSync can arrive while the fetch is awaited. The batch is then dropped unapplied,
        // and since nothing recorded it as done, a later pull fetches it again.
        if (suspended)
        {
            return;
        }
        bool more = gotFullSync ? ProcessFullSyncUpdates(fullSyncContext)
                                : ProcessIncrementalUpdates(incremental);
        const bool active = fullSync.IsActive();
        // A full sync that was already active when the pull began is not announced here;
        // StartSyncingAllKeyspaces does that for one it finds active. wasFullSync stays set once
        // true, so a pull announces at most one start.
        if (active && !wasFullSync)
        {
            AwaitNotifyFullSyncStarted();
        }
        // A finished stream does not end the pull by itself. If the last full-sync batch is done
        // while an incremental fetch is in flight, more becomes true and the next round collects
        // that answer.
        more = more || incremental.pending != nullptr || active;
        progress->OnSyncStep(more, active, gotFullSync, incremental.start, incremental.end);
        if (!more)
        {
            if (wasFullSync || active)
            {
                NotifyFullSyncFinished();
            }
            if (firstPullPending)
            {
                NotifyFirstSyncFinished();
                firstPullPending = false;
            }
            return;
        }
        wasFullSync = wasFullSync || active;
    }
}

// Returns true when the full-sync stream has the answer, false for the incremental one. A start
// call does nothing while its stream is still waiting, so a slow stream keeps its one fetch over
// several rounds. The incremental fetch is pending after both calls, hence there is something to
// await.
bool KeyStoreSynchronizer::FetchNextUpdates(FetchContext& incremental,
                                            FetchContext& fullSyncContext)
{
    const Stopwatch stopwatch;
    StartFullSyncFetch(fullSyncContext);
    StartIncrementalFetch(incremental);
    FutureList candidates;
    for (const FetchContext* context : {&fullSyncContext, &incremental})
    {
        if (context->pending)
        {
            candidates.push_back(context->pending);
        }
    }
    std::shared_ptr<FutureMessage> completed;
    // An answer that has already arrived is taken without waiting. Full sync comes first in the
    // list and wins if both are there.
    for (const std::shared_ptr<FutureMessage>& candidate : candidates)
    {
        if (candidate->IsReady() && candidate->IsDelivered())
        {
            completed = candidate;
            break;
        }
    }
    if (!completed)
    {
        completed =
            GetHost()->AsResumableHost()->AwaitAny(std::make_unique<FutureList>(candidates));
    }
    ++performance.remoteFetchUpdates;
    performance.totalRemoteFetchUpdatesTime += stopwatch.ElapsedMicroseconds();
    return completed != incremental.pending;
}

void KeyStoreSynchronizer::SendHubFetch(FetchContext& context)
{
    // Kept before the hub overwrites gcTime, so that ShouldIgnoreUpdates gets the collection time
    // from before the fetch as well as the one after it.
    context.prevGcTime = context.gcTime;
    context.pending = CallMethodAsync(*this, HubPriority, hubStore, &KeyStoreUpdater::FetchUpdates,
                                      &context.start, &context.end, GetMaxFetchSize(),
                                      &context.gcTime, FetchUpdatesOptions{fetchPrefixes, true});
}

void KeyStoreSynchronizer::StartIncrementalFetch(FetchContext& context)
{
    if (context.pending)
    {
        return;
    }
    // Only a stream without a position asks the local store. Later rounds go on from start as the
    // previous fetch left it, since the hub receives a pointer to it.
    if (context.start == VersionVector::Empty)
    {
        context.start = AwaitCall(LocalPriority, localStore, &KeyStoreUpdater::GetSyncTime);
    }
    GetLogger().Log(LogLevel::Debug, "Fetching incremental updates (startTime == ", context.start,
                    ", endTime == ", context.end, ")");
    SendHubFetch(context);
}

void KeyStoreSynchronizer::StartFullSyncFetch(FetchContext& context)
{
    if (context.pending || !fullSync.IsActive())
    {
        return;
    }
    fullSync.SetNextRange(context.start, context.end, context.gcTime);
    GetLogger().Log(LogLevel::Debug, "Fetching full sync updates (startTime == ", context.start,
                    ", endTime == ", context.end, ")");
    SendHubFetch(context);
}

// Empties the slot before reading the answer, so the stream can send its next fetch and
// AwaitPendingFetches does not wait for this one, even if Get throws.
std::unique_ptr<TupleIterator> KeyStoreSynchronizer::TakeFetched(FetchContext& context)
{
    const FutureRef<std::unique_ptr<TupleIterator>> future = std::move(context.pending);
    context.pending.reset();
    std::unique_ptr<TupleIterator> fetched = future->Get();
    performance.remoteFetchedKeys += CountEntries(*fetched);
    return fetched;
}

bool KeyStoreSynchronizer::ProcessIncrementalUpdates(FetchContext& context)
{
    const VersionVector localSync =
        AwaitCall(GetCurrentPriority(), localStore, &KeyStoreUpdater::GetSyncTime);
    {
        fullSyncMutex.Lock();
        const ScopedAction unlock([this] { fullSyncMutex.Unlock(); });
        fullSync.UpdateHubGcTime(localSync, context.gcTime, context.end);
    }
    const std::unique_ptr<TupleIterator> updates = TakeFetched(context);
    const bool more = UpdateLocal(context.start, context.end, localSync, updates.get());
    if (!more)
    {
        GetLogger().Log(LogLevel::Debug, "No more incremental updates");
        if (fullSync.IsActive())
        {
            // The pull goes on for the full sync and keeps sending incremental fetches; the next
            // one must not carry the end of the range just completed.
            context.end = VersionVector();
        }
    }
    progress->OnIncrementalPass(fullSync.IsActive(), context.start, context.end);
    return more;
}

bool KeyStoreSynchronizer::ProcessFullSyncUpdates(FetchContext& context)
{
    GetLogger().Log(LogLevel::Debug, "Received full sync updates, processing...");
    const std::unique_ptr<TupleIterator> updates = TakeFetched(context);
    const VersionVector localSync =
        AwaitCall(GetCurrentPriority(), localStore, &KeyStoreUpdater::GetSyncTime);
    {
        // The lock spans the awaited apply: this actor takes other messages while suspended, and
        // position and limit must stay as passed until AddProgress has recorded the result.
        fullSyncMutex.Lock();
        const ScopedAction unlock([this] { fullSyncMutex.Unlock(); });
        // An ignored batch does not advance the position. While the full sync stays active, the
        // next round asks SetNextRange again and fetches from there.
        if (fullSync.ShouldIgnoreUpdates(localSync, context.prevGcTime, context.gcTime,
                                         context.end))
        {
            GetLogger().Log(LogLevel::Info, "Ignoring received full sync updates due to restarted "
                                            "progress (hub performed metadata GC)");
        }
        else
        {
            FullSyncStats stats;
            const Version next = AwaitCall(
                GetCurrentPriority(), localStore, &KeyStoreControl::ApplyFullSyncUpdates,
                updates.get(), context.start, fullSync.GetPosition(), fullSync.GetLimit(), &stats);
            fullSync.AddProgress(next, stats);
        }
    }
    progress->OnFullSyncPass(context.start, fullSync.GetLimit());
    return fullSync.IsActive();
}

bool KeyStoreSynchronizer::UpdateLocal(VersionVector& start, const VersionVector& end,
                                       const VersionVector& localSync, TupleIterator* updates)
{
    // An empty batch is skipped only if its time brings nothing new. With start not covered by
    // localSync it still goes to ApplyUpdates, so that the time reaches the local store though no
    // key changed.
    if (!updates->IsValid() && start.IsCoveredBy(localSync))
    {
        return false;
    }
    const Stopwatch stopwatch;
    GetLogger().Log(LogLevel::Debug, "Applying updates to local (update time: ", start, ")...");
    std::uint64_t applied = 0;
    try
    {
        applied = AwaitCall(LocalPriority, localStore, &KeyStoreUpdater::ApplyUpdates, updates,
                            start, end);
    }
    catch (const std::exception& error)
    {
        // Carrying on would let the stream's later batches move the local sync time past this
        // one, whose updates would then never be applied. The run ends instead: its fetch
        // streams go with it, and the next run's start from the local sync time, which the
        // refused batch did not move, fetches the batch again.
        if (dynamic_cast<const ConflictException*>(&error) != nullptr)
        {
            GetLogger().Log(LogLevel::Debug, "Updates apply failed due to a conflict.");
        }
        throw;
    }
    performance.localAppliedKeys += applied;
    ++performance.localApplyUpdates;
    performance.totalLocalApplyUpdatesTime += stopwatch.ElapsedMicroseconds();
    GetLogger().Log(LogLevel::Debug, "Local updated with: ", start);
    // True asks for another fetch: with start at (node 1, 7) and end at (node 1, 9) the range is
    // not finished, with both at 9 it is.
    return !(start == end);
}

// The hub's sync time is read once; after that remoteSync goes on as each local fetch leaves it.
// One batch is fetched and applied at a time, and no fetch prefixes are passed, unlike in the
// pull.
void KeyStoreSynchronizer::SynchronizeRemote()
{
    VersionVector remoteSync = AwaitCall(HubPriority, hubStore, &KeyStoreUpdater::GetSyncTime);
    VersionVector end;
    while (!suspended)
    {
        const Stopwatch fetchWatch;
        // FetchUpdates wants a place for the collection time, which the push does not use.
        VersionVector scratch;
        const std::unique_ptr<TupleIterator> updates =
            AwaitCall(LocalPriority, localStore, &KeyStoreUpdater::FetchUpdates, &remoteSync, &end,
                      GetMaxFetchSize(), &scratch, FetchUpdatesOptions{{}, true});
        performance.totalLocalFetchUpdatesTime += fetchWatch.ElapsedMicroseconds();
        ++performance.localFetchUpdates;
        if (!updates->IsValid() || suspended)
        {
            return;
        }
        performance.localFetchedKeys += CountEntries(*updates);
        const Stopwatch applyWatch;
        UpdateRemote(remoteSync, end, updates.get());
        performance.totalRemoteApplyUpdatesTime += applyWatch.ElapsedMicroseconds();
        if (remoteSync == end)
        {
            return;
        }
    }
}

void KeyStoreSynchronizer::UpdateRemote(VersionVector& start, const VersionVector& end,
                                        TupleIterator* updates)
{
    GetLogger().Log(LogLevel::Debug, "Applying updates to remote (update time: ", start, ")...");
    // A failure at the hub propagates and ends the push with neither counter raised.
    performance.remoteAppliedKeys +=
        AwaitCall(HubPriority, hubStore, &KeyStoreUpdater::ApplyUpdates, updates, start, end);
    ++performance.remoteApplyUpdates;
    GetLogger().Log(LogLevel::Debug, "Remote updated with: ", start);
}

} // namespace V3
