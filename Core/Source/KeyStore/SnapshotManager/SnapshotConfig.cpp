/*
 * Keeps snapshot records and a next-id counter in a tuple key store, with the value layout picked
 * once from the filespace version. Each change commits a batch of its own. Creations must run one
 * after another, because the counter is read before the batch that advances it is committed.
 */
#include "KeyStore/SnapshotManager/SnapshotConfig.h"

#include "ConfigManager/KeyRangeQueries.h"
#include "KeyStore/SnapshotManager/SnapshotKeys.h"
#include "KeyStore/SnapshotManager/SnapshotKvHelper.h"
#include "KeyStore/V3/SnapshotKeyStore/SnapshotKvHelper.h"

namespace {

std::unique_ptr<SnapshotKvHelperBase> MakeSnapshotKvHelper(FilespaceVersion version)
{
    // V4 itself already takes the newer helper. Record keys are built the same way for both.
    if (version < FilespaceVersion::V4)
    {
        return std::make_unique<V3::SnapshotKvHelper>();
    }
    return std::make_unique<SnapshotKvHelper>();
}

} // namespace

SnapshotConfig::SnapshotConfig(TupleKeyStore* store, FilespaceVersion version)
    : store(store)
    , helper(MakeSnapshotKvHelper(version))
{}

SnapshotList SnapshotConfig::ListSnapshots()
{
    SnapshotList snapshots;
    const std::unique_ptr<TupleIterator> records =
        store->GetIterator(KeyRangeQuery(MakeSnapshotsRange()));
    for (; records->IsValid(); records->MoveNext())
    {
        snapshots.push_back(helper->ParseSnapshotInfo(records->GetKey(), records->GetValue()));
    }
    return snapshots;
}

SnapshotInfo SnapshotConfig::CreateSnapshot(const std::string& name, const VersionVector& version,
                                            std::uint64_t creationTime,
                                            const boost::uuids::uuid& scheduleId)
{
    const std::shared_ptr<TupleWriteBatch> batch = store->CreateWriteBatch();
    SnapshotInfo info;
    info.id = GetNextSnapshotId();
    info.state = SnapshotState::Valid;
    info.name = name;
    info.version = version;
    info.creationTime = creationTime;
    info.scheduleId = scheduleId;
    batch->Put(MakeSnapshotKey(info.id), helper->MakeSnapshotInfoValue(info));
    // With no counter stored, the first snapshot gets id 1 and this writes 2, which the next
    // creation reads. Sharing the record's batch ties the new id to the counter's advance.
    batch->Put(MakeNextSnapshotIdKey(), MakeNextSnapshotIdValue(info.id + 1));
    store->Commit(batch);
    return info;
}

void SnapshotConfig::UpdateSnapshot(const SnapshotInfo& info)
{
    const std::shared_ptr<TupleWriteBatch> batch = store->CreateWriteBatch();
    // Replaces the whole value, so info must carry every field, changed or not.
    batch->Put(MakeSnapshotKey(info.id), helper->MakeSnapshotInfoValue(info));
    store->Commit(batch);
}

void SnapshotConfig::DeleteSnapshot(std::uint32_t id)
{
    const std::shared_ptr<TupleWriteBatch> batch = store->CreateWriteBatch();
    // The counter stays as it is: after deleting snapshot 3 with the counter at 4, the next id is
    // still 4.
    batch->Delete(MakeSnapshotKey(id));
    store->Commit(batch);
}

// Reading reserves nothing; repeated calls give the same id until a creation commits.
std::uint32_t SnapshotConfig::GetNextSnapshotId()
{
    const std::unique_ptr<TupleIterator> counter =
        store->GetIterator(MakePrefixRangeQuery(MakeNextSnapshotIdKey()));
    if (!counter->IsValid())
    {
        return 1;
    }
    return static_cast<std::uint32_t>(counter->GetValue().Get(0).ScalarAsUint64());
}
