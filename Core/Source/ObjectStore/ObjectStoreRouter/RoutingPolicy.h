#pragma once

#include <cstdint>

// Where the router sends reads while the remote cache is healthy.
enum class RoutingPolicy : std::uint8_t
{
    // Reads go to the cache stores while the cache store is healthy.
    PreferCache = 0,
    // Every read goes to the direct stores; the cache store is not probed.
    DirectOnly = 1,
};

// "PreferCache" or "DirectOnly".
const char* RoutingPolicyToString(RoutingPolicy policy) noexcept;

// The router's view of one store's health.
enum class ObjectStoreConnectionState : std::uint32_t
{
    // No probe of the store has answered yet.
    NotChecked = 0,
    // The last probe, or the last read from the store, succeeded.
    Established = 1,
    // The last probe failed, or a cache read failed and was repeated on the direct store.
    Lost = 2,
};
