/*
 * Serves a versioned key store and its snapshots as one actor. Calls on live data go through
 * Store(), which refuses them outside the started state, while snapshot management goes straight
 * to the manager. A read of a snapshot merges that snapshot's chain with the live records through
 * SnapshotIterator, which calls back into this class for raw cursors, the chain, the version
 * vector and the key order. OnStart brings up counters, store and manager before it begins to
 * observe the snapshot information records, whose changes OnRemoteUpdates feeds to the manager;
 * StopChildren takes this down again.
 */
#include "KeyStore/V3/SnapshotKeyStore/SnapshotKeyStore.h"

#include "Actors/Actor.h"
#include "Actors/ActorHost.h"
#include "Actors/ActorStoppedException.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/KeyRangeQueries.h"
#include "KeyStore/V3/SnapshotKeyStore/SnapshotIterator.h"
#include "KeyStore/V3/SnapshotKeyStore/SnapshotRecordBounds.h"
#include "KeyStore/V3/SnapshotKeyStore/VectorIteratorWrapper.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "KeyStore/V3/VersionedKeyStore/WorkerPoolBackup.h"
#include "KeyStore/Wrappers/IteratorTupleWrapper.h"

#include <string>
#include <utility>
#include <vector>

namespace V3 {

namespace SnapshotKeyStoreLocal {

// The kind byte of a snapshot record whose key existed in the snapshot, compared as a raw byte
// with what GetRecordKindByte reads from the key.
constexpr std::uint8_t LiveKind = static_cast<std::uint8_t>(RecordKind::Live);

// The snapshot information records (5, 1, id).
TupleRange SnapshotInfoRange()
{
    // Min and Max stand below and above every id, so the range covers all ids under this prefix.
    return TupleRange(MakeTuple(std::uint8_t{5}, std::uint8_t{1}, TupleElement::Min()),
                      MakeTuple(std::uint8_t{5}, std::uint8_t{1}, TupleElement::Max()));
}

// To the manager an absent value and an empty tuple look the same.
ConstTuple OrEmpty(const std::optional<Tuple>& tuple)
{
    return tuple.has_value() ? ConstTuple(*tuple) : ConstTuple();
}

} // namespace SnapshotKeyStoreLocal

SnapshotKeyStore::SnapshotKeyStore(std::unique_ptr<VersionedKeyStore> store,
                                   std::unique_ptr<SnapshotManager> manager,
                                   std::unique_ptr<AtomicCounterTable> counters,
                                   std::function<bool(const ConstTuple&)> isSnapshotKey)
    : store(std::move(store))
    , manager(std::move(manager))
    , counters(std::move(counters))
    , isSnapshotKey(std::move(isSnapshotKey))
{
    // The members are tested, not the parameters of the same names, which have been moved from by
    // now. The counters may be null: only the counter calls need them.
    if (this->store == nullptr || this->manager == nullptr || !this->isSnapshotKey)
    {
        THROW_EXCEPTION(InvalidArgumentException(
            "The snapshot key store needs a store, a snapshot manager and a key predicate."));
    }
}

SnapshotKeyStore::~SnapshotKeyStore() = default;

// The gate for calls that need a running store: it throws both before OnStart has finished and
// after the stop has begun. Code that runs during start or stop, or that must stay quiet after the
// stop, uses the member `store` directly instead.
VersionedKeyStore& SnapshotKeyStore::Store() const
{
    if (!started)
    {
        THROW_EXCEPTION(ActorStoppedException());
    }
    return *store;
}

// Fails only for a store built without counters; the started state is not looked at.
AtomicCounterTable& SnapshotKeyStore::Counters() const
{
    if (counters == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("No atomic counter"));
    }
    return *counters;
}

std::int64_t SnapshotKeyStore::Exchange(const std::string& name, std::int64_t value)
{
    return Counters().Exchange(name, value);
}

