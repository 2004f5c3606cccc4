#pragma once

// What the hub's version-3 store keeps for its snapshots: for every valid snapshot, the records
// that later writes replace or delete while the snapshot still shows them. One handler serves as
// the store's local and its remote update handler; for a written user key that the key filter
// accepts, whose previous record (live or deletion) the snapshot's version vector covers, and
// for which the snapshot keeps nothing yet, it adds to the transaction's batch the snapshot
// record (3, id, key, version, creationTime, kind) holding the previous record's value and its
// index record. The snapshots themselves are followed through their info records (5, 1, id) as
// they are written: a valid one is kept from that transaction on, any other state or a delete of
// the record ends it, and a delete also removes the snapshot's records in the same batch.
//
// Since the snapshot's info record passes through the store's own commit, a snapshot begins to be
// kept exactly where its record lands in the store's order of transactions: the creator must read
// the vector and commit the record as one step of the store (HubStoreTask.h), or a transaction in
// between would replace a record the snapshot shows without keeping it.

#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreBase.h"
#include "KeyStore/V3/VersionedKeyStore/KeyUpdateInfo.h"
#include "MetaStore/Common/SnapshotInfo.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace HubTest {

class HubSnapshotViews : public std::enable_shared_from_this<HubSnapshotViews>
{
public:
    // `store` is the versioned store's underlying store, read for what a snapshot keeps already;
    // `shouldSnapshotKey` is told the user key.
    HubSnapshotViews(std::shared_ptr<V3::ConsistentKeyStoreBase> store,
                     std::function<bool(const ConstTuple&)> shouldSnapshotKey);

    // Starts from the snapshots the store holds (their info records), before the handler runs.
    void Load(const SnapshotList& snapshots);

    // The handler for both of the store's hooks. It holds the views weakly.
    V3::KeyUpdateHandler Handler();

    // The valid snapshots kept, by id, with their vectors. Thread-safe.
    std::map<std::uint32_t, VersionVector> Kept() const;

private:
    void OnUpdate(const V3::KeyUpdateInfo& update, V3::ConsistentWriteBatchBase* batch);
    // Follows a write of a snapshot info record; true when the key was one.
    bool FollowInfoRecord(const V3::KeyUpdateInfo& update, const ConstTuple& userKey,
                          V3::ConsistentWriteBatchBase* batch);
    void Keep(const V3::KeyUpdateInfo& update, const ConstTuple& userKey,
              V3::ConsistentWriteBatchBase* batch);
    void RemoveRecords(std::uint32_t id, V3::ConsistentWriteBatchBase* batch);

    std::shared_ptr<V3::ConsistentKeyStoreBase> store;
    std::function<bool(const ConstTuple&)> shouldSnapshotKey;
    mutable std::mutex mutex;
    std::map<std::uint32_t, VersionVector> snapshots;
};

} // namespace HubTest
