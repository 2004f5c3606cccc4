#pragma once

#include <cstdint>

// The metadata store's counters; times are steady-clock microseconds. The store does not count
// outstanding flushes: reports copy the key store's figure into that field.
struct MetaStoreStats
{
    std::uint64_t totalMetaStoreGetIterators = 0;
    std::uint64_t totalMetaStoreGetPhysicalIterators = 0;
    std::uint64_t totalMetaStoreCommits = 0;
    std::uint64_t totalMetaStoreFlushes = 0;
    std::uint64_t totalMetaStoreOutstandingFlushes = 0;
    std::uint64_t totalMetaStoreGetIteratorTime = 0;
    std::uint64_t totalMetaStoreGetPhysicalIteratorTime = 0;
    std::uint64_t totalMetaStoreCommitTime = 0;
    std::uint64_t totalMetaStoreFlushTime = 0;
};
