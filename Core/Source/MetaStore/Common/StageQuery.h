#pragma once

#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "MetaStore/Common/BoxedRange.h"
#include "MetaStore/Common/Iterators/IteratorLimiter.h"

#include <chrono>
#include <cstdint>
#include <limits>

// A read request between stages: a boxed key range, the snapshot to read (all ones: the live
// data), the key-count and byte limits that feed IteratorLimiter, a resume key, flag bits and
// the steady-clock time the request was made.
struct StageQuery
{
    static constexpr std::uint32_t LiveSnapshot = std::numeric_limits<std::uint32_t>::max();

    // Flag bits.
    // The cache stage reads the lower stages without fetching.
    static constexpr std::uint8_t NoFetch = 1;
    // A demand fetch does not notify the prefetch plug-ins.
    static constexpr std::uint8_t NoPrefetchNotification = 2;
    // The version stage returns unfiltered records.
    static constexpr std::uint8_t Unfiltered = 4;
    // The cache stage returns the iterator it chose instead of a limited in-memory copy.
    static constexpr std::uint8_t ReturnIterator = 8;
    // A demand fetch takes no answer of a request sent before it, and reads its range as it is
    // rather than through a directory procedure: a file just locked must be read as the hub
    // holds it after the lock, not as an earlier read found it.
    static constexpr std::uint8_t FreshAnswer = 16;

    // Over the range, no limits, no resume key, flags 0, started now.
    explicit StageQuery(BoxedRange queryRange);

    // Over the range that holds the key alone.
    explicit StageQuery(const ConstBoxedKey& key);

    // A user's query: its range boxed into the App key space, its snapshot id, both limits and
    // the time it was made; an unlimited in-place read asks for the stages' own iterator; every
    // other field at its default.
    explicit StageQuery(const KeyRangeQuery& query);

    BoxedRange range;
    std::uint32_t snapshotId = LiveSnapshot;
    IteratorLimits limits;
    Tuple resumeKey;
    std::uint8_t flags = 0;
    std::chrono::steady_clock::time_point startTime;
};
