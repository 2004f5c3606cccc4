// The required metadata at start, the priority-space strategies and the stale-metadata observers.

#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "ConfigManager/KeyRangeQueries.h"
#include "KeyStore/V3/KeyStoreSynchronizer/KeyStoreSynchronizer.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreUpdater.h"
#include "MetaStore/Common/ConflictException.h"
#include "MetaStore/Common/ConflictResolvable.h"
#include "MetaStore/Common/StaleMetadataObserver.h"

#include <chrono>
#include <sstream>

namespace V3 {

namespace {

// The vector without the node's entry, with (node, counter) in its place.
VersionVector WithOwnCounter(VersionVector vector, NodeId node, std::uint64_t counter)
{
    // The parameter is a copy, so the caller's vector stays as it is. With {1:4, 2:9}, node 2 and
    // counter 12 the result is {1:4, 2:12}; a node without an entry is simply added.
    VersionVector::Iterator own;
    if (vector.Find(node, own))
    {
        vector.Erase(own);
    }
    vector.Add(Version(node, counter));
    return vector;
}

} // namespace

void KeyStoreSynchronizer::SynchronizeRequiredMetadata()
{
    // A direct Synchronize meanwhile would pull with the own updates half fetched.
    runMutex.Lock();
    const ScopedAction unlock([this] { runMutex.Unlock(); });
    VersionVector hubTime;
    try
    {
        // The order matters: the first step fills in hubTime, which the second compares with the
        // local sync time to see whether own updates are lacking.
        ApplyPriorityKeySpaces(hubTime);
        SynchronizeOwnUpdates(hubTime);
    }
    catch (const std::exception& error)
    {
        GetLogger().Log(LogLevel::Warning, "Synchronization failed: ", error.what());
        throw;
    }
}

void KeyStoreSynchronizer::ApplyPriorityKeySpaces(VersionVector& hubTime)
{
    if (GetLogger().IsEnabled(LogLevel::Debug))
    {
        std::ostringstream text;
        text << "Fetching priority key spaces";
        const char* separator = " (";
        for (const TupleRange& range : priorityRanges)
        {
            text << separator << static_cast<unsigned>(range.begin.Get(0).ScalarAsUint64());
            separator = ", ";
        }
        text << ")...";
        GetLogger().Log(LogLevel::Debug, text.str());
    }
    const std::unique_ptr<TupleIterator> ranges =
        AwaitCall(StartupPriority, hubStore, &KeyStoreUpdater::FetchRanges, priorityRanges,
                  &hubTime, FetchRangesOptions{true});
    if (ranges->IsValid())
    {
        GetLogger().Log(LogLevel::Debug, "Applying priority key spaces...");
        try
        {
            AwaitCall(LocalPriority, localStore, &KeyStoreUpdater::ApplyRanges, ranges.get(),
                      hubTime);
            GetLogger().Log(LogLevel::Debug, "Priority key spaces updated.");
        }
        catch (const ConflictException&)
        {
            // Unlike in UpdateLocal, a conflict is not passed on: the start continues with the own
            // updates. Other failures reach SynchronizeRequiredMetadata and end it.
            GetLogger().Log(LogLevel::Debug, "Updates apply failed due to a conflict.");
        }
    }
}

// Fetches the updates under this node's own id that the hub has and the local store lacks. With
// counter 12 at the hub and 9 locally, the range runs from (own, 9) to (own, 12); with equal
// counters there is nothing to do.
void KeyStoreSynchronizer::SynchronizeOwnUpdates(const VersionVector& hubTime)
{
    VersionVector localSync = AwaitCall(LocalPriority, localStore, &KeyStoreUpdater::GetSyncTime);
    if (hubTime.Get(ownNodeId) <= localSync.Get(ownNodeId))
    {
        return;
    }
    VersionVector start{Version(ownNodeId, localSync.Get(ownNodeId))};
    VersionVector end{Version(ownNodeId, hubTime.Get(ownNodeId))};
    GetLogger().Log(LogLevel::Warning, "Synchronizing our own updates (startTime == ", start,
                    ", endTime == ", end, ")");
    while (!suspended)
    {
        GetLogger().Log(LogLevel::Warning, "Fetching our own updates (startTime == ", start,
                        ", endTime == ", end, ")");
        const VersionVector previous = start;
        const std::unique_ptr<TupleIterator> updates = FetchOwnUpdates(start, end);
        // Read again because the fetch suspended this actor. If the own counter did move, that is
        // logged and the loop goes on with the new value.
        localSync = AwaitCall(GetCurrentPriority(), localStore, &KeyStoreUpdater::GetSyncTime);
        if (localSync.Get(ownNodeId) != previous.Get(ownNodeId))
        {
            GetLogger().Log(LogLevel::Error,
                            "Local sync time moved while fetching own updates: ", localSync,
                            ", prevStartTime=", previous);
        }
        // The fetch range names the own node alone, but the local store gets full vectors. Taking
        // the other entries from localSync on both sides lets only the own counter move: {1:4,
        // 2:9}, own node 2, start 11 and end 12 give {1:4, 2:11} and {1:4, 2:12}. These differ, so
        // UpdateLocal returns true and another batch follows.
        VersionVector applyStart = WithOwnCounter(localSync, ownNodeId, start.Get(ownNodeId));
        const VersionVector applyEnd = WithOwnCounter(localSync, ownNodeId, end.Get(ownNodeId));
        performance.remoteFetchedKeys += CountEntries(*updates);
        if (suspended)
        {
            break;
        }
        const bool more = UpdateLocal(applyStart, applyEnd, localSync, updates.get());
        if (!more)
        {
            break;
        }
    }
    GetLogger().Log(LogLevel::Notice, "Synchronized our own updates up to ", end);
}

// Both vectors are passed by pointer and may come back changed; the caller's next round relies on
// start as left here. The time goes into the same total as the pull's fetches, while the caller
// adds the keys.
std::unique_ptr<TupleIterator> KeyStoreSynchronizer::FetchOwnUpdates(VersionVector& start,
                                                                     VersionVector& end)
{
    const auto started = std::chrono::steady_clock::now();
    VersionVector scratch;
    std::unique_ptr<TupleIterator> updates =
        AwaitCall(StartupPriority, hubStore, &KeyStoreUpdater::FetchUpdates, &start, &end,
                  GetMaxFetchSize(), &scratch, FetchUpdatesOptions{fetchPrefixes, true});
    ++performance.remoteFetchUpdates;
    performance.totalRemoteFetchUpdatesTime +=
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now() - started)
                                       .count());
    return updates;
}

