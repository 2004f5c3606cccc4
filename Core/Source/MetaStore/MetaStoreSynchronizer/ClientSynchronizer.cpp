/*
 * Runs the client side of synchronisation with a hub. Synchronize pulls hub entries above
 * hubTimeLocal into the local store in batches, pushes own index entries above ourTimeRemote, then
 * asks the hosting actor for a collection. Both directions query the sync-time index, and the two
 * versions in times mark where the next batch starts. A refused push is merged locally and then
 * sent again. Hub calls suspend the task, so the stop flag is tested again after them. Init must
 * run before Open, which can need the stale checker made there.
 */
#include "MetaStore/MetaStoreSynchronizer/ClientSynchronizer.h"

#include "Actors/ExternalQuery.h"
#include "Actors/ResumableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "DevSupport/DebugPointManager.h"
#include "MetaStore/Common/AwaitableSyncStoreAdapter.h"
#include "MetaStore/Common/BriefTexts.h"
#include "MetaStore/Common/ConflictExtendedException.h"
#include "MetaStore/Common/KeySpace.h"
#include "MetaStore/Common/MetaStoreCacheInternal.h"
#include "MetaStore/Common/MetaStoreGCControl.h"
#include "MetaStore/Common/MetaStoreModTime.h"
#include "MetaStore/Common/MetaStoreStaleNotifications.h"
#include "MetaStore/Common/StageKeyRangeData.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStoreSynchronizer/SyncTimeIndex.h"

#include <chrono>
#include <optional>

namespace {

constexpr std::int64_t PauseRemoteSyncMs = 100;

// Adds the elapsed microseconds of the scope to a counter.
class ElapsedMicroseconds
{
public:
    explicit ElapsedMicroseconds(std::uint64_t& total)
        : total(total)
        , begin(std::chrono::steady_clock::now())
    {}
    // Adding in the destructor counts early returns and exceptions too.
    ~ElapsedMicroseconds()
    {
        total += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                std::chrono::steady_clock::now() - begin)
                                                .count());
    }
    // A copy would add the same time twice.
    ElapsedMicroseconds(const ElapsedMicroseconds&) = delete;
    ElapsedMicroseconds& operator=(const ElapsedMicroseconds&) = delete;

private:
    std::uint64_t& total;
    // A steady clock keeps the difference from going negative when the system time is set back.
    std::chrono::steady_clock::time_point begin;
};

// Walks all entries and leaves the iterator on the first one, so the data can still be applied or
// sent afterwards. Data without an iterator counts as zero.
std::uint64_t CountEntries(StageKeyRangeData& data)
{
    StageIterator* iterator = data.GetData();
    if (iterator == nullptr)
    {
        return 0;
    }
    std::uint64_t count = 0;
    for (iterator->MoveFirst(); iterator->IsValid(); iterator->MoveNext())
    {
        ++count;
    }
    iterator->MoveFirst();
    return count;
}

// Looks at the iterator's current position only, so whoever walked the data before must have
// rewound it.
bool HasEntries(StageKeyRangeData& data)
{
    return data.GetData() != nullptr && data.GetData()->IsValid();
}

// Element 0 of the key tuple of a sync-time index key (an entry or a range bound).
Version IndexKeyVersion(const ConstBoxedKey& key)
{
    return key.GetKey().Get(0).AsVersion();
}

BoxedKey OneElementIndexKey(const Version& version)
{
    return BoxedKey(KeySpaces::SyncTimeIndex, MakeTuple(version));
}

// Builds an index query from the lowest key of one version to the highest key of the other.
// Callers pass the last handled version plus one as the start, so entries already handled are not
// fetched again.
FetchQuery MakeIndexQuery(const Version& from, const Version& to, std::uint64_t keys,
                          std::uint64_t size)
{
    FetchQuery query(BoxedRange(SyncTimeIndex::MakeSyncTimeTupleMin(from),
                                SyncTimeIndex::MakeSyncTimeTupleMax(to)));
    query.snapshotId = -1;
    query.maxKeys = keys;
    query.maxSize = size;
    return query;
}

// An absent sync time is not a zero one: only a value that carries the zero version counts as
// written offline.
bool HasZeroSyncTime(const ConstBoxedValue& entryValue)
{
    const std::optional<Version> syncTime = SyncTimeIndex::GetIndexedValue(entryValue).GetSTime();
    return syncTime && *syncTime == Version();
}

} // namespace

