// The client synchroniser's sync times and stale-metadata checks.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "DevSupport/DebugPointManager.h"
#include "MetaStore/Common/AwaitableSyncStoreAdapter.h"
#include "MetaStore/Common/KeySpace.h"
#include "MetaStore/Common/MetaStoreUpdates.h"
#include "MetaStore/Common/Settings.h"
#include "MetaStore/MetaStoreSynchronizer/ClientSynchronizer.h"

namespace {

// The key space number serves twice, as the space and as the key's single element, which gives the
// space one fixed record.
BoxedKey MakeHubTimeKey()
{
    return BoxedKey(KeySpaces::HubTimeClient, MakeTuple(std::uint8_t{KeySpaces::HubTimeClient}));
}

} // namespace

void ClientSynchronizer::RetrieveHubTimeLocal()
{
    // Runs on both ways out, the early return included, so the stale checker learns the hub time
    // whether it was stored or newly obtained.
    const ScopedAction end([this] {
        Log(LogLevel::Info, "Starting with hub time: ", times.hubTimeLocal);
        staleChecker->SetKnownRemote(times.hubTimeLocal);
    });
    if (const std::optional<Version> stored = ReadStoredHubTime())
    {
        times.hubTimeLocal = *stored;
        return;
    }
    Log(LogLevel::Info, "No hub time was found in the database.");
    times.hubTimeLocal = GetInitialHubTime();
    WriteHubTime(times.hubTimeLocal, *GetLowerUpdater());
}

std::optional<Version> ClientSynchronizer::ReadStoredHubTime()
{
    const BoxedKey key = MakeHubTimeKey();
    const auto entry = GetLowerAccessor()->GetIterator(StageQuery(key));
    // The iterator's position alone proves nothing; the entry counts only when its key is the hub
    // time key.
    if (entry->IsValid() && entry->GetKey() == key)
    {
        return entry->GetValue().GetValue().Get(0).AsVersion();
    }
    return std::nullopt;
}

// Asks the hub when there is a remote store. Otherwise the time belongs to node 0 with the counter
// from "DefaultHubTimeRemote", so a setting of 500 gives Version(0, 500) and no setting gives
// Version(0, 0).
Version ClientSynchronizer::GetInitialHubTime()
{
    if (remoteStore != nullptr)
    {
        const StageProcResult result =
            remoteStore->AwaitInvokeStageProc(ProcParams(HubTimeProcedure, Tuple(), Tuple()));
        return result.result.Get(0).AsVersion();
    }
    std::uint64_t counter = 0;
    if (const Settings* settings = GetSettings())
    {
        counter = settings->Get("DefaultHubTimeRemote", std::uint64_t{0}).convert<std::uint64_t>();
    }
    return Version(0, counter);
}

// Preparation goes to the lower updater, while the caller picks who commits: the lower stage at
// startup, the top of the chain for later updates.
void ClientSynchronizer::WriteHubTime(const Version& time, MetaStoreUpdater& committer)
{
    MetaStoreUpdates set;
    set.AddPut(MakeHubTimeKey(), BoxedValue::FromValue(MakeTuple(time)));
    const std::vector<MetaStoreUpdates*> single{&set};
    GetLowerUpdater()->PrepareUpdates(single);
    committer.CommitUpdates(single);
}

// Besides returning the store time, this refreshes times.ourTimeRemote. Without a remote store
// that field keeps its value and the result is a default store time.
StageStoreTime ClientSynchronizer::FetchRemoteSyncTime()
{
    if (remoteStore == nullptr)
    {
        return StageStoreTime{};
    }
    const StageProcResult result = remoteStore->AwaitInvokeStageProc(
        ProcParams(SyncTimeProcedure, MakeTuple(std::uint32_t{GetNodeId()}), Tuple()));
    times.ourTimeRemote = result.result.Get(0).AsVersion();
    return StageStoreTime{result.storeTime.start, result.storeTime.current, 0};
}

void ClientSynchronizer::UpdateHubTimeLocal(const Version& time)
{
    Log(LogLevel::Debug, "Updating hubTimeLocal from: ", times.hubTimeLocal, " to: ", time);
    // The record is written before the field changes, so a commit that throws leaves the old time
    // in memory.
    WriteHubTime(time, *GetTopUpdater());
    times.hubTimeLocal = time;
}

void ClientSynchronizer::ProcessStoreTime(const StageStoreTime& time)
{
    // The hub may report a time behind ours. With a local counter of 120 and a reported 100 for
    // the same node, record and field both go back to 100 before the stale check compares them.
    if (time.current < times.hubTimeLocal)
    {
        Log(LogLevel::Warning, "Updates reordering detected. Rewinding local sync time from ",
            times.hubTimeLocal, " to ", time.current);
        UpdateHubTimeLocal(time.current);
    }
    // The check runs even when the error is disabled, so the checker still sees these times.
    const bool stale = staleChecker->Check(time.start, times.hubTimeLocal);
    if (IsStaleMetadataErrorDisabled())
    {
        return;
    }
    if (!stale)
    {
        // A check that finds nothing stale lifts the suppression. This method does not set it, so
        // repeated stale results call the handler again.
        suppressStaleNotification = false;
    }
    else if (!suppressStaleNotification)
    {
        onStaleMetadata("Detected stale metadata during sync");
    }
}

bool ClientSynchronizer::IsStaleMetadataErrorDisabled() const
{
    if (const Settings* settings = GetSettings())
    {
        if (settings->Get("disableStaleMetadataError", false).convert<bool>())
        {
            return true;
        }
    }
    return DebugPointManager::Instance().IsEnabled() &&
           DebugPointManager::Instance().IsConditionSet("disableStaleMetadataError");
}

// The hub, node 0, is the one peer a client knows a time for.
Version ClientSynchronizer::GetRemoteTime(NodeId node) const
{
    if (node != NodeId(0))
    {
        THROW_EXCEPTION(AssertionFailedException("Invalid nodeId, should be HubNodeId."));
    }
    return times.hubTimeLocal;
}
