#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStore.h"

#include "Actors/ResumableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/Profile/ProfileScope.h"
#include "KeyStore/Common/KeyRange.h"
#include "KeyStore/V3/VersionedKeyStore/ClientMetadataGC.h"
#include "KeyStore/V3/VersionedKeyStore/HubMetadataGC.h"
#include "KeyStore/V3/VersionedKeyStore/KeyHelpers.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStoreIterator.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedWriteBatch.h"
#include "MetaStore/MetaStore/MetaStoreNotifierCall.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace V3 {

namespace VersionedKeyStoreLocal {

constexpr std::uint32_t DefaultMaxApplyBatchOps = 256;

MutableBuffer ToBuffer(const Tuple& tuple)
{
    return MutableBuffer(tuple.GetMemRange());
}

KeyRange ToKeyRange(const Tuple& begin, const Tuple& end)
{
    return KeyRange{ToBuffer(begin), ToBuffer(end)};
}

// (255, Version (node, 0), begin marker) and (255, Version (node, largest counter), end marker):
// the bounds of the node's index records.
Tuple MakeNodeIndexBeginKey(NodeId node)
{
    return MakeTuple(static_cast<std::uint8_t>(RecordKind::VersionIndex), Version::MinOfNode(node),
                     TupleElement::Min());
}

Tuple MakeNodeIndexEndKey(NodeId node)
{
    return MakeTuple(static_cast<std::uint8_t>(RecordKind::VersionIndex), Version::MaxOfNode(node),
                     TupleElement::Max());
}

// The key of the last record between the bounds, both included; empty when there is none.
std::optional<std::pair<MutableBuffer, MutableBuffer>>
FindLast(ConsistentKeyStoreBase& store, const Tuple& begin, const Tuple& end)
{
    const auto iterator = store.GetReverseIterator(ToKeyRange(begin, end));
    if (!iterator->IsValid())
    {
        return std::nullopt;
    }
    return std::make_pair(MutableBuffer(iterator->GetKey()), MutableBuffer(iterator->GetValue()));
}

std::optional<MutableBuffer> Read(const ConsistentKeyStoreBase& store, const Tuple& key)
{
    if (!store.Exists(key.GetMemRange()))
    {
        return std::nullopt;
    }
    MutableBuffer value;
    store.Get(key.GetMemRange(), &value);
    return value;
}

// Removes the registration with the id; false when there is none.
bool Erase(std::vector<VersionedKeyStoreRegistration>& registrations, std::uint32_t id)
{
    const auto found =
        std::find_if(registrations.begin(), registrations.end(),
                     [id](const VersionedKeyStoreRegistration& entry) { return entry.id == id; });
    if (found == registrations.end())
    {
        return false;
    }
    registrations.erase(found);
    return true;
}

std::shared_ptr<ConsistentKeyStoreBase> RequireStore(std::shared_ptr<ConsistentKeyStoreBase> store)
{
    if (store == nullptr)
    {
        THROW_EXCEPTION(InvalidArgumentException("A versioned key store needs a key store."));
    }
    return store;
}

KeyUpdateHandler CombineHandlers(KeyUpdateHandler existing, KeyUpdateHandler added)
{
    if (!existing)
    {
        return added;
    }
    return [existing = std::move(existing),
            added = std::move(added)](const KeyUpdateInfo& info, ConsistentWriteBatchBase* batch) {
        existing(info, batch);
        added(info, batch);
    };
}

} // namespace VersionedKeyStoreLocal