ClientSynchronizer::ClientSynchronizer(const Logger& parent, NodeId node, SyncStore* localStore,
                                       ClientSynchronizerParams params)
    : MetaStoreSynchronizer(parent, "ClientSynchronizer", node, 0, ReplayBatchUpdates)
    , localStore(localStore)
    , progress(*this)
    , suppressStaleNotification(params.suppressStaleNotification)
    , onStaleMetadata(std::move(params.onStaleMetadata))
    , onUnresolvableConflict(std::move(params.onUnresolvableConflict))
{
    // The starting version already carries this node's id, which the conflict detector reads from
    // ourTimeRemote to recognise own writes.
    times.ourTimeRemote = Version::MinOfNode(node);
    SetConflictPolicy(ConflictResolutionPolicy::UseDefault);
}

ClientSynchronizer::~ClientSynchronizer() = default;

void ClientSynchronizer::Init()
{
    MetaStoreSynchronizer::Init();
    modTimeStage = FindStage<MetaStoreModTime>(GetTopStage());
    cacheStage = FindStage<MetaStoreCacheInternal>(GetTopStage());
    staleChecker = std::make_unique<StaleMetadataChecker>(*this, cacheStage);
    // The detector keeps a reference to times, so later moves of either time reach it without a
    // new detector.
    conflictDetector = std::make_unique<ClientConflictDetector>(times);
}

void ClientSynchronizer::Open()
{
    // Read before the base opens, so that a repeated Open skips loading the times and the start-up
    // check.
    const bool first = !IsOpened();
    MetaStoreSynchronizer::Open();
    if (!first)
    {
        return;
    }
    // Must come before progress.Begin, which takes hubTimeLocal as its local position.
    RetrieveHubTimeLocal();
    const StageStoreTime storeTime = FetchRemoteSyncTime();
    progress.Begin(storeTime.start, storeTime.current, times.hubTimeLocal);
    if (IsStaleMetadataErrorDisabled() || remoteStore == nullptr)
    {
        return;
    }
    if (staleChecker->IsStale(storeTime.start))
    {
        Log(LogLevel::Info, "Stale metadata during startup.");
        if (!suppressStaleNotification)
        {
            onStaleMetadata("Detected stale metadata during startup");
        }
    }
}

void ClientSynchronizer::OnUnresolvableConflict(const std::string& message)
{
    onUnresolvableConflict(message);
}

FetchResult ClientSynchronizer::FetchData(const FetchQuery& query)
{
    Log(LogLevel::Debug, "FetchData called for range: ", query.range, ", maxKeys=", query.maxKeys,
        ", maxSize=", query.maxSize);
    return MetaStoreSynchronizer::FetchData(query);
}

ApplyDataResult ClientSynchronizer::ApplyData(StageKeyRangeData* data, const StageStoreTime& time)
{
    Log(LogLevel::Debug, "ApplyData called for range: ", data->GetRange(), " with time: ", time);
    ProcessStoreTime(time);
    return MetaStoreSynchronizer::ApplyData(data, time);
}

bool ClientSynchronizer::PerformGC(std::uint64_t /*value*/)
{
    // The argument is ignored. The bound is ourTimeRemote, so own changes still waiting for the
    // push lie above it.
    GetGC()->PerformGC(times.ourTimeRemote);
    return true;
}

MetaStoreSynchronizerPerformanceInfo ClientSynchronizer::GetPerformance()
{
    MetaStoreSynchronizerPerformanceInfo info = Performance();
    info.currentFetchDataPercentage = static_cast<std::uint8_t>(progress.GetPercent());
    info.syncTime = times.hubTimeLocal;
    return info;
}

void ClientSynchronizer::OnSettingsChanged(const Config::SettingList& settings)
{
    ApplySettings(settings);
    if (auto* lower = FindLowerStage<StageConfigObserver>())
    {
        lower->OnSettingsChanged(settings);
    }
}

void ClientSynchronizer::ApplySettings(const Config::SettingList& settings)
{
    // Settings with other names are skipped. Each batch reads the two fields anew, so a change
    // during a pass takes effect from the next batch.
    for (const Config::Setting& setting : settings)
    {
        if (setting.name == BatchSizeSetting)
        {
            batchSize = setting.AsUint64();
        }
        else if (setting.name == BatchKeysSetting)
        {
            batchKeys = setting.AsUint64();
        }
    }
}

