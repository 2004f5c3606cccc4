#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/Tuple/Tuple.h"
#include "MetaStore/Common/BoxedRange.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

// A request for the stored records of one boxed key range, as the synchronisation exchanges them:
// the range, the snapshot to read (-1: the live data), a key-count limit and two size limits (all
// ones: no limit), the key to resume after, the version the caller has synchronised up to, the
// part handed to the answering synchroniser's key filter, and the trace number of the call.
struct FetchQuery
{
    static constexpr std::uint64_t Unlimited = std::numeric_limits<std::uint64_t>::max();

    FetchQuery() = default;
    explicit FetchQuery(BoxedRange queryRange)
        : range(std::move(queryRange))
    {}

    BoxedRange range;
    std::int32_t snapshotId = -1;
    std::uint64_t maxKeys = Unlimited;
    std::uint64_t maxSize = Unlimited;
    std::uint64_t maxTotalSize = Unlimited;
    Tuple resumeKey;
    Version version;
    // Read only by the answering synchroniser's key filter; empty asks for every key.
    Tuple filter;
    std::uint64_t traceNumber = 0;
    std::chrono::steady_clock::time_point startTime = std::chrono::steady_clock::now();
};
