#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"

#include <cstdint>
#include <string>

namespace V6 {

// The key of a telemetry record in the shared key store, in the fixed encoding: (uint8 13,
// uint32 owner's node id, text metric name). The Python binding writes the same keys.
class TelemetryKeyValueHelper
{
public:
    // Element 0 of every telemetry key.
    static constexpr std::uint8_t KeyMark = 13;

    static Tuple MakeKey(NodeId nodeId, const std::string& metricName);

    // Element 1. Throws AssertionFailedException when the key has no element 1 or it is not a
    // uint32 (or the bytes do not decode).
    static NodeId GetNodeId(const ConstTuple& key);

    // Element 2. Throws AssertionFailedException when the key has no element 2 or it is not a
    // text (or the bytes do not decode).
    static std::string GetMetricName(const ConstTuple& key);
};

} // namespace V6
