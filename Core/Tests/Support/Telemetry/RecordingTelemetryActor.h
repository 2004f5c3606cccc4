#pragma once

// A telemetry actor stand-in ("TelemetryActor") that keeps every event as one text,
// "<name> <source, or <none>> <custom data>", the custom data as compact JSON (nothing when
// absent), in arrival order. Safe to read from the test thread while an actor thread serves it.
// Events are sent without waiting for them: Get waits (30 s at most) until that many arrived.

#include "Actors/CallableActor.h"
#include "Telemetry/TelemetryActorBase.h"

#include <Poco/JSON/Object.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

class RecordingTelemetryActor : public CallableActor<TelemetryActorBase>
{
public:
    struct Sent
    {
        // The events once at least `atLeast` arrived, or all that arrived within 30 s.
        std::vector<std::string> Get(std::size_t atLeast = 0)
        {
            std::unique_lock lock(mutex);
            arrived.wait_for(lock, std::chrono::seconds(30),
                             [&] { return events.size() >= atLeast; });
            return events;
        }

        void Add(std::string event)
        {
            {
                const std::lock_guard lock(mutex);
                events.push_back(std::move(event));
            }
            arrived.notify_all();
        }

        void Clear()
        {
            const std::lock_guard lock(mutex);
            events.clear();
        }

    private:
        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<std::string> events;
    };

    explicit RecordingTelemetryActor(std::shared_ptr<Sent> sent)
        : sent(std::move(sent))
    {}

    void SendEvent(const std::string& eventName, const Poco::JSON::Object::Ptr& customData,
                   const std::optional<std::string>& source) override
    {
        std::ostringstream properties;
        if (customData)
        {
            customData->stringify(properties, 0);
        }
        sent->Add(eventName + " " + source.value_or("<none>") + " " + properties.str());
    }

private:
    std::shared_ptr<Sent> sent;
};