VersionedKeyStore::VersionedKeyStore(VersionedKeyStoreParams params,
                                     std::unique_ptr<MonotonicClockBase> clock)
    : Logger("VersionedKeyStore")
    , keyStore(VersionedKeyStoreLocal::RequireStore(std::move(params.keyStore)))
    , nodeId(params.nodeId)
    , keyVersions(*this, params.nodeId == 0, keyStore->GetComparator())
    , maxApplyBatchOps(params.maxApplyBatchOps == 0
                           ? VersionedKeyStoreLocal::DefaultMaxApplyBatchOps
                           : params.maxApplyBatchOps)
    , prefixLists(std::move(params.optionalKeyPrefixes), std::move(params.skippedKeyPrefixes),
                  std::move(params.skippedKeyPrefixesAlt))
    , gcMarkerPrefix(std::move(params.gcMarkerPrefix))
    , rejectUnresolvedConflicts(params.rejectUnresolvedConflicts)
    , fetchTimeThresholdMs(params.fetchTimeThresholdMs)
    , flushMonitor(60, 0.99)
    , mergeValues(params.mergeValues)
    , clock(std::move(clock))
{
    if (this->clock == nullptr)
    {
        THROW_EXCEPTION(InvalidArgumentException("A versioned key store needs a clock."));
    }
    if (params.gcKind == 1)
    {
        metadataGC = std::make_unique<ClientMetadataGC>(gcMarkerPrefix, *keyStore);
    }
    else if (params.gcKind == 2)
    {
        metadataGC = MakeHubMetadataGC(*this, params.hubGcContext);
    }
    flushMonitor.SetLowThreshold(10000);
    flushMonitor.SetMediumThreshold(20000);
    flushMonitor.SetHighThreshold(30000);
    flushMonitor.SetTexts("VersionedKeyStore flush duration went above %dms!",
                          "VersionedKeyStore flush duration dropped below %dms!");
    flushMonitor.SetLogger(this);
}

VersionedKeyStore::~VersionedKeyStore() = default;

std::shared_ptr<TupleWriteBatch> VersionedKeyStore::CreateWriteBatch() const
{
    return std::make_shared<VersionedWriteBatch>(*this, *keyStore, IsAuthority(), mergeValues,
                                                 localUpdateHandler);
}

void VersionedKeyStore::Commit(std::shared_ptr<TupleWriteBatch> batch)
{
    PROFILE_FUNCTION();
    auto* versioned = dynamic_cast<VersionedWriteBatch*>(batch.get());
    if (versioned == nullptr)
    {
        THROW_EXCEPTION(InvalidArgumentException("Not a batch of this store."));
    }
    // A stamped batch already holds its records: stamping it again would take a version for a
    // transaction that its inner batch then refuses, or repeat it.
    if (versioned->GetVersion() != Version())
    {
        THROW_EXCEPTION(InvalidArgumentException("The batch was committed already."),
                        versioned->GetVersion().ToString());
    }
    ++stats.commits;
    const std::int64_t start = clock->Now();
    const Version version = Version(nodeId, syncTime.Get(nodeId)) + 1;
    syncTime.Merge(version);
    versioned->Stamp(version);
    keyStore->CommitWrites(versioned->GetInnerBatch());
    stats.totalCommitTime += static_cast<std::uint64_t>(clock->Now() - start);
}

std::unique_ptr<TupleIterator> VersionedKeyStore::GetIterator(const KeyRangeQuery& query) const
{
    PROFILE_FUNCTION();
    ++stats.getIterators;
    const std::int64_t start = clock->Now();
    auto iterator = std::make_unique<VersionedKeyStoreIterator>();
    VersionedKeyStoreIterator::FetchLiveRange(*iterator, *keyStore, query);
    stats.totalGetIteratorTime += static_cast<std::uint64_t>(clock->Now() - start);
    return iterator;
}

void VersionedKeyStore::Flush()
{
    const std::int64_t start = clock->Now();
    PersistSyncTime(false);
    keyStore->Flush();
    const std::int64_t elapsed = clock->Now() - start;
    ++stats.flushes;
    stats.totalFlushTime += static_cast<std::uint64_t>(elapsed);
    flushMonitor.Record(elapsed / 1000);
}

VersionVector VersionedKeyStore::GetSyncTime()
{
    return syncTime;
}

std::unique_ptr<TupleIterator> VersionedKeyStore::FetchUpdates(VersionVector*, VersionVector*,
                                                               std::uint64_t, VersionVector*,
                                                               const FetchUpdatesOptions&)
{
    THROW_EXCEPTION(NotImplementedException());
}

std::uint64_t VersionedKeyStore::ApplyUpdates(TupleIterator*, const VersionVector&,
                                              const VersionVector&)
{
    THROW_EXCEPTION(NotImplementedException());
}

