#pragma once

#include "MetaStore/Common/BoxedRange.h"

// Which cached ranges the hub has declared stale: those whose cache time lies below the
// persisted stale-time marker. Used on the store actor only.
class StaleCachedRanges
{
public:
    virtual ~StaleCachedRanges() = default;

    // Declares every range cached so far stale.
    virtual void MarkAllStale() = 0;
    // Whether the registered range that contains the range has a cache time below the marker;
    // false when no marker is set or no registered range contains it.
    virtual bool IsStale(const BoxedRange& range) const = 0;
};
