#include "Support/Hub/HubSnapshotViews.h"

#include "KeyStore/Common/PrefixKeyRange.h"
#include "KeyStore/SnapshotManager/SnapshotKeys.h"
#include "KeyStore/V3/SnapshotKeyStore/SnapshotKvHelper.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"

#include <utility>
#include <vector>

namespace HubTest {

namespace {

constexpr std::uint8_t SnapshotKind = static_cast<std::uint8_t>(V3::RecordKind::Snapshot);

bool Covers(const VersionVector& vector, const Version& version)
{
    return version.GetCounter() != 0 &&
           version.GetCounter() <= vector.Get(NodeId(version.GetNodeId()));
}

bool IsLiveOrDeleted(std::uint8_t kind)
{
    return kind == static_cast<std::uint8_t>(V3::RecordKind::Live) ||
           kind == static_cast<std::uint8_t>(V3::RecordKind::Deleted);
}

} // namespace

HubSnapshotViews::HubSnapshotViews(std::shared_ptr<V3::ConsistentKeyStoreBase> store,
                                   std::function<bool(const ConstTuple&)> shouldSnapshotKey)
    : store(std::move(store))
    , shouldSnapshotKey(std::move(shouldSnapshotKey))
{}

void HubSnapshotViews::Load(const SnapshotList& list)
{
    const std::lock_guard lock(mutex);
    snapshots.clear();
    for (const SnapshotInfo& info : list)
    {
        if (info.state == SnapshotState::Valid)
        {
            snapshots[info.id] = info.version;
        }
    }
}

V3::KeyUpdateHandler HubSnapshotViews::Handler()
{
    return [views = weak_from_this()](const V3::KeyUpdateInfo& update,
                                      V3::ConsistentWriteBatchBase* batch) {
        if (const std::shared_ptr<HubSnapshotViews> held = views.lock())
        {
            held->OnUpdate(update, batch);
        }
    };
}

std::map<std::uint32_t, VersionVector> HubSnapshotViews::Kept() const
{
    const std::lock_guard lock(mutex);
    return snapshots;
}

void HubSnapshotViews::OnUpdate(const V3::KeyUpdateInfo& update,
                                V3::ConsistentWriteBatchBase* batch)
{
    if (update.key.IsEmpty() || !IsLiveOrDeleted(V3::GetRecordKind(update.key)))
    {
        return;
    }
    const ConstTuple userKey = V3::GetRecordUserKey(update.key);
    if (FollowInfoRecord(update, userKey, batch))
    {
        return;
    }
    Keep(update, userKey, batch);
}

bool HubSnapshotViews::FollowInfoRecord(const V3::KeyUpdateInfo& update, const ConstTuple& userKey,
                                        V3::ConsistentWriteBatchBase* batch)
{
    if (!IsSnapshotKey(userKey))
    {
        return false;
    }
    const std::uint32_t id = GetSnapshotIdFromKey(userKey);
    if (update.operation == KeyStoreOperation::Put)
    {
        const SnapshotInfo info = V3::SnapshotKvHelper().ParseSnapshotInfo(userKey, update.value);
        const std::lock_guard lock(mutex);
        if (info.state == SnapshotState::Valid)
        {
            snapshots[id] = info.version;
        }
        else
        {
            snapshots.erase(id);
        }
        return true;
    }
    {
        const std::lock_guard lock(mutex);
        snapshots.erase(id);
    }
    RemoveRecords(id, batch);
    return true;
}

void HubSnapshotViews::Keep(const V3::KeyUpdateInfo& update, const ConstTuple& userKey,
                            V3::ConsistentWriteBatchBase* batch)
{
    if (update.previousKey.IsEmpty())
    {
        return;
    }
    const std::uint8_t kind = V3::GetRecordKind(update.previousKey);
    if (!IsLiveOrDeleted(kind))
    {
        return;
    }
    const Version version = V3::GetRecordVersion(update.previousKey);
    std::vector<std::uint32_t> covering;
    {
        const std::lock_guard lock(mutex);
        for (const auto& [id, vector] : snapshots)
        {
            if (Covers(vector, version))
            {
                covering.push_back(id);
            }
        }
    }
    if (covering.empty() || !shouldSnapshotKey(userKey))
    {
        return;
    }
    const Version creationTime = V3::GetRecordCreationTime(update.previousKey);
    const Tuple value = update.previousValue.value_or(Tuple());
    for (const std::uint32_t id : covering)
    {
        // The oldest replaced record is what the snapshot shows: a later one came after it.
        if (store->GetIterator(MakePrefixKeyRange(MakeTuple(SnapshotKind, id, userKey)))->IsValid())
        {
            continue;
        }
        const Tuple kept = MakeTuple(SnapshotKind, id, userKey, version, creationTime, kind);
        batch->Put(kept.GetMemRange(), value.GetMemRange(), std::nullopt);
        const V3::VersionIndexRecord index = V3::MakeVersionIndexRecord(kept);
        batch->Put(index.key.GetMemRange(), index.GetValue(), std::nullopt);
    }
}

void HubSnapshotViews::RemoveRecords(std::uint32_t id, V3::ConsistentWriteBatchBase* batch)
{
    for (auto records = store->GetIterator(MakePrefixKeyRange(MakeTuple(SnapshotKind, id)));
         records->IsValid(); records->MoveNext())
    {
        const ConstTuple key(records->GetKey());
        batch->Delete(records->GetKey(), records->GetValue());
        const V3::VersionIndexRecord index = V3::MakeVersionIndexRecord(key);
        batch->Delete(index.key.GetMemRange(), index.GetValue());
    }
}

} // namespace HubTest
