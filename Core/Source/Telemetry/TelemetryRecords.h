#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/Tuple/Tuple.h"

#include <map>
#include <string>

namespace V6 {

// What one writer hands over for this node: metric name to value. Writers choose the names and
// the layouts of the values; the telemetry client stores and returns them unchanged. Ordered, so
// that every reader of one set sees its names in the same order (the start-up guard writes them
// into its marker as it walks them).
using TelemetryRecords = std::map<std::string, Tuple>;

// A record asked for: one metric of one node.
struct TelemetryKey
{
    std::string metricName;
    NodeId nodeId;
};

// A record found: the metric, its value, and the node that owns it (the one in its key).
struct TelemetryRecord
{
    std::string metricName;
    Tuple value;
    NodeId nodeId;
};

} // namespace V6
