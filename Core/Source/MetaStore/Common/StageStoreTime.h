#pragma once

#include "Common/BasicTypes/Version.h"

#include <cstdint>
#include <iosfwd>

// The store times that accompany fetched data when it is applied, and the trace number that the
// metadata store actor copies into its trace events.
struct StageStoreTime
{
    Version start;
    Version current;
    std::uint64_t traceNumber = 0;
};

// "StoreTime(start=" start ", current=" current ")"; the trace number is not printed.
std::ostream& operator<<(std::ostream& stream, const StageStoreTime& time);