std::unique_ptr<TupleIterator> VersionedKeyStore::FetchRanges(const std::vector<TupleRange>&,
                                                              VersionVector*,
                                                              const FetchRangesOptions&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void VersionedKeyStore::ApplyRanges(TupleIterator*, const VersionVector&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void VersionedKeyStore::FlushAndReschedule()
{
    Flush();
    SendToOwnerDelayed(FlushIntervalMs, &KeyStoreControl::FlushAndReschedule);
}

void VersionedKeyStore::ScheduleGCIteration(std::uint64_t delayMs, std::uint64_t value)
{
    SendToOwnerDelayed(static_cast<std::int64_t>(delayMs), &KeyStoreControl::PerformGCIteration,
                       value);
    Log(LogLevel::Debug, "Scheduled GC iteration: ", delayMs, " ms.");
}

void VersionedKeyStore::PerformGCIteration(std::uint64_t value)
{
    if (metadataGC == nullptr)
    {
        return;
    }
    ExecuteGuarded([&] { metadataGC->PerformGCIteration(value); },
                   [this](std::exception_ptr error) {
                       Log(LogLevel::Warning,
                           "Metadata GC iteration failure: ", ExceptionToString(error, "*** "));
                   });
}

void VersionedKeyStore::UpdateGCSettings(Settings* settings)
{
    if (metadataGC != nullptr)
    {
        metadataGC->UpdateSettings(settings);
    }
}

Version VersionedKeyStore::ApplyFullSyncUpdates(TupleIterator*, const VersionVector&,
                                                const Version&, const VersionVector&,
                                                FullSyncStats*)
{
    THROW_EXCEPTION(NotImplementedException());
}

void VersionedKeyStore::StoreNodeVersionVector(const VersionVector& vector)
{
    const Tuple key = KeySpaceMeta::MakeNodeVersionVectorKey(nodeId);
    const std::optional<MutableBuffer> current = VersionedKeyStoreLocal::Read(*keyStore, key);
    const MutableBuffer value = KeySpaceMeta::SerializeVersionVector(vector);
    keyStore->Put(key.GetMemRange(), value.GetMemRange(),
                  current ? OptionalValue(current->GetMemRange()) : std::nullopt);
    keyStore->Flush();
}

VersionVector VersionedKeyStore::LoadNodeVersionVector() const
{
    return KeySpaceMeta::ReadVersionVector(*keyStore,
                                           KeySpaceMeta::MakeNodeVersionVectorKey(nodeId));
}

Version VersionedKeyStore::GetKeyVersion(const ConstTuple& key)
{
    const std::optional<RawRecord> live = ReadLiveRecord(*keyStore, key);
    return live ? GetRecordVersion(live->key) : Version();
}

KeyStoreStats VersionedKeyStore::GetStats()
{
    return keyStore->GetKeyStoreStats();
}

VersionedKeyStoreStats VersionedKeyStore::GetVersionedStats()
{
    return stats;
}

std::pair<MutableBuffer, MutableBuffer>
VersionedKeyStore::GetLastRecordInRange(std::uint8_t kind, const TupleRange& range) const
{
    auto last = VersionedKeyStoreLocal::FindLast(
        *keyStore,
        MakeUserKeyBeginKey(static_cast<RecordKind>(kind), ConstTuple(range.begin.GetMemRange())),
        MakeUserKeyEndKey(static_cast<RecordKind>(kind), ConstTuple(range.end.GetMemRange())));
    if (!last)
    {
        return {};
    }
    return std::move(*last);
}

void VersionedKeyStore::AddLocalUpdateHandler(KeyUpdateHandler handler)
{
    localUpdateHandler =
        VersionedKeyStoreLocal::CombineHandlers(std::move(localUpdateHandler), std::move(handler));
}

void VersionedKeyStore::AddRemoteUpdateHandler(KeyUpdateHandler handler)
{
    remoteUpdateHandler =
        VersionedKeyStoreLocal::CombineHandlers(std::move(remoteUpdateHandler), std::move(handler));
}

void VersionedKeyStore::ClearLocalRange(const KeyRangeQuery& query)
{
    const auto batch = keyStore->CreateWriteBatch();
    const ConstTuple begin(query.range.begin.GetMemRange());
    const ConstTuple end(query.range.end.GetMemRange());
    for (const RecordKind kind : {RecordKind::Live, RecordKind::Deleted})
    {
        const auto iterator = keyStore->GetIterator(VersionedKeyStoreLocal::ToKeyRange(
            MakeUserKeyBeginKey(kind, begin), MakeUserKeyEndKey(kind, end)));
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            const ConstTuple key(iterator->GetKey());
            batch->Delete(key.GetMemRange(), iterator->GetValue());
            const VersionIndexRecord index = MakeVersionIndexRecord(key);
            batch->Delete(index.key.GetMemRange(), index.GetValue());
            if (IsEnabled(LogLevel::Trace))
            {
                Log(LogLevel::Trace, "Dropping key: ", key);
            }
        }
    }
    if (batch->GetCount() == 0)
    {
        return;
    }
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Dropping keys in range: [", begin, ", ", end, "]");
    }
    keyStore->CommitWrites(batch);
}

