#include "KeyStore/SnapshotManager/ClientSnapshotConfig.h"

#include "KeyStore/SnapshotManager/SnapshotKeys.h"

#include <vector>

ClientSnapshotConfig::ClientSnapshotConfig(TupleKeyStore* store,
                                           MetaStoreCacheControl* cacheControl,
                                           FilespaceVersion version)
    : SnapshotConfig(store, version)
    , cacheControl(cacheControl)
{}

SnapshotList ClientSnapshotConfig::ListSnapshots()
{
    cacheControl->FetchRange(MakeSnapshotsRange());
    if (!snapshotRangePinned)
    {
        cacheControl->PinRanges(std::vector<TupleRange>{MakeSnapshotsRange()},
                                MetaStorePinType::HardPin);
        // Only after the pin returned: a pin that failed is tried again at the next listing.
        snapshotRangePinned = true;
    }
    return SnapshotConfig::ListSnapshots();
}
