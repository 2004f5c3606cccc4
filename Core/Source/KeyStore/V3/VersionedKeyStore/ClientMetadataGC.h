#pragma once

#include "Common/Tuple/Tuple.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreBase.h"
#include "KeyStore/V3/VersionedKeyStore/MetadataGC.h"

namespace V3 {

// The garbage collector of a client's versioned key store. It runs only as a side effect of the
// hub's fetches: a deletion record, and a data garbage-collection marker (a live record under the
// marker prefix), is removed once both the requesting peer's start time and the sync time on
// disk cover its version, so the peer has the change and a crash cannot make this store forget
// it sent it. A client stores no deletion record it receives. Not thread-safe: runs on the
// store's fiber.
class ClientMetadataGC final : public MetadataGC
{
public:
    // REQUIRES: the store outlives the collector.
    ClientMetadataGC(Tuple gcMarkerPrefix, ConsistentKeyStoreBase& store);

    // Nothing to start: the collector has no schedule of its own.
    void StartGC() override;
    // Collects every collectable deletion record, then the collectable markers of at most one
    // full batch, and logs both counts (delete operations, two per record) at debug level.
    void OnFetchUpdates(const VersionVector& startTime,
                        const VersionVector& persistedSyncTime) override;
    // Always true.
    bool SkipDeletionRecord(const ConstTuple& rawKey) override;
    // False: a client keeps no collection time.
    bool GetGCTime(VersionVector* gcTime) override;
    // Not served: NotImplementedException "This operation is not implemented.".
    void PerformGCIteration(std::uint64_t value) override;
    void UpdateSettings(Settings* settings) override;

private:
    Tuple gcMarkerPrefix;
    ConsistentKeyStoreBase& store;
};

} // namespace V3