void ClientSynchronizer::SetSyncStore(AwaitableSyncStoreAdapter* link)
{
    remoteStore = link;
    if (auto* lower = FindLowerStage<SyncStoreClient>())
    {
        lower->SetSyncStore(link);
    }
}

void ClientSynchronizer::Synchronize()
{
    if (externalListener != nullptr)
    {
        externalListener->ArmStaleNotifications();
    }
    if (remoteStore == nullptr)
    {
        return;
    }
    // Runs on every exit below, also when a hub error leaves the pass, so one stop request does
    // not carry over into the pass after it.
    const ScopedAction end([this] {
        stopped = false;
        Log(LogLevel::Debug, "Synchronization completed.");
    });
    // Pulling first merges newer hub versions into the local store before own changes are offered
    // to the hub, which leaves fewer pushes to be refused.
    SynchronizeLocal();
    SynchronizeRemote();
    RequestGC();
}

void ClientSynchronizer::RequestGC()
{
    // Without a current actor there is nobody to send the request to, and the pass ends without a
    // collection.
    ResumableActor* actor = TryCurrentActor();
    if (actor == nullptr)
    {
        return;
    }
    if (const ActorRef self = actor->GetSelf().lock())
    {
        // Not awaited: the collection runs as a message of its own after this pass.
        ExternalQuery<>::SendCall(actor->GetCurrentPriority(), self, &MetaStoreGCControl::PerformGC,
                                  std::uint64_t{0});
    }
}

SynchronizerControl::SyncStatus ClientSynchronizer::GetSyncStatus() const
{
    return SynchronizerControl::SyncStatus{false, progress.GetPercent()};
}

void ClientSynchronizer::SynchronizeLocal()
{
    // Set by the first answer and then kept, so hub commits made during the pass cannot prolong
    // it. If the first answer reports 50 and the hub moves on to 60, this pass still aims at 50.
    std::optional<Version> hubLimit;
    // A stopped pass leaves the progress where it was; any other exit, an exception included,
    // marks it finished.
    const ScopedAction finish([this] {
        if (!stopped)
        {
            progress.Finish();
        }
    });
    if (!UpdateLocal(hubLimit))
    {
        return;
    }
    // The limit has a value here, because UpdateLocal returns true only after it has filled it.
    while (times.hubTimeLocal < *hubLimit)
    {
        if (!UpdateLocal(hubLimit))
        {
            break;
        }
        progress.SetLocal(times.hubTimeLocal);
        DEBUG_POINT("SynchronizeLocal.Iteration");
    }
}

// Pulls one batch and returns true only if entries were applied. A stop request, a failed wait for
// cache requests or an empty answer returns false and ends the pull.
bool ClientSynchronizer::UpdateLocal(std::optional<Version>& hubLimit)
{
    // While no limit is known, the query reaches up to the highest version of the node that
    // hubTimeLocal belongs to.
    const Version limit = hubLimit.value_or(Version::MaxOfNode(times.hubTimeLocal.GetNodeId()));
    Log(LogLevel::Debug, "UpdateLocal with hubLimit=", limit,
        ", hubTimeLocal=", times.hubTimeLocal);
    if (stopped)
    {
        return false;
    }
    ++Performance().totalPulls;
    // Lives until the method returns, so the total covers the wait for the hub and the local
    // apply.
    const ElapsedMicroseconds elapsed(Performance().totalPullTime);
    FetchResult result = remoteStore->AwaitFetchData(
        MakeIndexQuery(times.hubTimeLocal + 1, limit, batchKeys, batchSize));
    // Cache requests still under way are waited for before the answer touches the local store.
    if (!AwaitOutstandingFetches())
    {
        return false;
    }
    // Done before the test for entries, so the hub's store time is taken in even when the answer
    // is empty.
    ProcessStoreTime(result.time);
    if (!hubLimit)
    {
        hubLimit = result.time.current;
    }
    progress.OnFetch(result.time.start, result.time.current);
    // Tested again because a stop request can arrive while the task is suspended in the calls
    // above.
    if (stopped)
    {
        return false;
    }
    TraceSyncData("UpdateLocal", result.data);
    if (!HasEntries(result.data))
    {
        return false;
    }
    Performance().totalPulledKeys += CountEntries(result.data);
    LocalStore().ApplyData(&result.data, result.time);
    return true;
}

