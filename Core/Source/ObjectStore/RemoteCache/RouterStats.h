#pragma once

#include <cstdint>

// The router's counters of one kind of read (by bucket and key, or by URL). They start at zero
// and only grow while the router lives.
struct RoutedGetStats
{
    // Reads served by a direct store, and the bytes they returned.
    std::uint64_t directGets = 0;
    std::uint64_t directGetTotalBytes = 0;
    // Reads served by a cache store, and the bytes they returned.
    std::uint64_t cacheGets = 0;
    std::uint64_t cacheGetTotalBytes = 0;
    // Cache reads that failed and were repeated on the direct store.
    std::uint64_t cacheGetFallbacks = 0;
    // Cache reads after which the cache-hit flag was true, and false.
    std::uint64_t cacheHits = 0;
    std::uint64_t cacheMisses = 0;

    friend bool operator==(const RoutedGetStats&, const RoutedGetStats&) = default;
};

// The router's read counters: reads through the ObjectStore interface and reads by URL.
struct RouterStats
{
    RoutedGetStats objectStore;
    RoutedGetStats httpStore;

    friend bool operator==(const RouterStats&, const RouterStats&) = default;
};

// Served by the router, and by the forwarders in front of it, which hand the call on.
// Implementers are actors.
class RouterStatsProvider
{
public:
    virtual ~RouterStatsProvider() = default;

    // A copy of the counters now.
    virtual RouterStats GetRouterStats() const = 0;
};
