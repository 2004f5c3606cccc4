#pragma once

#include <Poco/JSON/Object.h>

#include <optional>
#include <string>

// Served by the telemetry actor of a linked filespace ("TelemetryActor"). Senders call SendEvent
// without waiting for it: telemetry never fails or holds up the component that reports.
class TelemetryActorBase
{
public:
    virtual ~TelemetryActorBase() = default;

    // Records the named event ("FilespaceConnected", "CacheSizeChanged", ...) with the sender's
    // custom data (may be null) and source (may be absent), and posts every pending event.
    virtual void SendEvent(const std::string& eventName, const Poco::JSON::Object::Ptr& customData,
                           const std::optional<std::string>& daemonEventSource) = 0;
};