std::int64_t SnapshotKeyStore::Increment(const std::string& name, std::int64_t value)
{
    return Counters().Increment(name, value);
}

std::int64_t SnapshotKeyStore::ClampToMin(const std::string& name, std::int64_t value)
{
    return Counters().ClampToMin(name, value);
}

void SnapshotKeyStore::SetNodeIdReservedCount(std::int64_t count)
{
    Counters().SetNodeIdReservedCount(count);
}

// The order matters: the counters are loaded before the store starts, the store runs before the
// manager opens, and the manager is open before the first notification can reach it. A second call
// does nothing.
void SnapshotKeyStore::OnStart()
{
    if (started)
    {
        return;
    }
    if (counters != nullptr)
    {
        counters->Load();
    }
    store->Start();
    manager->Open();
    // Sent to this actor as a message of its own, so the start does not wait for the cleanup.
    CallMethodAsync(*this, GetCurrentPriority(), GetSelf().lock(),
                    &SnapshotCleanup::CleanupSnapshots);
    // The id is kept for the stop step; 0 stands for "not registered", which OnRemoteUpdates also
    // relies on.
    observerId =
        store->RegisterObserver(MakeNotificationFilter(SnapshotKeyStoreLocal::SnapshotInfoRange()),
                                GetSelf().lock(), MetaStoreObservable::Scope::AllKeys);
    // Set last, so that Store() lets no call through to a half-started store.
    started = true;
}

void SnapshotKeyStore::StopChildren()
{
    if (started)
    {
        // Cleared first: a call that arrives while the steps below run is refused by Store()
        // instead of reaching a store that is going down.
        started = false;
        if (observerId != 0)
        {
            store->DeregisterObserver(observerId);
            // Also the signal for an OnRemoteUpdates loop that is still under way to give up its
            // remaining updates.
            observerId = 0;
        }
        // The reverse of the start: the notifications end, then the manager closes, and the store
        // it was opened on stops last.
        manager->Close();
        store->Stop(true);
    }
    // Runs on every call, even when this actor was never started or has already been stopped.
    CallableActor::StopChildren();
}

// This and the other plain forwards add nothing but the check in Store(), so a caller sees either
// the store's own answer or ActorStoppedException.
std::shared_ptr<TupleWriteBatch> SnapshotKeyStore::CreateWriteBatch() const
{
    return Store().CreateWriteBatch();
}

void SnapshotKeyStore::Commit(std::shared_ptr<TupleWriteBatch> batch)
{
    Store().Commit(std::move(batch));
}

std::unique_ptr<TupleIterator> SnapshotKeyStore::GetIterator(const KeyRangeQuery& query) const
{
    PROFILE_FUNCTION();
    // Asked for before the snapshot branch as well, because the merge reads through
    // GetInnerIterator, which does not check the started state.
    const VersionedKeyStore& served = Store();
    if (query.snapshotId == KeyRangeQuery::LiveSnapshot)
    {
        return served.GetIterator(query);
    }
    // The batch owns its copies: the merge's cursors on the store end here.
    SnapshotIterator merge(this, query);
    // The merge ignores the query's limits, so the wrapper has to apply maxKeys and maxSize while
    // it copies. The copying must be over when this returns, since `merge` is a local object.
    return std::make_unique<IteratorTupleWrapper<Tuple>>(merge, query.maxKeys, query.maxSize);
}

void SnapshotKeyStore::Flush()
{
    Store().Flush();
}

void SnapshotKeyStore::Backup(const boost::filesystem::path& destination)
{
    // Hands over the raw key store, the same one GetInnerIterator reads, in which live and
    // snapshot records lie side by side.
    AwaitBackupOnWorkerPool(*this, Store().GetKeyStore(), destination);
}

VersionVector SnapshotKeyStore::GetSyncTime()
{
    return Store().GetSyncTime();
}

