#pragma once

#include "Common/Tuple/Tuple.h"

#include <map>
#include <string>

namespace V6 {

// Telemetry events by name, each a tuple of texts.
using TelemetryRecords = std::map<std::string, Tuple>;

// The telemetry client actor, registered under TelemetryClientBase::ActorName. Callers send
// their events without waiting: telemetry never fails the sender.
class TelemetryClientBase
{
public:
    static constexpr const char* ActorName = "TelemetryClient";

    virtual ~TelemetryClientBase() = default;
    virtual void SendTelemetry(TelemetryRecords records) = 0;
};

} // namespace V6
