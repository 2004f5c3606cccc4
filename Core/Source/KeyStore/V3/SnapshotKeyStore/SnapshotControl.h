#pragma once

#include "KeyStore/Common/KeyRange.h"
#include "KeyStore/Common/KeyStoreIterator.h"

#include <memory>

namespace V3 {

// What the actor hosting a snapshot-aware versioned key store serves besides the store: the
// periodic check of which snapshots are fully synced (the snapshot manager client schedules it as
// a delayed call of this interface to its own actor) and the keys that the snapshots keep.
class SnapshotControl
{
public:
    virtual ~SnapshotControl() = default;

    // Runs the snapshot manager client's check; the client schedules the next one.
    virtual void CheckSnapshots() = 0;

    // The live keys that the snapshots keep within the range of user keys (begin and end given as
    // encoded user-key tuples), with their kept values: per snapshot in the manager's list order,
    // each snapshot's keys in key order. A key kept by several snapshots appears once per
    // snapshot.
    virtual std::unique_ptr<KeyStoreIterator> GetSnapshotKeysIterator(const KeyRange& range) = 0;
};

} // namespace V3
