#include "DevSupport/EventTracingRest.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSystem/ConfinedFolder.h"
#include "Common/Profile/EventTracerManager.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <boost/algorithm/string/trim.hpp>
#include <boost/lexical_cast.hpp>

#include <cstdint>
#include <optional>
#include <utility>

namespace {

// The value of the first pair named exactly `name`.
std::optional<std::string> FindExact(const HttpParameters& parameters, const std::string& name)
{
    for (const auto& [key, value] : parameters)
    {
        if (key == name)
        {
            return value;
        }
    }
    return std::nullopt;
}

void StartTracers(const std::string& list)
{
    if (list == "all")
    {
        EventTracerManager::StartAllTracers();
        return;
    }
    // Split at every comma: a trailing comma names one more, empty, tracer, which the manager
    // refuses after the ones before it were started.
    std::size_t start = 0;
    while (true)
    {
        const std::size_t comma = list.find(',', start);
        EventTracerManager::StartTracer(
            boost::algorithm::trim_copy(list.substr(start, comma - start)));
        if (comma == std::string::npos)
        {
            return;
        }
        start = comma + 1;
    }
}

} // namespace

EventTracingRest::EventTracingRest(std::filesystem::path configurationDirectory)
    : configurationDirectory(std::move(configurationDirectory))
{}

void EventTracingRest::GetStatus(std::ostream& reply)
{
    const EventTracerManager::State state = EventTracerManager::GetState();
    Poco::JSON::Array active;
    Poco::JSON::Array inactive;
    for (const EventTracerManager::TracerState& tracer : state.tracers)
    {
        (tracer.active ? active : inactive).add(tracer.name);
    }
    Poco::JSON::Object document;
    document.set("activeTracers", active);
    document.set("enabled", state.enabled);
    document.set("inactiveTracers", inactive);
    document.set("maxEvents", state.maxEventsPerTracer);
    document.stringify(reply, 4);
}

void EventTracingRest::DumpTracing(const HttpParameters& parameters)
{
    const std::optional<std::string> fileName = FindExact(parameters, "filename");
    if (!fileName)
    {
        THROW_EXCEPTION(InvalidArgumentException("No filename specified to dump the traces in."));
    }
    const std::optional<std::string> tracers = FindExact(parameters, "tracers");
    if (!tracers)
    {
        THROW_EXCEPTION(InvalidArgumentException("No tracers to dump."));
    }
    if (configurationDirectory.empty())
    {
        THROW_EXCEPTION(InvalidStateException("No configuration directory to dump the traces in."));
    }
    const ConfinedFolder folder = EventTracerManager::OpenDiagnosticsFolder(configurationDirectory);
    EventTracerManager::DumpTraceEvents(*tracers, folder, *fileName);
}

void EventTracingRest::HttpGet(const std::string& path, const HttpHeaders& headers,
                               const HttpParameters& parameters, std::istream* body,
                               std::ostream* reply)
{
    if (path != "status")
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
        return;
    }
    GetStatus(*reply);
}

void EventTracingRest::HttpPut(const std::string& path, const HttpHeaders& headers,
                               const HttpParameters& parameters, std::istream* body,
                               std::ostream* reply)
{
    if (path == "on")
    {
        EventTracerManager::Enable();
        if (const std::optional<std::string> tracers = FindExact(parameters, "tracers"))
        {
            StartTracers(*tracers);
        }
    }
    else if (path == "off")
    {
        EventTracerManager::Disable();
    }
    else if (path == "clear")
    {
        EventTracerManager::ClearAll();
    }
    else if (path == "configure")
    {
        if (const std::optional<std::string> maxEvents = FindExact(parameters, "maxEvents"))
        {
            EventTracerManager::SetMaxEventsPerTracer(
                // The conversion takes a leading '-' as the two's complement: -1 is the largest
                // limit.
                boost::lexical_cast<std::uint64_t>(*maxEvents));
        }
    }
    else if (path == "dump")
    {
        DumpTracing(parameters);
    }
    else
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
    }
}
