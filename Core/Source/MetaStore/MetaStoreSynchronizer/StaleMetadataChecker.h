#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/Log/Logger.h"

class MetaStoreCacheInternal;

// Tells from the hub's start times whether the local copy of the hub's metadata is stale: a hub
// start time above both the hub time known to be applied locally and every start time seen before
// means the hub no longer holds what the local copy is missing. A stale finding drops the cache's
// copy (MarkAllStale).
class StaleMetadataChecker
{
public:
    // The cache may be null; it must outlive the checker.
    StaleMetadataChecker(const Logger& logger, MetaStoreCacheInternal* cache)
        : logger(logger)
        , cache(cache)
    {}

    bool IsStale(const Version& start) const { return knownRemote < start && maxStart < start; }
    // Before SetKnownRemote: false, nothing else. Otherwise IsStale with the values before the
    // call (logging and marking the cache stale when true), then keeps the larger known time and
    // the larger start time.
    bool Check(const Version& start, const Version& known);
    // Also makes the checker ready.
    void SetKnownRemote(const Version& known);
    const Version& GetMaxStart() const { return maxStart; }

private:
    Logger logger;
    MetaStoreCacheInternal* cache;
    Version maxStart;
    Version knownRemote;
    bool ready = false;
};
