#pragma once

#include <cstdint>

// What the cache evictor asks of the stage that owns it: work for later, posted to the actor that
// hosts the store, so that the evictor never runs beside a read or a commit.
class CacheEvictorControl
{
public:
    virtual ~CacheEvictorControl() = default;

    // Posts one eviction step (MetaStoreEvictionControl::EvictMetadata) to the hosting actor after
    // the delay; 0 posts it at once.
    virtual void ScheduleEviction(std::uint64_t delayMs) = 0;
    // Posts to the hosting actor the report that stale metadata was invalidated, to pass down the
    // stage chain to the stale-metadata observers.
    virtual void ReportStaleInvalidation() = 0;
};
