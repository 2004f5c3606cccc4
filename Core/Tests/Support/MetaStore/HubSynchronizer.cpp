/*
 * Plays the hub's side of synchronisation: it orders pushed transactions by a counter, stamps
 * their values with it and refuses pushes that would overwrite newer work of another node. A push
 * first passes ApplyData, which looks for offline values and conflicts before the base class does
 * anything, and then reaches CommitUpdates, where the stamp is set. The index entries built from
 * stamped values are what Open reads to restore the counter and the per-node times, so both
 * survive a reopen without a record of their own.
 */
#include "Support/MetaStore/HubSynchronizer.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "MetaStore/Common/ConflictExtendedException.h"
#include "MetaStore/Common/KeySpace.h"
#include "MetaStore/Common/MetaStoreUpdates.h"
#include "MetaStore/Common/StageKeyRangeData.h"
#include "MetaStore/MetaStoreSynchronizer/SyncTimeIndex.h"

#include <algorithm>

namespace {

// Whether the hub's current value `hub` wins over the pushed put `pushed`.
bool HubValueWins(const ConstBoxedValue& hub, const ConstBoxedValue& pushed)
{
    // The pushed sync time tells which hub version the writer had seen. If node 5 wrote the hub's
    // value at (0, 7) and node 6 pushes one based on (0, 4), the hub wins; based on (0, 7), the
    // push goes through. Values of the same node, or without a modification version, never
    // conflict, and a missing sync time counts as the zero version.
    const std::optional<Version> hubWriter = hub.GetMTime();
    const std::optional<Version> pusher = pushed.GetMTime();
    if (!hubWriter || !pusher || hubWriter->GetNodeId() == pusher->GetNodeId())
    {
        return false;
    }
    return pushed.GetSTime().value_or(Version()) < hub.GetSTime().value_or(Version());
}

} // namespace

HubSynchronizer::HubSynchronizer()
    : MetaStoreSynchronizer(Logger("StandInHub"), "HubSynchronizer", 0, 0, 1000)
{}

void HubSynchronizer::Open()
{
    MetaStoreSynchronizer::Open();
    // Both are reset first, so that they follow from the index alone. Entries at hub versions 2, 3
    // and 5 leave the counter at 5, and the next set is stamped 6.
    hubCounter = BirthCounter;
    syncTimes.clear();
    for (auto entry = GetLowerAccessor()->GetIterator(
             StageQuery(BoxedRange::ForKeySpace(KeySpaces::SyncTimeIndex)));
         entry->IsValid(); entry->MoveNext())
    {
        hubCounter = std::max(hubCounter,
                              SyncTimeIndex::GetTransactionVersion(entry->GetKey()).GetCounter());
        const std::optional<Version> writer =
            SyncTimeIndex::GetIndexedValue(entry->GetValue()).GetMTime();
        if (writer)
        {
            Version& known = syncTimes[writer->GetNodeId()];
            known = std::max(known, *writer);
        }
    }
}

ApplyDataResult HubSynchronizer::ApplyData(StageKeyRangeData* data, const StageStoreTime& time)
{
    StageIterator* iterator = data->GetData();
    // Only index entries are checked here; data of other key spaces, or a range without an
    // iterator, goes straight to the base class.
    if (data->GetRange().begin.GetSpace() != KeySpaces::SyncTimeIndex || iterator == nullptr)
    {
        return MetaStoreSynchronizer::ApplyData(data, time);
    }
    std::vector<BoxedKeyValue> hubPairs;
    bool offline = false;
    for (iterator->MoveFirst(); iterator->IsValid(); iterator->MoveNext())
    {
        const ConstBoxedValue pushed = SyncTimeIndex::GetIndexedValue(iterator->GetValue());
        if (pushed.GetSTime() == Version())
        {
            // A flag and not a return, because the iterator must still be rewound below. Conflicts
            // found before this value are dropped, as the offline answer comes first.
            offline = true;
            break;
        }
        const ConstBoxedKey key = SyncTimeIndex::GetIndexedKey(iterator->GetKey());
        const auto current = GetLowerAccessor()->GetIterator(StageQuery(key));
        // The key is compared too, so that a record of another key is not taken for the current
        // value.
        if (current->IsValid() && current->GetKey() == key &&
            HubValueWins(current->GetValue(), pushed))
        {
            hubPairs.emplace_back(key, current->GetValue());
        }
    }
    // The checks have used up the iterator; the base class must get it at its first entry again or
    // would find nothing to apply.
    iterator->MoveFirst();
    if (offline)
    {
        return MakeApplyDataResult();
    }
    // Thrown only after the whole batch was looked at, so the pusher gets every conflicting pair
    // at once, and before the base class applies any of it.
    if (!hubPairs.empty())
    {
        THROW_EXCEPTION(ConflictExtendedException(std::move(hubPairs)));
    }
    return MetaStoreSynchronizer::ApplyData(data, time);
}

