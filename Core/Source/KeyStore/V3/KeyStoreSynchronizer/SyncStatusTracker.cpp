/*
 * Maps version-vector counts onto a percentage window and keeps the highest point reached as the
 * sync status. The first pass after needsInit is set opens a window and fixes its base and total
 * counts; that pass and the later ones then place their own count between the two. OnSyncStep
 * decides what follows a pass: the window is cleared, a new cycle starts from 0, or the end of a
 * full sync asks for a fresh incremental window.
 */
#include "KeyStore/V3/KeyStoreSynchronizer/SyncStatusTracker.h"

#include "Actors/Actor.h"
#include "Common/Log/Logger.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreUpdater.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace V3 {

namespace SyncStatusTrackerLocal {

constexpr std::int32_t InSync = 100;
constexpr std::int32_t FirstWindowEnd = 80;

// A computed percentage as the tracker keeps it: truncated, within [lowest, 100]. Counts that
// run past the window (the hub moved on) or wrapped below its base (taken as unsigned) would
// otherwise give values far outside, beyond what an int32 holds.
std::int32_t ClampPercent(double value, std::int32_t lowest)
{
    const double truncated = std::trunc(value);
    // The negated comparison also catches a NaN, and it is done on the double because the cast
    // below is undefined for values an int32 cannot hold.
    if (!(truncated >= lowest))
    {
        return lowest;
    }
    if (truncated >= InSync)
    {
        return InSync;
    }
    return static_cast<std::int32_t>(truncated);
}

} // namespace SyncStatusTrackerLocal

SyncStatusTracker::SyncStatusTracker(std::int32_t nodeId, ActorRef remoteStore)
    : nodeId(nodeId)
    , remoteStore(std::move(remoteStore))
{}

std::uint64_t SyncStatusTracker::CountOthers(const VersionVector& vector) const
{
    // Counters {1: 10, 2: 30, 3: 5} on node 1 give 45 - 10 = 35.
    return vector.Sum() - vector.Get(static_cast<std::uint32_t>(nodeId));
}

// Moves the window on by four fifths of what is left to 100: an end of 0 gives 80, then 80 + 16 =
// 96. Base and total are counted afresh, so the window measures only what is still lacking when it
// opens.
void SyncStatusTracker::OpenIncrementalWindow(const VersionVector& ours, const VersionVector& hub)
{
    using namespace SyncStatusTrackerLocal;
    // At 100 with a cleared window there is nothing to climb: the window stays closed until
    // StartNewCycle or Reset lowers the status.
    if (status == InSync && windowEnd != InSync)
    {
        return;
    }
    const std::int32_t next =
        windowEnd + static_cast<std::int32_t>(std::trunc((100.0 - windowEnd) * 0.8));
    // A full sync may have carried the status past the next window. With 85 reached and an end of
    // 0, next is 80, so the window becomes 85 to 100 and the number does not fall back.
    if (next < status)
    {
        windowStart = status;
        windowEnd = InSync;
    }
    else
    {
        windowStart = windowEnd;
        // 96 + 3.2 stops at 99: the last window runs to 100.
        windowEnd = next == InSync - 1 ? InSync : next;
    }
    baseCount = CountOthers(ours);
    totalCount = CountOthers(hub);
}

void SyncStatusTracker::StartNewCycle(const VersionVector& ours, const VersionVector& hub)
{
    using namespace SyncStatusTrackerLocal;
    // In the middle of a climb the current window goes on; only a status of 100 with work still to
    // do drops back to 0.
    if (status != InSync)
    {
        return;
    }
    status = 0;
    windowStart = 0;
    windowEnd = FirstWindowEnd;
    baseCount = CountOthers(ours);
    totalCount = CountOthers(hub);
}

void SyncStatusTracker::OpenFullSyncWindow(const VersionVector& target,
                                           const VersionVector& hubSyncTime)
{
    using namespace SyncStatusTrackerLocal;
    fullSyncTarget = target;
    windowStart = 0;
    // A target sum of 50 against a hub sum of 200 gives the window 0 to 25.
    const std::uint64_t hubCount = hubSyncTime.Sum();
    // A hub with nothing counted leaves nothing to wait for.
    windowEnd = hubCount == 0 ? InSync
                              : ClampPercent(static_cast<double>(target.Sum()) /
                                                 static_cast<double>(hubCount) * 100.0,
                                             windowStart);
    baseCount = 0;
    totalCount = target.Sum();
}

