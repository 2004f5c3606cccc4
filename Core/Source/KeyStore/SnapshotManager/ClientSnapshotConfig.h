#pragma once

#include "KeyStore/SnapshotManager/SnapshotConfig.h"
#include "MetaStore/Common/MetaStoreCacheControl.h"

// The snapshot configuration of a client's metadata store, whose snapshot records are a cached
// copy of the hub's: every listing first fetches the records from the hub into the metadata
// cache, and the first successful listing pins their range there for good.
class ClientSnapshotConfig : public SnapshotConfig
{
public:
    // REQUIRES: the store and the cache control outlive the configuration.
    ClientSnapshotConfig(TupleKeyStore* store, MetaStoreCacheControl* cacheControl,
                         FilespaceVersion version);

    // Fetches the snapshot range and waits for it (suspending the calling fiber), pins it
    // unless this configuration has pinned it already, then lists as SnapshotConfig does. A
    // failed fetch or pin passes through before any record is read; a failed pin is tried again
    // at the next listing.
    SnapshotList ListSnapshots() override;

private:
    MetaStoreCacheControl* const cacheControl;
    bool snapshotRangePinned = false;
};