void KeyStoreSynchronizer::StartSyncingAllKeyspaces()
{
    if (syncAllKeyspaces)
    {
        GetLogger().Log(LogLevel::Warning, "Calling StartSyncingAllKeyspaces() when all keyspaces "
                                           "syncing is already enabled");
        return;
    }
    // Set before the await below: a second call that arrives meanwhile sees it and returns without
    // scheduling.
    syncAllKeyspaces = true;
    // RunPullLoop reports only a change to active, so a full sync that is active already has to be
    // announced here, before a run is scheduled.
    if (fullSync.IsActive())
    {
        AwaitNotifyFullSyncStarted();
    }
    ScheduleNext();
}

// Registers this actor once per priority range, each time with a filter made from that range, and
// keeps the ids for DeregisterPriorityStrategies.
void KeyStoreSynchronizer::RegisterPriorityStrategies()
{
    for (const TupleRange& range : priorityRanges)
    {
        strategyIds.push_back(AwaitCall(GetCurrentPriority(), localStore,
                                        &ConflictResolvable::RegisterResolutionStrategy,
                                        MakeNotificationFilter(range), GetSelf().lock()));
    }
}

void KeyStoreSynchronizer::DeregisterPriorityStrategies()
{
    // The member list is emptied before the first await, so a second call during the suspension
    // does not deregister the same ids again.
    const std::vector<std::uint32_t> ids = std::move(strategyIds);
    strategyIds.clear();
    for (const std::uint32_t id : ids)
    {
        AwaitCall(GetCurrentPriority(), localStore,
                  &ConflictResolvable::DeregisterResolutionStrategy, id);
    }
}

std::vector<TransactionUpdates>
KeyStoreSynchronizer::ResolveConflict(const TransactionConflictsProvider& conflicts)
{
    return priorityStrategy->ResolveConflict(conflicts);
}

std::function<bool(const ConstTuple&)> KeyStoreSynchronizer::GetConflictFilter() const
{
    // An empty function, so callers must test it before calling it. The key ranges are bound at
    // registration instead, through MakeNotificationFilter.
    return {};
}

std::uint32_t KeyStoreSynchronizer::RegisterStaleMetaObserver(ActorRef observer)
{
    const std::uint32_t id = nextObserverId++;
    staleObservers.emplace(id, std::move(observer));
    return id;
}

void KeyStoreSynchronizer::DeregisterStaleMetaObserver(std::uint32_t id)
{
    if (staleObservers.erase(id) == 0)
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid registration id"), id);
    }
}

void KeyStoreSynchronizer::AwaitNotifyFullSyncStarted()
{
    // Each call suspends this actor, and registrations may arrive meanwhile.
    const std::map<std::uint32_t, ActorRef> observers = staleObservers;
    for (const auto& [id, observer] : observers)
    {
        ExecuteSafe([this, &observer] {
            AwaitCall(GetCurrentPriority(), observer,
                      &StaleMetadataObserver::OnStaleMetadataDetected);
        });
    }
}

void KeyStoreSynchronizer::NotifyFullSyncFinished()
{
    NotifyStaleMetadataCleared();
}

void KeyStoreSynchronizer::NotifyFirstSyncFinished()
{
    NotifyStaleMetadataCleared();
}

// The end of a full sync and the first finished pull send the same message. A first pull that also
// ends a full sync sends it twice, so observers must cope with repeats.
void KeyStoreSynchronizer::NotifyStaleMetadataCleared()
{
    // No copy of the map is needed here: the calls are not awaited, so no registration can come in
    // between.
    for (const auto& [id, observer] : staleObservers)
    {
        CallActorNoWait(GetCurrentPriority(), observer,
                        &StaleMetadataObserver::OnStaleMetadataInvalidated);
    }
}

} // namespace V3