void SyncStatusTracker::ClearWindow()
{
    // An end of 0 lets the next incremental window be computed from the bottom again. The status
    // and the counts are left as they are.
    windowStart = 0;
    windowEnd = 0;
}

void SyncStatusTracker::ClearWindowWhenDone()
{
    if (status == SyncStatusTrackerLocal::InSync)
    {
        ClearWindow();
    }
}

void SyncStatusTracker::UpdateStatus(std::uint64_t count)
{
    using namespace SyncStatusTrackerLocal;
    // Nothing to count, and the division below would be 0 / 0: the window is taken as filled. An
    // end of 0 means that no window is open, which reads as in sync.
    if (baseCount == totalCount)
    {
        status = windowEnd == 0 ? InSync : windowEnd;
        return;
    }
    // In the window 80 to 96 with base 1000 and total 1200, a count of 1100 gives the ratio 0.5
    // and the candidate 88.
    const double ratio =
        static_cast<double>(count - baseCount) / static_cast<double>(totalCount - baseCount);
    const std::int32_t candidate =
        ClampPercent(windowStart + (windowEnd - windowStart) * ratio, windowStart);
    status = std::max(status, candidate);
}

void SyncStatusTracker::UpdateIncremental(const VersionVector& ours)
{
    UpdateStatus(CountOthers(ours));
}

void SyncStatusTracker::UpdateFullSync(const VersionVector& ours)
{
    // Per node the part of the target we hold; over our nodes while the target covers us
    // strictly, else over the target's.
    const VersionVector& nodes = ours < fullSyncTarget ? ours : fullSyncTarget;
    std::uint64_t count = 0;
    for (const Version& entry : nodes)
    {
        // The minimum keeps a surplus on one node from hiding a lack on another: holding 9 and 1
        // of a target of 5 and 5 counts 5 + 1 = 6.
        count += std::min(ours.Get(entry.GetNodeId()), fullSyncTarget.Get(entry.GetNodeId()));
    }
    UpdateStatus(count);
}

void SyncStatusTracker::LogStatus() const
{
    const Logger& log = GetDefaultLogger();
    if (log.IsEnabled(LogLevel::Trace))
    {
        log.Log(LogLevel::Trace, "Current sync status: ", status);
    }
}

void SyncStatusTracker::OnFullSyncPass(const VersionVector& updateTime, const VersionVector& limit)
{
    if (needsInit)
    {
        const VersionVector hubSyncTime =
            Actor::AwaitCallAtCurrentPriority(remoteStore, &KeyStoreUpdater::GetSyncTime);
        OpenFullSyncWindow(limit, hubSyncTime);
    }
    // Cleared only after the awaited call: if that throws, the next pass tries again to open the
    // window.
    needsInit = false;
    UpdateFullSync(updateTime);
    LogStatus();
}

void SyncStatusTracker::OnIncrementalPass(bool fullSyncActive, const VersionVector& ourSyncTime,
                                          const VersionVector& hubSyncTime)
{
    if (fullSyncActive)
    {
        return;
    }
    if (needsInit)
    {
        OpenIncrementalWindow(ourSyncTime, hubSyncTime);
    }
    needsInit = false;
    UpdateIncremental(ourSyncTime);
    LogStatus();
}

void SyncStatusTracker::OnSyncStep(bool moreWork, bool fullSyncActive, bool passWasFullSync,
                                   const VersionVector& ourSyncTime,
                                   const VersionVector& hubSyncTime)
{
    if (!moreWork)
    {
        ClearWindowWhenDone();
    }
    else if (fullSyncActive)
    {
        return;
    }
    else if (!passWasFullSync)
    {
        StartNewCycle(ourSyncTime, hubSyncTime);
    }
    else
    {
        // The full sync has just ended: its window goes, the status stays, and the next
        // incremental pass opens a window from there.
        ClearWindow();
        needsInit = true;
    }
}

void SyncStatusTracker::Reset()
{
    status = 0;
    ClearWindow();
}

} // namespace V3
