#pragma once

#include "MetaStore/MetaStoreSynchronizer/ClientSyncTimes.h"
#include "MetaStore/MetaStoreSynchronizer/MetaStoreSynchronizer.h"

// Compares an update that arrives from the hub with the local value it would replace (its
// previous value): apply it, keep the local value, or report a conflict with the local
// transaction that wrote the key. Local values written offline (zero sync time) always conflict;
// an own change not yet on the hub conflicts with a newer hub version.
class ClientConflictDetector
{
public:
    // The times are the synchroniser's, read at each call; they must outlive the detector.
    explicit ClientConflictDetector(const ClientSyncTimes& times)
        : times(times)
    {}

    // Sets *ourVersion (when not null) to the local modification version, or the zero version.
    // Throws AssertionFailedException "DetectConflict got an unexpected key: " for a key with a
    // previous value outside key spaces 1, 61 and 62.
    MetaStoreSynchronizer::UpdateKeyComparison DetectConflict(const MetaStoreUpdate& update,
                                                              Version* ourVersion) const;

private:
    const ClientSyncTimes& times;
};
