#pragma once

#include "Actors/Barrier.h"
#include "Actors/CallableActor.h"
#include "FileSystem/Common/Utils/WebServiceAccess.h"
#include "Telemetry/TelemetryActorBase.h"
#include "Telemetry/TelemetryActorParams.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <string>

// The telemetry of one linked filespace ("TelemetryActor"): each event becomes a JSON record
// that is posted to the web service at "telemetry/events" at once, with every other pending
// event, in one request. A failed post is retried with back-off, six attempts in all, and then
// put back behind the events that came meanwhile; a post without a web-service address drops
// its batch. While the headers actor is not starting or running the events wait. Everything
// runs on the actor: a flush takes the pending events before it first suspends, so concurrent
// flushes never share an event. The stop step waits for the flushes in progress and flushes
// what is left once.
class TelemetryActor : public CallableActor<TelemetryActorBase>
{
public:
    // The path the events are posted to, relative to the fetcher's base URL.
    static constexpr const char* EventsPath = "telemetry/events";

    // Reads the operating system's version once.
    explicit TelemetryActor(const TelemetryActorParams& params);

    // Returns when the flush it started has ended, retries included.
    void SendEvent(const std::string& eventName, const Poco::JSON::Object::Ptr& customData,
                   const std::optional<std::string>& daemonEventSource) override;

    // The stop step: waits for the flushes in progress, flushes the pending events once, then
    // stops as every actor does.
    void StopChildren() override;

private:
    Poco::JSON::Object::Ptr BuildEvent(const std::string& eventName,
                                       const Poco::JSON::Object::Ptr& customData,
                                       const std::optional<std::string>& daemonEventSource) const;
    void FlushEvents();
    // The body of a batch holding every pending event; null when none is pending.
    Poco::JSON::Object::Ptr TakePendingEvents();
    void RequeueEvents(const Poco::JSON::Array& events);
    bool HeadersAvailable() const;
    bool IsRunning() const;

    TelemetryActorParams params;
    Poco::JSON::Array::Ptr pending;
    std::string platform;
    std::string platformVersion;
    Barrier flushes;
    WebServiceAccess poster;
};