std::unique_ptr<TupleIterator> SnapshotKeyStore::FetchUpdates(VersionVector* startTime,
                                                              VersionVector* endTime,
                                                              std::uint64_t maxFetchSize,
                                                              VersionVector* gcTime,
                                                              const FetchUpdatesOptions& options)
{
    return Store().FetchUpdates(startTime, endTime, maxFetchSize, gcTime, options);
}

std::uint64_t SnapshotKeyStore::ApplyUpdates(TupleIterator* updates,
                                             const VersionVector& updateTime,
                                             const VersionVector& endTime)
{
    return Store().ApplyUpdates(updates, updateTime, endTime);
}

std::unique_ptr<TupleIterator> SnapshotKeyStore::FetchRanges(const std::vector<TupleRange>& ranges,
                                                             VersionVector* syncTime,
                                                             const FetchRangesOptions& options)
{
    return Store().FetchRanges(ranges, syncTime, options);
}

void SnapshotKeyStore::ApplyRanges(TupleIterator* pairs, const VersionVector& syncTime)
{
    Store().ApplyRanges(pairs, syncTime);
}

void SnapshotKeyStore::FlushAndReschedule()
{
    // The store's own cycle: after the stop its last delayed call finds nothing to flush.
    if (started)
    {
        store->FlushAndReschedule();
    }
}

void SnapshotKeyStore::ScheduleGCIteration(std::uint64_t delayMs, std::uint64_t value)
{
    Store().ScheduleGCIteration(delayMs, value);
}

void SnapshotKeyStore::PerformGCIteration(std::uint64_t value)
{
    // An iteration that comes due after the stop ends quietly here, whereas ScheduleGCIteration, a
    // direct request, throws.
    if (started)
    {
        store->PerformGCIteration(value);
    }
}

void SnapshotKeyStore::UpdateGCSettings(Settings* settings)
{
    Store().UpdateGCSettings(settings);
}

std::uint32_t
SnapshotKeyStore::RegisterResolutionStrategy(const std::function<bool(const ConstTuple&)>& filter,
                                             std::shared_ptr<ActorRefBase> strategy)
{
    // The id returned is the store's own and is what DeregisterResolutionStrategy expects back.
    return Store().RegisterResolutionStrategy(filter, std::move(strategy));
}

void SnapshotKeyStore::DeregisterResolutionStrategy(std::uint32_t id)
{
    Store().DeregisterResolutionStrategy(id);
}

std::uint32_t
SnapshotKeyStore::RegisterObserver(const std::function<bool(const ConstTuple&)>& filter,
                                   ActorRef observer, Scope scope)
{
    // Observers from outside share the store's registry with this actor's own observer, so an id
    // given back must be one that this call returned.
    return Store().RegisterObserver(filter, std::move(observer), scope);
}

void SnapshotKeyStore::DeregisterObserver(std::uint32_t id)
{
    Store().DeregisterObserver(id);
}

Version SnapshotKeyStore::ApplyFullSyncUpdates(TupleIterator* updates,
                                               const VersionVector& updateTime,
                                               const Version& progress, const VersionVector& limit,
                                               FullSyncStats* stats)
{
    return Store().ApplyFullSyncUpdates(updates, updateTime, progress, limit, stats);
}

void SnapshotKeyStore::StoreNodeVersionVector(const VersionVector& vector)
{
    Store().StoreNodeVersionVector(vector);
}

VersionVector SnapshotKeyStore::LoadNodeVersionVector() const
{
    return Store().LoadNodeVersionVector();
}

Version SnapshotKeyStore::GetKeyVersion(const ConstTuple& key)
{
    return Store().GetKeyVersion(key);
}

KeyStoreStats SnapshotKeyStore::GetStats()
{
    return Store().GetStats();
}

VersionedKeyStoreStats SnapshotKeyStore::GetVersionedStats()
{
    return Store().GetVersionedStats();
}