void ClientSynchronizer::SynchronizeRemote()
{
    // A debugging hold, tested every 100 ms. It stands before the limit is read, so changes
    // committed during the hold still belong to this pass.
    while (DebugPointManager::Instance().IsEnabled() &&
           DebugPointManager::Instance().IsConditionSet("PauseRemoteSync"))
    {
        CurrentActor()->Sleep(PauseRemoteSyncMs);
    }
    // Fixed once for the pass: local commits made while it runs wait for the next one, and steady
    // writing cannot keep the loop going.
    const Version ourLimit = GetCurrentTime();
    while (times.ourTimeRemote < ourLimit)
    {
        if (!UpdateRemote(ourLimit))
        {
            break;
        }
    }
}

// Sends one batch and returns true when another round is needed: more entries remain, a merge
// changed local values, or offline values were given a sync time. False ends the push pass.
bool ClientSynchronizer::UpdateRemote(const Version& ourLimit)
{
    Log(LogLevel::Debug, "UpdateRemote with ourLimit=", ourLimit,
        ", ourTimeRemote=", times.ourTimeRemote);
    if (stopped)
    {
        return false;
    }
    ++Performance().totalPushes;
    const ElapsedMicroseconds elapsed(Performance().totalPushTime);
    RemoteUpdateBatch batch = PrepareRemoteUpdate(ourLimit);
    TraceSyncData("UpdateRemote", batch.fetched.data);
    if (!HasEntries(batch.fetched.data))
    {
        return false;
    }
    const std::uint64_t count = CountEntries(batch.fetched.data);
    // Stays empty when the hub refuses the batch, which is how the code after the handler tells
    // refusal from success.
    std::optional<ApplyDataResult> result;
    std::vector<BoxedKeyValue> conflicting;
    // Only a conflict is handled here; other hub errors pass through to the caller of Synchronize.
    // The handler just keeps the hub's pairs, and the merge runs after it has ended.
    try
    {
        result = remoteStore->AwaitApplyData(&batch.fetched.data, batch.fetched.time);
    }
    catch (ConflictExtendedException& conflict)
    {
        Log(LogLevel::Debug, "Conflict during remote update!");
        conflicting = conflict.GetKeyValues();
    }
    if (!result)
    {
        // Taken before the merge, so the warning names the position from which the refused batch
        // was sent.
        const Version stuckAt = times.ourTimeRemote;
        const bool committed = ResolvePushConflicts(conflicting);
        if (!AwaitOutstandingFetches())
        {
            return false;
        }
        // ourTimeRemote has not been advanced here, so the next round fetches from the same start
        // and sends the merged values.
        if (committed)
        {
            return !stopped;
        }
        // The hub refused the batch, yet nothing of its answer changed the local store: sending
        // the same batch again would be refused again, so this pass ends here and the next
        // scheduled pass retries.
        if (stuckPushTime != stuckAt)
        {
            stuckPushTime = stuckAt;
            std::string keys;
            for (const BoxedKeyValue& pair : conflicting)
            {
                keys += (keys.empty() ? "" : ", ") + BriefTexts::KeyValue(pair);
            }
            Log(LogLevel::Warning, "Push conflict left the local store unchanged at ourTimeRemote ",
                stuckAt, "; ending the push pass. Conflicting keys: ", keys);
        }
        return false;
    }
    if (!AwaitOutstandingFetches())
    {
        return false;
    }
    // The answer to a batch with offline values does not count as progress: its store time is not
    // processed, and neither ourTimeRemote nor the pushed key count moves.
    if (!batch.offline)
    {
        ProcessStoreTime(result->time);
    }
    if (batch.offline)
    {
        // Re-stamping with a zero hub time would leave the values offline and the pass would
        // resend the same batch for ever.
        if (times.hubTimeLocal == Version())
        {
            Log(LogLevel::Warning, "Offline values cannot be pushed before a hub time is known");
            return false;
        }
        HandleOfflineData(batch);
        return true;
    }
    Performance().totalPushedKeys += count;
    // Recorded before the stop test, so a batch the hub has accepted is not sent again by the next
    // pass.
    times.ourTimeRemote = batch.end;
    if (stopped)
    {
        return false;
    }
    return batch.more;
}

