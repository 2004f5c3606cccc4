#pragma once

#include "Common/FileSpace/VersionVector.h"
#include "KeyStore/Common/KeyComparator.h"
#include "KeyStore/Common/KeyRange.h"
#include "KeyStore/Common/KeyStoreIterator.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace V3 {

// What a snapshot read needs of the store that serves it: the snapshot's version vector, the
// snapshots whose records the read consults, and raw cursors over the underlying records.
// Served by the snapshot key store; used on its actor's fiber, one call at a time.
class SnapshotKeyStoreInternal
{
public:
    virtual ~SnapshotKeyStoreInternal() = default;

    // The snapshot's version vector. Throws SnapshotDoesNotExistException for an id that the
    // snapshot manager does not list.
    virtual VersionVector GetSnapshotVersion(std::uint32_t snapshotId) const = 0;

    // The snapshot followed by every later snapshot of the manager's list; empty for an id that
    // the manager does not list.
    virtual std::vector<std::uint32_t> GetSnapshotChain(std::uint32_t snapshotId) const = 0;

    // A cursor over the raw records whose keys lie in the byte-key range, in store order, without
    // any version filtering. REQUIRES: `range` outlives the cursor.
    virtual std::unique_ptr<KeyStoreIterator> GetInnerIterator(const KeyRange& range) const = 0;

    // The order of the underlying records, which is also the order of their user keys: a merge
    // across cursors must compare keys by it (the client's stores ignore the case of letters).
    virtual std::shared_ptr<KeyComparator> GetComparator() const = 0;
};

} // namespace V3
