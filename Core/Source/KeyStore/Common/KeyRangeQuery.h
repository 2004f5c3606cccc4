#pragma once

#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleRange.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

// A read request over one range of keys: the range, the snapshot to read (all ones: the live
// data), a key-count limit and a byte limit (all ones: no limit), a resume key, flag bits that the
// components reading the query interpret, and the steady-clock time the query was made.
template <typename Range>
struct KeyRangeQueryBase
{
    static constexpr std::uint32_t LiveSnapshot = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::uint64_t Unlimited = std::numeric_limits<std::uint64_t>::max();

    // Flag bits.
    // The reader walks the records on the store's own thread before anything writes to the store
    // and before the call that made the query returns, so an unlimited read may be handed the
    // stages' own iterator rather than a copy of the records.
    static constexpr std::uint8_t InPlace = 1;

    KeyRangeQueryBase() = default;
    explicit KeyRangeQueryBase(Range queryRange, std::uint64_t keyLimit = Unlimited)
        : range(std::move(queryRange))
        , maxKeys(keyLimit)
    {}

    static KeyRangeQueryBase FromRange(Range queryRange, std::uint64_t keyLimit = Unlimited)
    {
        return KeyRangeQueryBase(std::move(queryRange), keyLimit);
    }

    Range range;
    std::uint32_t snapshotId = LiveSnapshot;
    std::uint64_t maxKeys = Unlimited;
    std::uint64_t maxSize = Unlimited;
    Tuple resumeKey;
    std::uint8_t flags = 0;
    std::chrono::steady_clock::time_point startTime = std::chrono::steady_clock::now();
};

using KeyRangeQuery = KeyRangeQueryBase<TupleRange>;
