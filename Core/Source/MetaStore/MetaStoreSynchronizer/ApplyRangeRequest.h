#pragma once

#include "Common/Log/Logger.h"

class ClientConflictDetector;
class MetaStoreDirtyData;
class MetaStoreUpdates;

// The filter of hub data outside the sync-time index before it is committed locally: deletes of
// own changes the hub does not hold yet are dropped, every other update goes by the conflict
// detector; only updates to apply stay.
class ApplyRangeRequest
{
public:
    // Both are borrowed for the request's life.
    ApplyRangeRequest(const Logger& logger, const MetaStoreDirtyData& dirtyData,
                      const ClientConflictDetector& detector)
        : logger(logger)
        , dirtyData(dirtyData)
        , detector(detector)
    {}

    // Removes every update that is not to be applied; returns whether one of them conflicted.
    // REQUIRES: the previous values are filled in.
    bool FilterRangeUpdates(MetaStoreUpdates* updates) const;

private:
    Logger logger;
    const MetaStoreDirtyData& dirtyData;
    const ClientConflictDetector& detector;
};
