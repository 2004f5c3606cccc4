#pragma once

#include <cstdint>

// What the adapter stage wrote to the key store, update by update.
struct AdapterExitCounters
{
    // Puts and deletes of keys outside the App key space.
    std::uint64_t internalPuts = 0;
    std::uint64_t internalDeletes = 0;
    // App puts of live values.
    std::uint64_t appLiveKeys = 0;
    // App puts of tombstones over a stored key (the update carries a previous value).
    std::uint64_t appDeletedKeys = 0;
    // App puts of tombstones of keys that were not stored.
    std::uint64_t appNonProductiveDeletes = 0;
    // App updates that are not puts.
    std::uint64_t appDeletes = 0;
};

// The adapter stage's counters.
class MetaStoreAdapterPerformance
{
public:
    virtual ~MetaStoreAdapterPerformance() = default;

    virtual AdapterExitCounters GetPerformance() const = 0;
};
