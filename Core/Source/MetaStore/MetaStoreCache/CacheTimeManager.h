#pragma once

#include <cstdint>

// The metadata cache's logical clock. Every fetch, remote stored procedure and registration or
// refresh of a cached range takes the next time; times in use by fetches in flight are locked so
// that eviction leaves their ranges alone. Used on the store actor only.
class CacheTimeManager
{
public:
    virtual ~CacheTimeManager() = default;

    // Returns the current time and advances the clock by one.
    virtual std::uint64_t NextCacheTime() = 0;
    // The current time, not advanced.
    virtual std::uint64_t GetCacheTime() const = 0;
    // Marks the time as in use; locking a locked time changes nothing.
    virtual void LockCacheTime(std::uint64_t cacheTime) = 0;
    // Releases the time; releasing a time that is not locked changes nothing.
    virtual void UnlockCacheTime(std::uint64_t cacheTime) = 0;
    // Whether the hub has declared cached metadata stale and the stale-time marker is set.
    virtual bool HasStaleMetadata() const = 0;
};
