#pragma once

#include <cstdint>

// Garbage-collection counters: keys deleted, index entries looked at, deletes dropped because the
// key no longer existed, and batches committed.
struct MetaStoreGCPerf
{
    std::uint64_t deleted = 0;
    std::uint64_t scanned = 0;
    std::uint64_t skipped = 0;
    std::uint64_t commits = 0;
};