void VersionedKeyStore::RegisterConfigManager(ActorRef)
{}

void VersionedKeyStore::Backup(const boost::filesystem::path& destination)
{
    keyStore->Backup(destination);
}

std::uint32_t
VersionedKeyStore::RegisterObserver(const std::function<bool(const ConstTuple&)>& filter,
                                    ActorRef observer, Scope)
{
    const std::uint32_t id = nextRegistrationId++;
    observers.push_back({id, filter, std::move(observer)});
    return id;
}

void VersionedKeyStore::DeregisterObserver(std::uint32_t id)
{
    if (!VersionedKeyStoreLocal::Erase(observers, id))
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid registration id"), id);
    }
}

void VersionedKeyStore::DeliverNotifications(
    const std::vector<NotificationsTransaction>& pending) const
{
    for (const VersionedKeyStoreRegistration& observer : observers)
    {
        for (const NotificationsTransaction& transaction : pending)
        {
            NotificationsTransaction selection;
            for (const std::shared_ptr<MetaStoreRemoteUpdate>& update : transaction)
            {
                if (observer.filter(update->key))
                {
                    selection.push_back(update);
                }
            }
            if (!selection.empty())
            {
                SendRemoteUpdates(observer.actor, std::move(selection));
            }
        }
    }
}

std::uint32_t
VersionedKeyStore::RegisterResolutionStrategy(const std::function<bool(const ConstTuple&)>& filter,
                                              std::shared_ptr<ActorRefBase> strategy)
{
    const std::uint32_t id = nextRegistrationId++;
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "Conflict resolution strategy registered: \n    Actor: ",
            strategy != nullptr ? strategy->GetName() : std::string());
    }
    strategies.push_back({id, filter, std::move(strategy)});
    return id;
}

void VersionedKeyStore::DeregisterResolutionStrategy(std::uint32_t id)
{
    if (!VersionedKeyStoreLocal::Erase(strategies, id))
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid registration id"), id);
    }
}

void VersionedKeyStore::Start()
{
    LoadSyncTime();
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Starting up with sync time: ", syncTime,
            ", fetchTimeThreshold=", fetchTimeThresholdMs, "ms.");
    }
    SendToOwnerDelayed(FlushIntervalMs, &KeyStoreControl::FlushAndReschedule);
    if (metadataGC != nullptr)
    {
        metadataGC->StartGC();
    }
}

void VersionedKeyStore::Stop(bool flush)
{
    if (flush)
    {
        Flush();
    }
    keyStore->WaitForIdle();
    keyStore.reset();
}

