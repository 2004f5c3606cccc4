// The client synchroniser's conflict rules: stamping of local commits, hub data outside the
// sync-time index, failed resolutions and the conflict report.

#include "Common/Profile/ProfileScope.h"
#include "MetaStore/Common/KeySpace.h"
#include "MetaStore/Common/MetaStoreRangeUpdater.h"
#include "MetaStore/Common/MetaStoreUpdates.h"
#include "MetaStore/Common/StageKeyRangeData.h"
#include "MetaStore/MetaStoreSynchronizer/ApplyRangeRequest.h"
#include "MetaStore/MetaStoreSynchronizer/ClientSynchronizer.h"
#include "MetaStore/MetaStoreSynchronizer/ClientSynchronizerCommon.h"

// Sync times go in before the base class passes the sets down, so the stage below stores values
// that already carry them. Sets of another origin keep the times they arrived with.
void ClientSynchronizer::CommitUpdates(const std::vector<MetaStoreUpdates*>& updates)
{
    PROFILE_FUNCTION();
    for (MetaStoreUpdates* set : updates)
    {
        const auto origin = set->GetOrigin();
        if (origin == MetaStoreUpdates::UpdateOrigin::Local ||
            origin == MetaStoreUpdates::UpdateOrigin::ConflictResolution)
        {
            StampUpdates(*set);
        }
    }
    MetaStoreSynchronizer::CommitUpdates(updates);
}

// Works on sets already prepared, because `previous` decides which time a value gets. A value
// whose predecessor has no sync time is left as it is.
void ClientSynchronizer::StampUpdates(MetaStoreUpdates& updates) const
{
    const bool resolution =
        updates.GetOrigin() == MetaStoreUpdates::UpdateOrigin::ConflictResolution;
    for (const MetaStoreUpdate& constUpdate : updates)
    {
        if (constUpdate.key.GetSpace() != KeySpaces::App)
        {
            continue;
        }
        // Only the value changes; the key, which orders the set, stays.
        auto& update = const_cast<MetaStoreUpdate&>(constUpdate);
        // MetaStoreSynchronizer::HandleConflicts has already put the other side's time on a
        // resolution's values, and that time must survive this second pass.
        if (resolution && update.value.GetSTime())
        {
            continue;
        }
        if (update.previous)
        {
            // A changed value keeps the sync time of the value it replaced.
            if (const std::optional<Version> based = update.previous->GetSTime())
            {
                update.value.SetSTime(*based);
            }
            continue;
        }
        // A new key is based on the last known hub time. An offline write gets the default
        // Version() instead, the very mark that HasOfflineUpdates looks for in incoming data.
        update.value.SetSTime(offline ? Version() : times.hubTimeLocal);
    }
}

MetaStoreSynchronizer::UpdateKeyComparison
ClientSynchronizer::DetectConflict(const MetaStoreUpdate& update, Version* ourVersion) const
{
    return conflictDetector->DetectConflict(update, ourVersion);
}

// Runs in a fixed order: the lower updater prepares the set, the request filters it against local
// data, the lower stage records the range, and the top of the chain commits.
ApplyDataResult ClientSynchronizer::ApplyDataUpdates(StageKeyRangeData* data)
{
    const ApplyRangeRequest request(*this, *this, *conflictDetector);
    MetaStoreUpdates updates(*data);
    const std::vector<MetaStoreUpdates*> single{&updates};
    GetLowerUpdater()->PrepareUpdates(single);
    const bool conflicts = request.FilterRangeUpdates(&updates);
    if (MetaStoreRangeUpdater* ranges = GetLowerRangeUpdater())
    {
        ranges->UpdateRanges(RangeUpdates{RangeUpdate{RangeUpdate::AddKind, data->GetRange()}},
                             &updates);
    }
    GetTopUpdater()->CommitUpdates(single);
    // These notifications are collected and delivered while the store still holds the old values;
    // the second delivery describes the state after the commit.
    DeliverNotifications(CollectNotifications(&updates, false, nullptr), {});
    const Version maxStart = staleChecker->GetMaxStart();
    DeliverNotifications(
        {}, CollectNotifications(&updates, true, [maxStart](const MetaStoreUpdate& update) {
            if (update.kind == MetaStoreUpdate::UpdateKind::Put)
            {
                return false;
            }
            // The predicate answers false for a put. For another kind it compares the sync time of
            // the replaced value with maxStart, and a missing value or time counts as Version().
            const Version based =
                update.previous ? update.previous->GetSTime().value_or(Version()) : Version();
            return based < maxStart;
        }));
    ApplyDataResult result = MakeApplyDataResult();
    result.conflicts = conflicts;
    return result;
}

StageIndexBuilder ClientSynchronizer::CreateIndexBuilder()
{
    return ClientSynchronizerCommon::CreateSyncTimeIndexBuilder(GetNodeId());
}

// Turns an exception from the base class into a logged unresolvable conflict. The false result
// makes ApplyRemoteTransactions leave out the incoming set and go on with the next one, rather
// than end the whole pass.
bool ClientSynchronizer::HandleConflicts(std::vector<ConflictedKeyPair>& conflicts,
                                         MetaStoreUpdates* theirs)
{
    std::optional<std::string> failure;
    try
    {
        return MetaStoreSynchronizer::HandleConflicts(conflicts, theirs);
    }
    catch (const std::exception& error)
    {
        failure = error.what();
    }
    catch (...)
    {
        failure = "Failed to resolve conflicts: unknown error";
    }
    OnUnresolvableConflict(*failure);
    return false;
}

void ClientSynchronizer::OnConflictReportBegin(const std::vector<BoxedKeyValue>& ours,
                                               const std::vector<BoxedKeyValue>& theirs)
{
    // Assigning replaces the lines left over when an earlier resolution threw before
    // OnConflictReportEnd could clear them.
    conflictReport = ClientSynchronizerCommon::MakeConflictReport(ours, theirs);
}

void ClientSynchronizer::OnConflictReportEnd(const std::vector<MetaStoreUpdates>& resolutions)
{
    ClientSynchronizerCommon::AppendConflictResolution(resolutions, conflictReport);
    ClientSynchronizerCommon::SendConflictReport(conflictReport);
    conflictReport.clear();
}
