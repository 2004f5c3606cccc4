#pragma once

#include <cstdint>

namespace V3 {

// The counters of a versioned key store; the names are the keys under which the key-store REST
// handler reports them. Times are microseconds of the steady clock.
struct VersionedKeyStoreStats
{
    std::uint64_t getIterators = 0;
    std::uint64_t commits = 0;
    std::uint64_t flushes = 0;
    // Never changed by the store: it flushes synchronously.
    std::uint64_t outstandingFlushes = 0;
    std::uint64_t totalGetIteratorTime = 0;
    std::uint64_t totalCommitTime = 0;
    std::uint64_t totalFlushTime = 0;
};

} // namespace V3