std::pair<MutableBuffer, MutableBuffer>
SnapshotKeyStore::GetLastRecordInRange(std::uint8_t kind, const TupleRange& range) const
{
    return Store().GetLastRecordInRange(kind, range);
}

void SnapshotKeyStore::AddLocalUpdateHandler(KeyUpdateHandler handler)
{
    Store().AddLocalUpdateHandler(std::move(handler));
}

void SnapshotKeyStore::AddRemoteUpdateHandler(KeyUpdateHandler handler)
{
    Store().AddRemoteUpdateHandler(std::move(handler));
}

void SnapshotKeyStore::ClearLocalRange(const KeyRangeQuery& query)
{
    // Fetched before the key check, so a stopped store answers ActorStoppedException whatever the
    // range is.
    VersionedKeyStore& served = Store();
    if (isSnapshotKey(ConstTuple(query.range.begin)) || isSnapshotKey(ConstTuple(query.range.end)))
    {
        THROW_EXCEPTION(
            NotImplementedException("ClearLocalRange for snapshotted keys is not implemented"));
    }
    served.ClearLocalRange(query);
}

// Registers under the host's name, or an empty name without a host, and awaits the settings that
// the registration returns.
void SnapshotKeyStore::RegisterConfigManager(ActorRef configManager)
{
    const std::string name = GetHost() != nullptr ? GetHost()->GetName() : std::string();
    const Config::SettingList settings =
        AwaitCall(GetCurrentPriority(), configManager, &ConfigManagerBase::RegisterActorForTargets,
                  name, std::vector<std::string>{"FsMigration"});
    // The returned settings take the same path as a later change, so the manager has its values
    // without waiting for the first OnConfigChanged.
    manager->OnConfigChanged(settings);
}

// The transaction is taken by value: its shared pointers keep the updates alive while the manager
// suspends this task between them. Updates are handled one after another in the transaction's
// order.
void SnapshotKeyStore::OnRemoteUpdates(MetaStoreTransaction transaction)
{
    for (const std::shared_ptr<MetaStoreRemoteUpdate>& update : transaction)
    {
        // The stop step may run between two updates, while the manager awaits the hub.
        if (observerId == 0)
        {
            return;
        }
        manager->HandleKeyUpdate(static_cast<KeyStoreOperation>(update->kind), update->key,
                                 SnapshotKeyStoreLocal::OrEmpty(update->value),
                                 SnapshotKeyStoreLocal::OrEmpty(update->previousValue));
    }
}

void SnapshotKeyStore::CheckSnapshots()
{
    manager->CheckSnapshots();
}

// Lists what each snapshot itself keeps. Unlike a snapshot read it neither merges a chain nor
// falls back to live records, so with snapshots 3 and 7 both keeping key "a" the result holds "a"
// twice, first from the snapshot that the manager lists first. The whole result is gathered in
// memory before it is returned.
std::unique_ptr<KeyStoreIterator> SnapshotKeyStore::GetSnapshotKeysIterator(const KeyRange& range)
{
    const ConstTuple begin(range.begin.GetMemRange());
    const ConstTuple end(range.end.GetMemRange());
    // Read once, so the level is not looked up again for every record.
    const bool trace = GetLogger().IsEnabled(LogLevel::Trace);
    VectorIteratorWrapper<MutableBuffer, KeyStoreIterator>::Pairs pairs;
    for (const std::uint32_t id : manager->GetSnapshotIds())
    {
        const Tuple rawBegin = MakeSnapshotUserKeyBeginKey(id, begin);
        const Tuple rawEnd = MakeSnapshotUserKeyEndKey(id, end);
        // A named object on purpose: a cursor refers to its range, which therefore has to live as
        // long as the loop below.
        const KeyRange rawRange{MutableBuffer(rawBegin.GetMemRange()),
                                MutableBuffer(rawEnd.GetMemRange())};
        for (auto records = GetInnerIterator(rawRange); records->IsValid(); records->MoveNext())
        {
            const ConstTuple key(records->GetKey());
            // A record kept as deleted says that the key did not exist in the snapshot, so there
            // is no value to report for it.
            if (GetRecordKindByte(key) != SnapshotKeyStoreLocal::LiveKind)
            {
                if (trace)
                {
                    GetLogger().Log(LogLevel::Trace, "Skipped physical DELETED key in snapshot ",
                                    key);
                }
                continue;
            }
            if (trace)
            {
                GetLogger().Log(LogLevel::Trace, "Found physical LIVE key in snapshot ", key);
            }
            // Key and value are views into the cursor's record and end with its next move, hence
            // the copies. The bare user key is stored, without the snapshot id, so the caller
            // cannot tell which snapshot a pair came from.
            pairs.emplace_back(MutableBuffer(GetRecordUserKey(key).GetMemRange()),
                               MutableBuffer(records->GetValue()));
        }
    }
    // The wrapper owns the pairs, so the result needs no cursor and later writes to the store do
    // not change it.
    return std::make_unique<VectorIteratorWrapper<MutableBuffer, KeyStoreIterator>>(
        std::move(pairs));
}

