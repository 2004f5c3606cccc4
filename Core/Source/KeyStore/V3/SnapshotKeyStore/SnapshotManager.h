#pragma once

#include "Common/FileSpace/VersionVector.h"
#include "Common/Tuple/ConstTuple.h"
#include "ConfigManager/ConfigObserver.h"
#include "KeyStore/Common/KeyStoreOperation.h"
#include "MetaStore/Common/SnapshotInfo.h"
#include "MetaStore/Common/SnapshotManagerBase.h"
#include "MetaStore/Common/SnapshotObservable.h"

#include <cstdint>
#include <vector>

namespace V3 {

// Keeps the client's list of snapshots and answers the two questions of a snapshot read: at
// which version vector a snapshot stands and whose snapshot records the read consults. The
// concrete manager fills `snapshots` (in the hub's listing order, later records at their id
// position) and serves the hub-facing operations. Used only inside the actor of the snapshot key
// store that owns it, one call at a time; no locks.
class SnapshotManager : public SnapshotManagerBase,
                        public SnapshotObservable,
                        public Config::ConfigObserver
{
public:
    // keyBatchLimit: the key operations after which a write batch of the snapshot-key deletion
    // is committed.
    explicit SnapshotManager(std::uint32_t keyBatchLimit)
        : keyBatchLimit(keyBatchLimit)
    {}

    // Loads the list and starts following the snapshots.
    virtual void Open() = 0;
    virtual void Close() {}

    // Finds which snapshots are fully synced and tells the observers of the changes.
    virtual void CheckSnapshots() = 0;

    // One written key of the store; the manager reacts to the changes of snapshot records.
    virtual void HandleKeyUpdate(KeyStoreOperation operation, const ConstTuple& key,
                                 const ConstTuple& value, const ConstTuple& previousValue) = 0;

    // Removes the snapshot records of snapshots that no longer exist.
    virtual void CleanupSnapshots() = 0;

    // The manager takes no settings.
    void OnConfigChanged(const Config::SettingList&) override {}

    // A copy of the snapshot's version vector, whatever its state. Throws
    // SnapshotDoesNotExistException when no record has the id.
    VersionVector GetSnapshotVersion(std::uint32_t id) const;

    // The snapshot's id followed by the ids of every record after it in list order (with the list
    // in ascending id order: the snapshot and every later one, whatever their states). Empty when
    // no record has the id. Not sorted.
    std::vector<std::uint32_t> GetSnapshotChain(std::uint32_t id) const;

    // The id of every record, whatever its state, in list order.
    std::vector<std::uint32_t> GetSnapshotIds() const;

protected:
    SnapshotList snapshots;
    std::uint32_t keyBatchLimit;
};

} // namespace V3
