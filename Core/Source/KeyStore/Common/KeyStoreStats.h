#pragma once

#include <cstdint>
#include <optional>

// The eight counters that write batches and stores keep alike; a commit adds a batch's counters
// to its store's.
struct KeyStoreCounters
{
    std::uint64_t aborts = 0;               // commit attempts that failed and were rolled back
    std::uint64_t commits = 0;              // successful commits
    std::uint64_t deletes = 0;              // deletes written
    std::uint64_t finds = 0;                // existence checks
    std::uint64_t getIterators = 0;         // iterators created, forward and reverse
    std::uint64_t puts = 0;                 // puts written
    std::uint64_t totalCommitTime = 0;      // microseconds spent committing batches
    std::uint64_t totalGetIteratorTime = 0; // microseconds spent creating iterators

    KeyStoreCounters& operator+=(const KeyStoreCounters& other);
    bool operator==(const KeyStoreCounters&) const = default;
};

// Figures of an LMDB database; stored size = pages times page size.
struct LmdbStats
{
    std::uint64_t depth = 0;
    std::uint64_t branchPages = 0;
    std::uint64_t leafPages = 0;
    std::uint64_t overflowPages = 0;
    std::uint64_t entries = 0;
    std::uint64_t mapSize = 0;
    std::uint32_t expansions = 0;
    std::uint32_t pageSize = 0;
};

// Figures of a WiredTiger database; no store of this system fills them.
struct WiredTigerStats
{
    std::uint64_t depth = 0;
    std::uint64_t branchPages = 0;
    std::uint64_t leafPages = 0;
    std::uint64_t overflowPages = 0;
    std::uint64_t entries = 0;
    std::uint64_t fileSize = 0;
    std::uint64_t cacheSizeInUse = 0;
    std::uint64_t cacheSizeMax = 0;
    std::uint64_t branchPageSize = 0;
    std::uint64_t leafPageSize = 0;
    std::uint64_t overflowPageSize = 0;
};

// The statistics record of a store.
struct KeyStoreStats : KeyStoreCounters
{
    std::uint16_t openReadTransactions = 0; // LMDB read transactions alive
    std::uint64_t openSnapshots = 0;        // snapshots handed out and not yet released
    std::int64_t outstandingFlushes = 0;    // flushes in progress when the record was taken
    std::optional<LmdbStats> lmdbStats;
    std::optional<WiredTigerStats> wiredTigerStats;
};