void VersionedKeyStore::PersistSyncTime(bool forced)
{
    if (!forced && syncTime == persistedSyncTime)
    {
        return;
    }
    const MutableBuffer value = KeySpaceMeta::SerializeVersionVector(syncTime);
    const Tuple key = KeySpaceMeta::MakeSyncTimeKey();
    if (forced)
    {
        keyStore->Put(key.GetMemRange(), value.GetMemRange(), std::nullopt);
    }
    else if (persistedSyncTimeStored)
    {
        const MutableBuffer old = KeySpaceMeta::SerializeVersionVector(persistedSyncTime);
        keyStore->Put(key.GetMemRange(), value.GetMemRange(), old.GetMemRange());
    }
    else
    {
        // Before Start nothing says what the record holds, and a wrong old value breaks the
        // checksum layer, whose next open then reports the database corrupt: name what is there.
        const std::optional<MutableBuffer> old = VersionedKeyStoreLocal::Read(*keyStore, key);
        keyStore->Put(key.GetMemRange(), value.GetMemRange(),
                      old ? OptionalValue(old->GetMemRange()) : std::nullopt);
    }
    persistedSyncTime = syncTime;
    persistedSyncTimeStored = true;
}

void VersionedKeyStore::LoadSyncTime()
{
    const std::optional<MutableBuffer> stored =
        VersionedKeyStoreLocal::Read(*keyStore, KeySpaceMeta::MakeSyncTimeKey());
    if (!stored)
    {
        PersistSyncTime(true);
        return;
    }
    syncTime = VersionVector::Deserialize(stored->GetMemRange());
    persistedSyncTime = syncTime;
    persistedSyncTimeStored = true;
    if (!IsAuthority())
    {
        if (IsEnabled(LogLevel::Trace))
        {
            Log(LogLevel::Trace, "Reconstructing our sync time based on ", syncTime);
        }
        RebuildNodeEntry(nodeId, syncTime);
        if (IsEnabled(LogLevel::Trace))
        {
            Log(LogLevel::Trace, "New sync time is: ", syncTime);
        }
        return;
    }
    // Every node from 0 to the highest one in the index is rebuilt, but only nodes that have index
    // records can change, and node ids reach 2^32 - 1: walk down from node to node with one seek
    // each, then raise the entries in ascending node order.
    std::vector<Version> lastOfNodes;
    Tuple below = MakeKeySpaceEndKey(RecordKind::VersionIndex);
    for (;;)
    {
        const auto last = VersionedKeyStoreLocal::FindLast(
            *keyStore, MakeKeySpaceBeginKey(RecordKind::VersionIndex), below);
        if (!last)
        {
            break;
        }
        const Version version = GetRecordVersion(ConstTuple(last->first.GetMemRange()));
        lastOfNodes.push_back(version);
        if (version.GetNodeId() == 0)
        {
            break;
        }
        below = VersionedKeyStoreLocal::MakeNodeIndexBeginKey(version.GetNodeId());
    }
    VersionVector rebuilt = syncTime;
    for (auto last = lastOfNodes.rbegin(); last != lastOfNodes.rend(); ++last)
    {
        RaiseEntry(*last, rebuilt);
    }
    syncTime = std::move(rebuilt);
}

void VersionedKeyStore::RebuildNodeEntry(NodeId node, VersionVector& vector)
{
    const auto last = VersionedKeyStoreLocal::FindLast(
        *keyStore, VersionedKeyStoreLocal::MakeNodeIndexBeginKey(node),
        VersionedKeyStoreLocal::MakeNodeIndexEndKey(node));
    if (last)
    {
        RaiseEntry(GetRecordVersion(ConstTuple(last->first.GetMemRange())), vector);
    }
}

void VersionedKeyStore::RaiseEntry(const Version& last, VersionVector& vector)
{
    const std::uint64_t old = vector.Get(last.GetNodeId());
    if (last.GetCounter() <= old)
    {
        return;
    }
    vector.Merge(last);
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Reconstructed version[", last.GetNodeId(), "] from ", old, " to ",
            last.GetCounter());
    }
}

template <typename Method, typename... Args>
void VersionedKeyStore::SendToOwnerDelayed(std::int64_t delayMs, Method operation, Args... args)
{
    ResumableActor* owner = CurrentActor();
    const ActorRef self = owner->GetSelf().lock();
    owner->SendDelayed(delayMs, self,
                       owner->MakeCallQuery(owner->GetCurrentPriority(), self, operation, args...));
}

} // namespace V3
