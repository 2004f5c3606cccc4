#pragma once

#include "KeyStore/Common/KeyRange.h"
#include "KeyStore/Common/KeyStoreIterator.h"

#include <memory>

namespace V3 {

// The snapshot side of the snapshot key store, reached by actor method calls: the periodic
// check of which snapshots are fully synced, and the keys that the snapshots keep.
class SnapshotControl
{
public:
    virtual ~SnapshotControl() = default;

    // Finds which snapshots the local sync time covers now and tells the observers; the
    // snapshot manager schedules the next check.
    virtual void CheckSnapshots() = 0;

    // The (user key, value) pairs that every snapshot keeps as values for the user keys from
    // `range.begin` to `range.end` (both encoded tuples, both included): snapshot by snapshot in
    // list order, each in key order, not merged; records kept as deleted are left out.
    virtual std::unique_ptr<KeyStoreIterator> GetSnapshotKeysIterator(const KeyRange& range) = 0;
};

} // namespace V3