SnapshotObservable::SnapshotEntries
SnapshotKeyStore::RegisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler)
{
    // Like the snapshot calls that follow, this goes to the manager without passing Store(); the
    // started state is not checked here.
    return manager->RegisterSnapshotHandler(std::move(handler));
}

void SnapshotKeyStore::DeregisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler)
{
    manager->DeregisterSnapshotHandler(std::move(handler));
}

SnapshotList SnapshotKeyStore::CreateSnapshot(const std::string& name)
{
    return manager->CreateSnapshot(name);
}

SnapshotList SnapshotKeyStore::CreateScheduledSnapshot(const std::string& name,
                                                       const boost::uuids::uuid& scheduleId)
{
    return manager->CreateScheduledSnapshot(name, scheduleId);
}

SnapshotList SnapshotKeyStore::DeleteSnapshot(std::uint32_t id)
{
    return manager->DeleteSnapshot(id);
}

SnapshotList SnapshotKeyStore::ListSnapshots()
{
    return manager->ListSnapshots();
}

SnapshotStats SnapshotKeyStore::GetSnapshotStats() const
{
    return manager->GetSnapshotStats();
}

// The receiving end of the message that OnStart sends to its own actor.
void SnapshotKeyStore::CleanupSnapshots()
{
    manager->CleanupSnapshots();
}

void SnapshotKeyStore::OnConfigChanged(const Config::SettingList& settings)
{
    manager->OnConfigChanged(settings);
}

// SnapshotIterator takes this vector once, at construction, and judges every record by it: with 50
// for node 2, a record of node 2 with counter 50 is visible and one with 51 is not.
VersionVector SnapshotKeyStore::GetSnapshotVersion(std::uint32_t snapshotId) const
{
    return manager->GetSnapshotVersion(snapshotId);
}

// The order is part of the result: in the merge an earlier snapshot of the chain wins over a later
// one that holds the same user key.
std::vector<std::uint32_t> SnapshotKeyStore::GetSnapshotChain(std::uint32_t snapshotId) const
{
    return manager->GetSnapshotChain(snapshotId);
}

// A cursor over raw records, with kind and snapshot id still in the keys and no version check. The
// caller keeps `range` alive as long as the cursor, and sees to the started state itself.
std::unique_ptr<KeyStoreIterator> SnapshotKeyStore::GetInnerIterator(const KeyRange& range) const
{
    PROFILE_FUNCTION();
    return store->GetKeyStore()->GetIterator(range);
}

// Must be the order in which the cursors of GetInnerIterator run: the merge compares keys with it
// to find the smallest and to spot duplicates, and another order would emit keys out of order or
// twice.
std::shared_ptr<KeyComparator> SnapshotKeyStore::GetComparator() const
{
    return store->GetKeyStore()->GetComparator();
}

} // namespace V3
