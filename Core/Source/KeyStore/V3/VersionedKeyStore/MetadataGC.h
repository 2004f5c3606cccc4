#pragma once

#include "Common/FileSpace/VersionVector.h"
#include "Common/Tuple/ConstTuple.h"

#include <cstdint>

class Settings;

namespace V3 {

// The metadata garbage collector of a versioned key store: removes the deletion records (and
// garbage-collection markers) that no peer needs any more. The store owns at most one and calls
// it on its fiber. The operations keep this order.
class MetadataGC
{
public:
    virtual ~MetadataGC() = default;

    // Called once by the store's Start.
    virtual void StartGC() = 0;

    // Called at the beginning of every fetch of updates, with the requesting peer's start time
    // and the sync time last written to disk. A failure fails the fetch.
    virtual void OnFetchUpdates(const VersionVector& startTime,
                                const VersionVector& persistedSyncTime) = 0;

    // Whether an incoming deletion record is left unstored (its delete still applies).
    virtual bool SkipDeletionRecord(const ConstTuple& rawKey) = 0;

    // Fills *gcTime and answers true when the collector keeps one.
    virtual bool GetGCTime(VersionVector* gcTime) = 0;

    virtual void PerformGCIteration(std::uint64_t value) = 0;

    virtual void UpdateSettings(Settings* settings) = 0;
};

} // namespace V3
