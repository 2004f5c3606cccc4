#include "KeyStore/V3/SnapshotKeyStore/SnapshotManagerClient.h"

#include "Actors/ResumableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/Common/KeyValue.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreBase.h"
#include "KeyStore/V3/SnapshotKeyStore/SnapshotControl.h"
#include "KeyStore/V3/SnapshotKeyStore/SnapshotKvHelper.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStore.h"
#include "MetaStore/Common/SnapshotException.h"

#include <algorithm>
#include <utility>

namespace V3 {

namespace {

constexpr std::uint8_t SnapshotInfoSpace = 5;
constexpr std::uint8_t SnapshotInfoKind = 1;

// (5, 1, id): element 0 the uint8 5 and the first payload byte of element 1 equal to 1. The
// snapshot configuration's key helpers say the same, but they live in a module built on this one.
bool IsSnapshotInfoKey(const ConstTuple& key)
{
    TupleElementIterator elements(key);
    if (elements.IsEnd())
    {
        return false;
    }
    const TupleElement space = elements.Get();
    if (space.GetType() != TupleElementType::UInt8 || space.GetWord() != SnapshotInfoSpace)
    {
        return false;
    }
    elements.Next();
    const std::uint64_t payload = elements.GetPosition() + 1;
    return payload < key.GetSize() &&
           static_cast<std::uint8_t>(key.GetData()[payload]) == SnapshotInfoKind;
}

KeyRange MakeKeyRange(const Tuple& begin, const Tuple& end)
{
    return KeyRange{MutableBuffer(begin.GetMemRange()), MutableBuffer(end.GetMemRange())};
}

} // namespace

WriteBatchHelper::WriteBatchHelper(VersionedKeyStore& store, std::uint32_t limit)
    : store(store)
    , limit(limit)
    , batch(store.GetKeyStore()->CreateWriteBatch())
{}

bool WriteBatchHelper::IsFull() const
{
    return !inGroup && batch->GetCount() >= limit;
}

bool WriteBatchHelper::CommitIfFull()
{
    if (!IsFull())
    {
        return false;
    }
    Commit();
    return true;
}

void WriteBatchHelper::Commit()
{
    const std::shared_ptr<ConsistentKeyStoreBase>& keyStore = store.GetKeyStore();
    keyStore->CommitWrites(batch);
    batch = keyStore->CreateWriteBatch();
}

SnapshotManagerClient::SnapshotManagerClient(ActorRef snapshotService, VersionedKeyStore* store,
                                             ShouldSnapshotKey shouldSnapshotKey,
                                             std::uint32_t keyBatchLimit)
    : SnapshotManager(keyBatchLimit)
    , Logger("SnapshotManagerClient")
    , snapshotService(std::move(snapshotService))
    , store(store)
    , shouldSnapshotKey(std::move(shouldSnapshotKey))
{}

SnapshotManagerClient::~SnapshotManagerClient() = default;

SnapshotList SnapshotManagerClient::CreateSnapshot(const std::string& name)
{
    return Actor::AwaitCallAtCurrentPriority(snapshotService, &SnapshotManagerBase::CreateSnapshot,
                                             name);
}

SnapshotList SnapshotManagerClient::CreateScheduledSnapshot(const std::string&,
                                                            const boost::uuids::uuid&)
{
    THROW_EXCEPTION(NotImplementedException());
}

SnapshotList SnapshotManagerClient::DeleteSnapshot(std::uint32_t id)
{
    return Actor::AwaitCallAtCurrentPriority(snapshotService, &SnapshotManagerBase::DeleteSnapshot,
                                             id);
}

SnapshotList SnapshotManagerClient::ListSnapshots()
{
    return Actor::AwaitCallAtCurrentPriority(snapshotService, &SnapshotManagerBase::ListSnapshots);
}

SnapshotStats SnapshotManagerClient::GetSnapshotStats() const
{
    THROW_EXCEPTION(NotImplementedException());
}

void SnapshotManagerClient::Open()
{
    if (!storeHandlersAdded)
    {
        store->AddLocalUpdateHandler([this](const KeyUpdateInfo& update,
                                            ConsistentWriteBatchBase*) { OnLocalUpdate(update); });
        store->AddRemoteUpdateHandler(
            [this](const KeyUpdateInfo& update, ConsistentWriteBatchBase*) {
                OnRemoteUpdate(update);
            });
        storeHandlersAdded = true;
    }
    snapshots = ListSnapshots();
    const VersionVector syncTime = store->GetSyncTime();
    for (const SnapshotInfo& record : snapshots)
    {
        if (record.state == SnapshotState::Valid && !record.version.IsCoveredBy(syncTime))
        {
            pendingIds.insert(record.id);
        }
    }
    if (!checkScheduled)
    {
        ScheduleCheck();
        checkScheduled = true;
    }
}

void SnapshotManagerClient::OnLocalUpdate(const KeyUpdateInfo& update) const
{
    // A key that had no version before cannot be part of any snapshot taken so far.
    if (update.previousKey.IsEmpty())
    {
        return;
    }
    if (shouldSnapshotKey(GetRecordUserKey(update.previousKey)))
    {
        THROW_EXCEPTION(SnapshotException("Snapshots are read-only."));
    }
}

void SnapshotManagerClient::OnRemoteUpdate(const KeyUpdateInfo& update)
{
    if (update.previousKey.IsEmpty() || update.operation != KeyStoreOperation::Delete)
    {
        return;
    }
    const ConstTuple userKey = GetRecordUserKey(update.previousKey);
    if (!IsSnapshotInfoKey(userKey))
    {
        return;
    }
    const ConstTuple previousValue =
        update.previousValue ? ConstTuple(*update.previousValue) : ConstTuple();
    // The store's inner batch is not used: the deletion may outgrow any one batch, so it commits
    // batches of its own before the handler returns.
    DeleteSnapshotKeys(SnapshotKvHelper().ParseSnapshotInfo(userKey, previousValue));
}

void SnapshotManagerClient::DeleteSnapshotKeys(SnapshotInfo info)
{
    const Tuple begin = MakeSnapshotBeginKey(info.id);
    const Tuple end = MakeSnapshotEndKey(info.id);
    ConsistentKeyStoreBase& keyStore = *store->GetKeyStore();
    WriteBatchHelper helper(*store, keyBatchLimit);
    std::unique_ptr<KeyStoreIterator> records = keyStore.GetIterator(MakeKeyRange(begin, end));
    while (records->IsValid())
    {
        helper.SetInGroup(true);
        const ConstTuple key(records->GetKey());
        if (IsEnabled(LogLevel::Trace))
        {
            Log(LogLevel::Trace, "Deleting snapshot key ", key.ToString());
        }
        helper.GetBatch().Delete(records->GetKey(), records->GetValue());
        const VersionIndexRecord index = MakeVersionIndexRecord(key);
        helper.GetBatch().Delete(index.key.GetMemRange(), index.GetValue());
        helper.SetInGroup(false);
        if (helper.IsFull())
        {
            // What is deleted is gone once committed: a new walk from the range's start begins at
            // the first record still present. The old cursor goes first, so that no store sees a
            // read still open across its commit.
            records.reset();
            helper.CommitIfFull();
            records = keyStore.GetIterator(MakeKeyRange(begin, end));
        }
        else
        {
            records->MoveNext();
        }
    }
    records.reset();
    helper.Commit();
}

void SnapshotManagerClient::HandleKeyUpdate(KeyStoreOperation operation, const ConstTuple& key,
                                            const ConstTuple& value,
                                            const ConstTuple& previousValue)
{
    if (operation == KeyStoreOperation::Put)
    {
        const SnapshotInfo record = SnapshotKvHelper().ParseSnapshotInfo(key, value);
        auto position = std::lower_bound(
            snapshots.begin(), snapshots.end(), record.id,
            [](const SnapshotInfo& listed, std::uint32_t id) { return listed.id < id; });
        if (position != snapshots.end() && position->id == record.id)
        {
            *position = record;
        }
        else
        {
            snapshots.insert(position, record);
        }
        const bool synced = record.state == SnapshotState::Valid &&
                            record.version.IsCoveredBy(store->GetSyncTime());
        RecordChange(record, synced);
    }
    else if (operation == KeyStoreOperation::Delete)
    {
        SnapshotInfo record = SnapshotKvHelper().ParseSnapshotInfo(key, previousValue);
        record.state = SnapshotState::Deleted;
        const auto found = FindSnapshotById(record.id, snapshots);
        if (found != snapshots.end())
        {
            snapshots.erase(found);
        }
        RecordChange(record, false);
    }
}

void SnapshotManagerClient::RecordChange(const SnapshotInfo& record, bool synced)
{
    if (!synced && record.state == SnapshotState::Valid)
    {
        pendingIds.insert(record.id);
    }
    else
    {
        pendingIds.erase(record.id);
        if (synced && IsEnabled(LogLevel::Info))
        {
            Log(LogLevel::Info, "Snapshot ", record.id, " fully synced");
        }
    }
    SnapshotEntry entry;
    static_cast<SnapshotInfo&>(entry) = record;
    entry.synced = synced;
    observers.Notify(entry);
}

void SnapshotManagerClient::ReportSyncedSnapshots()
{
    const VersionVector syncTime = store->GetSyncTime();
    if (IsEnabled(LogLevel::Trace))
    {
        Log(LogLevel::Trace, "CheckSnapshots syncTime=", syncTime);
    }
    if (pendingIds.empty())
    {
        return;
    }
    // By index and copy: a handler told of one record may reach back into this client.
    for (std::size_t index = 0; index < snapshots.size(); ++index)
    {
        const SnapshotInfo record = snapshots[index];
        if (pendingIds.contains(record.id) && record.state == SnapshotState::Valid &&
            record.version.IsCoveredBy(syncTime))
        {
            RecordChange(record, true);
        }
    }
}

void SnapshotManagerClient::CheckSnapshots()
{
    try
    {
        ReportSyncedSnapshots();
    }
    catch (...)
    {
        // A failing check must not end the cycle: observers would never hear of a snapshot
        // becoming synced again.
        ScheduleCheck();
        throw;
    }
    ScheduleCheck();
}

void SnapshotManagerClient::ScheduleCheck()
{
    ResumableActor* owner = CurrentActor();
    const ActorRef self = owner->GetSelf().lock();
    owner->SendDelayed(
        CheckIntervalMs, self,
        owner->MakeCallQuery(owner->GetCurrentPriority(), self, &SnapshotControl::CheckSnapshots));
}

SnapshotObservable::SnapshotEntries
SnapshotManagerClient::RegisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler)
{
    observers.Add(std::move(handler));
    ReportSyncedSnapshots();
    SnapshotEntries entries;
    for (const SnapshotInfo& record : snapshots)
    {
        if (record.state == SnapshotState::Valid)
        {
            SnapshotEntry& entry = entries.emplace_back();
            static_cast<SnapshotInfo&>(entry) = record;
            entry.synced = !pendingIds.contains(record.id);
        }
    }
    if (IsEnabled(LogLevel::Debug))
    {
        const auto synced = std::count_if(entries.begin(), entries.end(),
                                          [](const SnapshotEntry& entry) { return entry.synced; });
        Log(LogLevel::Debug, "Synced snapshots: ", synced, ", out of ", snapshots.size(),
            " in total.");
    }
    return entries;
}

void SnapshotManagerClient::DeregisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler)
{
    observers.Remove(handler);
}

} // namespace V3