// Fetches the next own changes from the local index and works out the version the push will have
// reached. With ourTimeRemote 10 and a limit of 50 it asks for 11 to 50; a cursor in the answer
// means that the batch limits cut it short.
ClientSynchronizer::RemoteUpdateBatch
ClientSynchronizer::PrepareRemoteUpdate(const Version& ourLimit)
{
    const Version start = times.ourTimeRemote + 1;
    RemoteUpdateBatch batch{
        LocalStore().FetchData(MakeIndexQuery(start, ourLimit, batchKeys, batchSize)),
        times.ourTimeRemote, false, false};
    StageKeyRangeData& data = batch.fetched.data;
    batch.more = !data.GetCursor().IsEmpty();
    if (batch.more)
    {
        batch.end = IndexKeyVersion(ConstBoxedKey(data.GetCursor()));
    }
    if (HasEntries(data))
    {
        // Read before the setters below replace the bounds. It comes from the end of the range and
        // not from the last entry, so versions without an entry are passed over as well.
        batch.end = IndexKeyVersion(data.GetRange().end);
        // States the sent range in whole versions, from the one after ourTimeRemote to the batch
        // end, without the rest of the index key.
        const BoxedRange sent(OneElementIndexKey(start), OneElementIndexKey(batch.end));
        data.SetRequestedRange(sent);
        if (batch.more)
        {
            data.SetResultRange(sent);
        }
    }
    StageIterator* iterator = data.GetData();
    if (iterator != nullptr)
    {
        // Rewinds after the early break too; otherwise HasEntries and the push would start in the
        // middle of the data.
        const ScopedAction rewind([iterator] { iterator->MoveFirst(); });
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            // One offline value is enough to mark the whole batch, so the search stops at the
            // first.
            if (HasZeroSyncTime(iterator->GetValue()))
            {
                batch.offline = true;
                break;
            }
        }
    }
    return batch;
}

// Gives the offline values of a batch the current hub time as their sync time. It prepares and
// commits in the stage below, one entry at a time, so an entry that is skipped does not affect the
// others.
void ClientSynchronizer::HandleOfflineData(RemoteUpdateBatch& batch)
{
    StageIterator* iterator = batch.fetched.data.GetData();
    MetaStoreUpdater& lower = *GetLowerUpdater();
    for (iterator->MoveFirst(); iterator->IsValid(); iterator->MoveNext())
    {
        if (!HasZeroSyncTime(iterator->GetValue()))
        {
            continue;
        }
        MetaStoreUpdates set(MetaStoreUpdates::UpdateOrigin::Local);
        set.AddPut(BoxedKey(SyncTimeIndex::GetIndexedKey(iterator->GetKey())),
                   BoxedValue(SyncTimeIndex::GetIndexedValue(iterator->GetValue())));
        const std::vector<MetaStoreUpdates*> single{&set};
        // Must precede the tests below, which read the stored value from update.previous.
        lower.PrepareUpdates(single);
        // The set hands out const updates. Only the value is changed between prepare and commit,
        // never the key.
        MetaStoreUpdate& update = const_cast<MetaStoreUpdate&>(*set.begin());
        // Skips keys that are gone and values that are no longer offline. A stored value with no
        // sync time at all is skipped too, since an empty optional differs from the zero version.
        if (!update.previous || update.previous->GetSTime() != Version())
        {
            continue;
        }
        // The store's current value wins over the one the index recorded.
        if (update.previous->GetValue().Compare(update.value.GetValue()) != 0)
        {
            update.value = *update.previous;
        }
        update.value.SetSTime(times.hubTimeLocal);
        // Below this stage the value keeps its modification version and so its index entry: the
        // push resends the same range (ourTimeRemote stays), now with the sync time set.
        lower.CommitUpdates(single);
    }
}

// Merges the pairs the hub sent with its refusal as if they had come in as a remote transaction.
// The result is read from the change of the update counter, so no pairs, or only pairs that lose
// to local values, give false.
bool ClientSynchronizer::ResolvePushConflicts(const std::vector<BoxedKeyValue>& pairs)
{
    MetaStoreUpdates set(MetaStoreUpdates::UpdateOrigin::Local);
    for (const BoxedKeyValue& pair : pairs)
    {
        set.AddPut(BoxedKey(pair.key), BoxedValue(pair.value));
    }
    std::vector<MetaStoreUpdates*> sets{&set};
    // Counted in updates: a set whose updates the local values all won is still committed, empty.
    const std::uint64_t committedBefore = Performance().totalRemoteUpdateKeys;
    ApplyRemoteTransactions(sets, 0);
    return Performance().totalRemoteUpdateKeys != committedBefore;
}

