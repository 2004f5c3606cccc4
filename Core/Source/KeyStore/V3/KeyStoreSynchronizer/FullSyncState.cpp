#include "KeyStore/V3/KeyStoreSynchronizer/FullSyncState.h"

#include "Actors/Actor.h"
#include "Actors/ResumableActor.h"
#include "KeyStore/V3/KeyStoreSynchronizer/SynchronizerInterfaces.h"

#include <sstream>

namespace V3 {

std::string FormatFullSyncStats(const FullSyncStats& stats)
{
    std::ostringstream text;
    text << "deleted keys: " << stats.deletedKeys
         << ", matching keys (skipped): " << stats.matchingKeys
         << ", locally updated keys (skipped): " << stats.locallyUpdatedKeys;
    return text.str();
}

FullSyncState::FullSyncState(NodeId nodeId)
    : Logger("FullSyncState")
    , nodeId(nodeId)
    , position(0, 0)
{}

void FullSyncState::Resume()
{
    VersionVector stored = LoadLimit();
    if (stored == VersionVector::Empty)
    {
        return;
    }
    Start(stored, false);
}

void FullSyncState::Start(const VersionVector& newLimit, bool persist)
{
    const bool wasActive = state == 1;
    state = 1;
    limit = newLimit;
    position = Version(limit.GetVersions().front().GetNodeId(), 0);
    if (wasActive)
    {
        Log(LogLevel::Info, "Full sync mode restarted with new limit: ", limit,
            ". Current statistics: ", FormatFullSyncStats(stats));
    }
    else
    {
        Log(LogLevel::Info, "Full sync mode started with limit: ", limit,
            " (nodeId: ", static_cast<std::uint32_t>(nodeId), ").");
    }
    stats = FullSyncStats();
    if (persist)
    {
        StoreLimit();
    }
}

void FullSyncState::UpdateHubGcTime(const VersionVector& localSyncTime, const VersionVector& gcTime,
                                    const VersionVector& hubTime)
{
    const bool changed = !(gcTime == hubGcTime);
    hubGcTime = gcTime;
    if (changed)
    {
        Log(LogLevel::Debug, "Updated hub GC time: ", gcTime,
            " (nodeId: ", static_cast<std::uint32_t>(nodeId), ").");
    }
    const bool active = state == 1;
    Log(LogLevel::Trace, "active == ", active ? 1 : 0, ", gcTimeChanged == ", changed ? 1 : 0,
        ", syncTime == ", localSyncTime, ", newGcTime ==", gcTime,
        " (nodeId: ", static_cast<std::uint32_t>(nodeId), ").");
    if (!changed)
    {
        return;
    }
    if (!active && gcTime.IsCoveredBy(localSyncTime))
    {
        return;
    }
    rangeResetPending = TryInitialize(localSyncTime, hubTime);
}

bool FullSyncState::TryInitialize(const VersionVector& localSyncTime, const VersionVector& hubTime)
{
    Log(LogLevel::Debug, "Trying to initialize full sync mode: localSyncTime == ", localSyncTime,
        ", hubCurrentTime == ", hubTime, " (nodeId: ", static_cast<std::uint32_t>(nodeId), ").");
    const VersionVector newLimit = MakeLimit(localSyncTime, hubTime);
    if (newLimit == VersionVector::Empty)
    {
        Log(LogLevel::Debug,
            "Full sync mode is not required (own nodeId : ", static_cast<std::uint32_t>(nodeId),
            ").");
        return false;
    }
    Start(newLimit, true);
    return true;
}

VersionVector FullSyncState::MakeLimit(VersionVector localSyncTime,
                                       const VersionVector& hubTime) const
{
    VersionVector::Iterator own;
    if (localSyncTime.Find(nodeId, own))
    {
        const std::uint64_t hubCounter = hubTime.Get(nodeId);
        if (hubCounter != 0)
        {
            localSyncTime.Update(nodeId, hubCounter);
        }
        else
        {
            localSyncTime.Erase(own);
        }
    }
    return localSyncTime;
}

void FullSyncState::SetNextRange(VersionVector& start, VersionVector& end, VersionVector& gcTime)
{
    if (!rangeResetPending)
    {
        return;
    }
    rangeResetPending = false;
    start = limit;
    for (Version& entry : start)
    {
        entry = Version(entry.GetNodeId(), 0);
    }
    end = limit;
    gcTime = hubGcTime;
    Log(LogLevel::Debug, "next start/end set to: ", start, "/", end,
        " (nodeId: ", static_cast<std::uint32_t>(nodeId), ").");
}

bool FullSyncState::ShouldIgnoreUpdates(const VersionVector& localSyncTime,
                                        const VersionVector& previousGcTime,
                                        const VersionVector& gcTime, const VersionVector& hubTime)
{
    UpdateHubGcTime(localSyncTime, gcTime, hubTime);
    if (rangeResetPending)
    {
        return true;
    }
    return !(previousGcTime == gcTime);
}

void FullSyncState::AddProgress(const Version& next, const FullSyncStats& batch)
{
    stats.matchingKeys += batch.matchingKeys;
    stats.deletedKeys += batch.deletedKeys;
    stats.locallyUpdatedKeys += batch.locallyUpdatedKeys;
    if (next.GetNodeId() == NodeId(0) && next.GetCounter() == 0)
    {
        Finish();
        return;
    }
    position = next;
    Log(LogLevel::Debug, "Full sync mode progress: ", next,
        " (nodeId: ", static_cast<std::uint32_t>(nodeId), ").");
}

void FullSyncState::Finish()
{
    Log(LogLevel::Info, "Full sync finished (nodeId: ", static_cast<std::uint32_t>(nodeId),
        "). Statistics: ", FormatFullSyncStats(stats));
    position = Version(0, 0);
    state = 0;
    limit = VersionVector::Empty;
    stats = FullSyncStats();
    StoreLimit();
}

void FullSyncState::StoreLimit() const
{
    ResumableActor* actor = CurrentActor();
    Actor::AwaitCallAtCurrentPriority(actor->GetSelf().lock(),
                                      &SynchronizerInternal::StoreFullSyncLimit, limit);
}

VersionVector FullSyncState::LoadLimit() const
{
    ResumableActor* actor = CurrentActor();
    return Actor::AwaitCallAtCurrentPriority(actor->GetSelf().lock(),
                                             &SynchronizerInternal::LoadFullSyncLimit);
}

} // namespace V3