StageProcResult HubSynchronizer::InvokeStageProc(const ProcParams& params)
{
    StageProcResult result;
    if (params.procName == "GetHubTime")
    {
        result.result = MakeTuple(GetHubTime());
    }
    else if (params.procName == "GetSyncTime")
    {
        const auto node = static_cast<std::uint32_t>(params.args.Get(0).ScalarAsUint64());
        const auto known = syncTimes.find(node);
        result.result =
            MakeTuple(known != syncTimes.end() ? known->second : Version::MinOfNode(node));
    }
    else
    {
        return MetaStoreSynchronizer::InvokeStageProc(params);
    }
    result.storeTime = MakeApplyDataResult().time;
    return result;
}

void HubSynchronizer::CommitUpdates(const std::vector<MetaStoreUpdates*>& updates)
{
    for (MetaStoreUpdates* set : updates)
    {
        // Skipped sets use up no hub version, so versions grow by one for each stamped set.
        if (set->GetOrigin() != MetaStoreUpdates::UpdateOrigin::RemoteTime || set->IsEmpty())
        {
            continue;
        }
        if (deriveRecords)
        {
            MetaStoreUpdates derived(set->GetOrigin());
            deriveRecords(*set, derived);
            if (!derived.IsEmpty())
            {
                // Only the derived updates are prepared here, before the merge, while they can
                // still be told from the pushed ones.
                GetLowerUpdater()->PrepareUpdates({&derived});
                set->Merge(derived);
            }
        }
        // One version for the whole set: on an empty hub, whose counter is 1, the first set gets
        // (0, 2) and the second (0, 3).
        const Version hubVersion(0, ++hubCounter);
        for (const MetaStoreUpdate& constUpdate : *set)
        {
            // Iteration gives const updates; only the value is changed through the cast, not the
            // key.
            auto& update = const_cast<MetaStoreUpdate&>(constUpdate);
            update.value.SetSTime(hubVersion);
            if (const std::optional<Version> writer = update.value.GetMTime())
            {
                Version& known = syncTimes[writer->GetNodeId()];
                known = std::max(known, *writer);
            }
        }
    }
    // Must come after the stamping, or values would be stored with the pusher's sync time.
    MetaStoreSynchronizer::CommitUpdates(updates);
}

HubSynchronizer::UpdateKeyComparison HubSynchronizer::DetectConflict(const MetaStoreUpdate& update,
                                                                     Version* ourVersion) const
{
    // Anything but a put, and a put with no previous value, is applied as it comes. ourVersion is
    // written only when a conflict is reported.
    if (update.kind == MetaStoreUpdate::UpdateKind::Put && update.previous &&
        HubValueWins(*update.previous, update.value))
    {
        *ourVersion = update.previous->GetSTime().value_or(Version());
        return UpdateKeyComparison::ConflictDetected;
    }
    return UpdateKeyComparison::ApplyIncoming;
}

StageIndexBuilder HubSynchronizer::CreateIndexBuilder()
{
    return StageIndexBuilder{
        [](const ConstBoxedKey& key) { return key.GetSpace() == KeySpaces::SyncTimeIndex; },
        [](const ConstBoxedKey& key, const ConstBoxedValue& value) {
            const std::optional<Version> hubVersion = value.GetSTime();
            // Without a sync time there is no hub version to index under, so an empty pair is
            // returned.
            if (key.GetSpace() != KeySpaces::App || !hubVersion)
            {
                return BoxedKeyValue();
            }
            return SyncTimeIndex::MakeEntry(*hubVersion, key, value);
        },
        StageIndexBuilder::Spaces({KeySpaces::App})};
}

// Never returns normally: the hub's values are moved out of the conflicts into the exception.
bool HubSynchronizer::HandleConflicts(std::vector<ConflictedKeyPair>& conflicts,
                                      MetaStoreUpdates* /*theirs*/)
{
    std::vector<BoxedKeyValue> hubPairs;
    for (ConflictedKeyPair& conflict : conflicts)
    {
        hubPairs.push_back(std::move(conflict.ours));
    }
    THROW_EXCEPTION(ConflictExtendedException(std::move(hubPairs)));
}