// Returns true at once when there is no cache stage. The guarded body itself only returns true, so
// false means that the wait failed; both passes then end.
bool ClientSynchronizer::AwaitOutstandingFetches()
{
    if (cacheStage == nullptr)
    {
        return true;
    }
    return ExecuteSafe([this] {
        cacheStage->AwaitPendingRequests();
        return true;
    });
}

void ClientSynchronizer::TraceSyncData(const char* name, StageKeyRangeData& data)
{
    // Leaves before walking the entries, which would be wasted work at other log levels.
    if (!IsEnabled(LogLevel::Trace))
    {
        return;
    }
    Log(LogLevel::Trace, name, ": ", data.GetRange());
    StageIterator* iterator = data.GetData();
    if (iterator == nullptr)
    {
        return;
    }
    for (; iterator->IsValid(); iterator->MoveNext())
    {
        Log(LogLevel::Trace, name, "      ", iterator->GetKey(), " : ", iterator->GetValue());
    }
    // Callers test HasEntries next, which would find nothing if the iterator stayed at the end.
    iterator->MoveFirst();
}

// With ourTimeRemote 20, an own value written at 25 is dirty and one written at 20 is not. Values
// of other nodes, or without a modification version, are never dirty.
bool ClientSynchronizer::IsDirty(const ConstBoxedValue& value) const
{
    const std::optional<Version> written = value.GetMTime();
    return written && written->GetNodeId() == GetNodeId() && times.ourTimeRemote < *written;
}

bool ClientSynchronizer::HasDirtyData() const
{
    // Compares positions for the whole store instead of looking at values. The cast is needed
    // because GetCurrentTime is not const.
    return const_cast<ClientSynchronizer*>(this)->GetCurrentTime() != times.ourTimeRemote;
}

void ClientSynchronizer::SetExternalMetaListener(MetaStoreStaleNotifications* listener)
{
    // To change listeners, the old one must first be cleared with null.
    if (listener != nullptr && externalListener != nullptr)
    {
        THROW_EXCEPTION(InvalidArgumentException("External StaleMetaListener already set"));
    }
    externalListener = listener;
}

void ClientSynchronizer::OnStaleMetadata()
{
    if (externalListener != nullptr)
    {
        externalListener->OnStaleMetadataInvalidated();
    }
    if (auto* lower = FindLowerStage<StageStaleMetaListener>())
    {
        lower->OnStaleMetadata();
    }
}

// Null when no stage below offers cache control; the forwarding methods then do nothing, and the
// pinned count is zero.
StageCacheControl* ClientSynchronizer::LowerCacheControl() const
{
    return FindLowerStage<StageCacheControl>();
}

void ClientSynchronizer::SetOfflineMode(bool offlineMode)
{
    offline = offlineMode;
    if (auto* lower = LowerCacheControl())
    {
        lower->SetOfflineMode(offlineMode);
    }
}

void ClientSynchronizer::SetEvictorEnabled(bool enabled)
{
    if (auto* lower = LowerCacheControl())
    {
        lower->SetEvictorEnabled(enabled);
    }
}

void ClientSynchronizer::DropCache()
{
    if (auto* lower = LowerCacheControl())
    {
        lower->DropCache();
    }
}

std::uint64_t ClientSynchronizer::GetPinnedRangesCount() const
{
    auto* lower = LowerCacheControl();
    return lower != nullptr ? lower->GetPinnedRangesCount() : 0;
}

void ClientSynchronizer::FetchRange(const BoxedRange& range)
{
    if (auto* lower = LowerCacheControl())
    {
        lower->FetchRange(range);
    }
}

bool ClientSynchronizer::IsFetchableKey(const ConstBoxedKey& /*key*/, const ConstTuple& /*filter*/)
{
    return true;
}

Version ClientSynchronizer::GetCurrentTime()
{
    // The stage pointer is null until Init has found it, and the zero version stands in for the
    // time.
    return modTimeStage != nullptr ? modTimeStage->GetModTime() : Version();
}

// Looks up the owner on first use and keeps it, because a store passed as null to the constructor
// can be resolved only once the stage is linked.
SyncStore& ClientSynchronizer::LocalStore()
{
    if (localStore == nullptr)
    {
        localStore = GetOwner();
    }
    if (localStore == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("The synchroniser has no local store"));
    }
    return *localStore;
}
