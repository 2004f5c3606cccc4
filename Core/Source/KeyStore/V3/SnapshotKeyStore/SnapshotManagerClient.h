#pragma once

#include "Actors/ActorRef.h"
#include "Actors/EventHandlers.h"
#include "Common/Log/Logger.h"
#include "Common/Tuple/ConstTuple.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentWriteBatchBase.h"
#include "KeyStore/V3/SnapshotKeyStore/SnapshotManager.h"
#include "KeyStore/V3/VersionedKeyStore/KeyUpdateInfo.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace V3 {

class VersionedKeyStore;

// The write batch of one snapshot-key deletion run over the consistent key store beneath a
// versioned key store: committed once it holds `limit` operations, except while a group is open,
// so that a snapshot record and its version-index record always land in the same batch.
class WriteBatchHelper
{
public:
    // Starts with a new empty batch of the store's consistent key store. The store must outlive
    // the helper.
    WriteBatchHelper(VersionedKeyStore& store, std::uint32_t limit);

    ConsistentWriteBatchBase& GetBatch() { return *batch; }

    // While a group is open, CommitIfFull never commits.
    void SetInGroup(bool value) { inGroup = value; }

    // Whether CommitIfFull would commit now: no group open and at least `limit` operations.
    bool IsFull() const;

    // Commits the batch and starts a new one when IsFull; returns whether it committed. Throws
    // what the store's commit throws; the batch is then kept.
    bool CommitIfFull();

    // Commits the batch, also when it is empty, and starts a new one.
    void Commit();

private:
    VersionedKeyStore& store;
    std::uint32_t limit;
    std::shared_ptr<ConsistentWriteBatchBase> batch;
    bool inGroup = false;
};

// The snapshot manager of a client node. It keeps the list of snapshots in step with the snapshot
// info records that reach the local versioned key store from the hub, follows every valid
// snapshot until the store's sync time covers its version vector and tells the registered
// handlers of each change, refuses local overwrites of keys that snapshots keep, and deletes a
// snapshot's kept records once the hub has deleted its info record. Creation, deletion and
// listing go to the hub's snapshot service unchanged.
//
// Lives inside the actor that hosts the store (which serves SnapshotControl and forwards the
// snapshot info record updates to HandleKeyUpdate) and runs only on that actor's fiber, one call
// at a time, without locks. The handlers that Open adds to the store refer to this object: the
// owner keeps it alive for as long as the store may run them.
class SnapshotManagerClient : public SnapshotManager, public Logger
{
public:
    // Whether a user key belongs to the snapshotted data.
    using ShouldSnapshotKey = std::function<bool(const ConstTuple&)>;

    // The delay of the first check after Open and between the end of a check and the next one.
    static constexpr std::int64_t CheckIntervalMs = 5000;

    // snapshotService: an actor serving SnapshotManagerBase towards the hub. store: not owned,
    // must outlive this object. Nothing runs until Open.
    SnapshotManagerClient(ActorRef snapshotService, VersionedKeyStore* store,
                          ShouldSnapshotKey shouldSnapshotKey, std::uint32_t keyBatchLimit);
    ~SnapshotManagerClient() override;

    // Forwarded to the snapshot service at the priority of the call being served and awaited;
    // its errors are rethrown. The list here is not touched: the hub's change arrives later as a
    // snapshot info record update. REQUIRES: runs on a task of the owning actor.
    SnapshotList CreateSnapshot(const std::string& name) override;
    SnapshotList DeleteSnapshot(std::uint32_t id) override;
    // The hub's list, not the local one.
    SnapshotList ListSnapshots() override;
    // Throw NotImplementedException.
    SnapshotList CreateScheduledSnapshot(const std::string& name,
                                         const boost::uuids::uuid& scheduleId) override;
    SnapshotStats GetSnapshotStats() const override;

    // Adds the read-only guard and the snapshot-deletion handler to the store (once), loads the
    // hub's list, marks the valid snapshots that the sync time does not cover as pending and
    // schedules the first check. Notifies no handler. An error of the listing propagates: the
    // list and the pending set keep their contents and no check is scheduled (a later Open
    // schedules it). A second Open reloads the list without adding the handlers or the periodic
    // check again. REQUIRES: runs on a task of the owning actor.
    void Open() override;

    // Reports every pending valid snapshot that the store's sync time now covers as synced, then
    // schedules the next check, also when the report throws (the error then propagates).
    void CheckSnapshots() override;

    // A snapshot info record written by the hub: a put stores or replaces the record at its id
    // position, a delete removes it; the handlers hear of the change. A key or value that does
    // not parse throws before anything changes. Other operations do nothing.
    void HandleKeyUpdate(KeyStoreOperation operation, const ConstTuple& key,
                         const ConstTuple& value, const ConstTuple& previousValue) override;

    // Does nothing: the kept records of a deleted snapshot go when its info record's deletion
    // arrives.
    void CleanupSnapshots() override {}

    // Adds the handler unless an equal one is registered (InvalidArgumentException for an empty
    // one), reports the snapshots that became synced (the new handler hears of them too) and
    // returns one entry per valid snapshot.
    SnapshotEntries RegisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler) override;
    // Removes the registered handler equal to the given one; none: nothing.
    void DeregisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler) override;

    // Deletes every snapshot record of the snapshot and its version-index record directly in the
    // consistent key store, in batches of at least `keyBatchLimit` operations, each record always
    // in the same batch as its index record, and a last batch at the end (empty when nothing is
    // left). Errors propagate; what was committed before stays deleted and a rerun deletes the
    // rest.
    void DeleteSnapshotKeys(SnapshotInfo info);

    // The valid snapshots not yet fully synced.
    const std::set<std::uint32_t>& GetPendingIds() const { return pendingIds; }

private:
    // Reports the pending valid snapshots that the sync time covers as synced.
    void ReportSyncedSnapshots();
    // Updates the pending set for the record and tells the handlers.
    void RecordChange(const SnapshotInfo& record, bool synced);
    // A delayed SnapshotControl::CheckSnapshots call to the owning actor.
    void ScheduleCheck();
    void OnLocalUpdate(const KeyUpdateInfo& update) const;
    void OnRemoteUpdate(const KeyUpdateInfo& update);

    std::set<std::uint32_t> pendingIds;
    ActorRef snapshotService;
    VersionedKeyStore* store;
    ShouldSnapshotKey shouldSnapshotKey;
    EventHandlers<SnapshotEntry> observers;
    bool storeHandlersAdded = false;
    bool checkScheduled = false;
};

} // namespace V3
