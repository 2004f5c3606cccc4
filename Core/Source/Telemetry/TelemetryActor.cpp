#include "Telemetry/TelemetryActor.h"

#include "Actors/ActorStoppedException.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"
#include "Common/Utils/ExponentialBackoff.h"
#include "Platform/Unix/LocalTime.h"
#include "Platform/Unix/MachineInfo.h"

#include <boost/uuid/uuid_io.hpp>

#include <chrono>
#include <exception>
#include <utility>

namespace {

constexpr std::chrono::milliseconds InitialRetryDelay{1000};
constexpr std::chrono::milliseconds MaximumRetryDelay{60000};
// Retries after the first attempt: six attempts in all.
constexpr std::uint32_t Retries = 5;

} // namespace

TelemetryActor::TelemetryActor(const TelemetryActorParams& params)
    : params(params)
    , pending(new Poco::JSON::Array)
    , platform(GetOsName())
    , platformVersion(GetMacOsVersion())
    , flushes(this)
    , poster(params.headers, params.fetcher)
{}

void TelemetryActor::SendEvent(const std::string& eventName,
                               const Poco::JSON::Object::Ptr& customData,
                               const std::optional<std::string>& daemonEventSource)
{
    pending->add(BuildEvent(eventName, customData, daemonEventSource));
    FlushEvents();
}

void TelemetryActor::StopChildren()
{
    flushes.Await();
    if (pending->size() > 0)
    {
        FlushEvents();
    }
    CallableActor::StopChildren();
}

Poco::JSON::Object::Ptr
TelemetryActor::BuildEvent(const std::string& eventName, const Poco::JSON::Object::Ptr& customData,
                           const std::optional<std::string>& daemonEventSource) const
{
    // Kept in insertion order: the web service's readers expect the keys as written here.
    Poco::JSON::Object::Ptr event = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    event->set("eventName", eventName);
    if (params.userId)
    {
        event->set("userId", boost::uuids::to_string(*params.userId));
    }
    if (params.serviceAccountId)
    {
        event->set("serviceAccountId", boost::uuids::to_string(*params.serviceAccountId));
    }
    event->set("filespaceId", boost::uuids::to_string(params.filespaceId));
    if (params.workspaceId)
    {
        event->set("workspaceId", *params.workspaceId);
    }
    event->set("platform", platform);
    event->set("platformVersion", platformVersion);
    event->set("component", params.component);
    event->set("componentVersion", params.componentVersion);
    event->set("clientEventTime", CurrentLocalTimeText());
    event->set("nodeId", std::to_string(static_cast<std::uint32_t>(params.nodeId)));
    if (daemonEventSource)
    {
        event->set("daemonEventSource", *daemonEventSource);
    }
    if (customData)
    {
        event->set("customData", customData);
    }
    return event;
}

bool TelemetryActor::HeadersAvailable() const
{
    if (!params.headers)
    {
        return false;
    }
    const ActorState state = params.headers->GetState();
    return state == ActorState::Starting || state == ActorState::Running;
}

bool TelemetryActor::IsRunning() const
{
    const ActorRef self = GetSelf().lock();
    return self && self->GetState() == ActorState::Running;
}

Poco::JSON::Object::Ptr TelemetryActor::TakePendingEvents()
{
    if (pending->size() == 0)
    {
        return nullptr;
    }
    // Sorted keys: "clientUploadTime" comes before "events".
    Poco::JSON::Object::Ptr body = new Poco::JSON::Object;
    body->set("events", pending);
    pending = new Poco::JSON::Array;
    return body;
}

void TelemetryActor::RequeueEvents(const Poco::JSON::Array& events)
{
    for (std::size_t i = 0; i < events.size(); ++i)
    {
        pending->add(events.get(static_cast<unsigned int>(i)));
    }
}

void TelemetryActor::FlushEvents()
{
    const std::uint64_t ticket = flushes.Acquire();
    const ScopedAction release([this, ticket] { flushes.Release(ticket); });
    if (!HeadersAvailable())
    {
        return;
    }
    Poco::JSON::Object::Ptr body = TakePendingEvents();
    if (!body)
    {
        return;
    }
    const auto warn = [this](const std::exception& error) {
        if (GetLogger().IsEnabled(LogLevel::Warning))
        {
            GetLogger().Log(LogLevel::Warning, "Failed to flush telemetry: ", error.what());
        }
    };
    ExponentialBackOff backOff(InitialRetryDelay, MaximumRetryDelay, Retries);
    while (true)
    {
        try
        {
            body->set("clientUploadTime", CurrentLocalTimeText());
            poster.PostJson(EventsPath, *body);
            return;
        }
        catch (const ActorStoppedException& error)
        {
            // While this actor stops, its helpers are going too: nothing would take the batch.
            if (!IsRunning())
            {
                return;
            }
            warn(error);
        }
        catch (const WebServiceNotAvailableException& error)
        {
            // No address to post to: a retry would fail alike.
            warn(error);
            return;
        }
        catch (const std::exception& error)
        {
            warn(error);
        }
        const std::int64_t delay = backOff.NextDelay();
        if (delay >= MaximumRetryDelay.count())
        {
            RequeueEvents(*body->getArray("events"));
            return;
        }
        if (GetLogger().IsEnabled(LogLevel::Info))
        {
            GetLogger().Log(LogLevel::Info, "Retrying after ", std::to_string(delay), "ms.");
        }
        Sleep(delay);
    }
}
