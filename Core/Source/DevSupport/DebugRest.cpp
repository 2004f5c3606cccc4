#include "DevSupport/DebugRest.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "DevSupport/DebugPointManager.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <boost/lexical_cast.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The value of the first pair named exactly `name`.
std::optional<std::string> FindFirst(const HttpParameters& parameters, const std::string& name)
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

// A signed 32-bit decimal: an optional sign and digits only. Anything else, the empty text and
// values out of range included, throws boost::bad_lexical_cast.
int32_t ParseNumber(const std::string& text)
{
    return boost::lexical_cast<int32_t>(text);
}

void WriteNames(std::ostream& reply, const std::string& key, const std::vector<std::string>& names)
{
    Poco::JSON::Array array;
    for (const std::string& name : names)
    {
        array.add(name);
    }
    Poco::JSON::Object document;
    document.set(key, array);
    document.stringify(reply, 4);
}

} // namespace

DebugRest::DebugRest(std::shared_ptr<DebugPointControl> control)
    : control(std::move(control))
{}

std::shared_ptr<DebugRest> DebugRest::Create()
{
    if (!DebugPointManager::IsEnabled())
    {
        return nullptr;
    }
    return std::make_shared<DebugRest>(DebugPointManager::Instance().GetControl());
}

void DebugRest::HttpGet(const std::string& path, const HttpHeaders& headers,
                        const HttpParameters& parameters, std::istream* body, std::ostream* reply)
{
    if (path == "info")
    {
        Poco::JSON::Object document;
        document.set("debugActionsCount", control->GetActionsCount());
        document.set("debugConditonsCount", control->GetConditionsCount());
        document.set("debugEventsCount", control->GetEventsCount());
        document.set("debugPointsCount", control->GetPointsCount());
        document.set("enabled", control->IsEnabled());
        document.stringify(*reply, 4);
    }
    else if (path == "points")
    {
        WriteNames(*reply, "debugPoints", control->GetPoints());
    }
    else if (path == "actions")
    {
        WriteNames(*reply, "actions", control->GetActions());
    }
    else if (path == "events")
    {
        WriteNames(*reply, "events", control->GetEvents());
    }
    else if (path == "conditions")
    {
        WriteNames(*reply, "conditions", control->GetConditions());
    }
    else
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
    }
}

void DebugRest::HttpPut(const std::string& path, const HttpHeaders& headers,
                        const HttpParameters& parameters, std::istream* body, std::ostream* reply)
{
    if (path == "arm")
    {
        Arm(parameters);
    }
    else if (path == "disarm")
    {
        Disarm(parameters);
    }
    else if (path == "trigger")
    {
        Trigger(parameters);
    }
    else if (path == "set")
    {
        Set(parameters);
    }
    else if (path == "reset")
    {
        Reset(parameters);
    }
    else
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
    }
}

void DebugRest::Arm(const HttpParameters& parameters)
{
    std::string point;
    std::string action;
    int32_t times = 0;
    int32_t step = 1;
    for (const auto& [name, value] : parameters)
    {
        if (name == "point")
        {
            point = value;
        }
        else if (name == "action")
        {
            action = value;
        }
        else if (name == "times")
        {
            times = ParseNumber(value);
        }
        else if (name == "step")
        {
            step = ParseNumber(value);
        }
    }
    // A step of 0 would fire on no hit at all; it is named first, even when more is missing.
    if (step == 0)
    {
        THROW_EXCEPTION(InvalidArgumentException("step cannot be 0"), point, action, times, step);
    }
    if (point.empty() || action.empty())
    {
        THROW_EXCEPTION(
            InvalidArgumentException("debug/arm requires both 'point' and 'action' parameters"),
            point, action, times, step);
    }
    control->Arm(point, action, times, step);
}

void DebugRest::Disarm(const HttpParameters& parameters)
{
    const std::optional<std::string> point = FindFirst(parameters, "point");
    if (!point)
    {
        THROW_EXCEPTION(InvalidArgumentException("disarm requires a 'point' parameter"),
                        std::string());
    }
    control->Disarm(*point);
}

void DebugRest::Trigger(const HttpParameters& parameters)
{
    const std::string event = FindFirst(parameters, "event").value_or(std::string());
    if (event.empty() || !control->TriggerEvent(event))
    {
        THROW_EXCEPTION(
            InvalidArgumentException("fire requires an 'event' name of an existing event"), event);
    }
}

void DebugRest::Set(const HttpParameters& parameters)
{
    const std::optional<std::string> condition = FindFirst(parameters, "condition");
    if (!condition)
    {
        THROW_EXCEPTION(InvalidArgumentException("set requires a 'condition' parameter"));
    }
    std::optional<int32_t> occurrence;
    if (const std::optional<std::string> count = FindFirst(parameters, "timesToOccur"))
    {
        occurrence = ParseNumber(*count);
    }
    control->SetCondition(*condition, occurrence);
}

void DebugRest::Reset(const HttpParameters& parameters)
{
    const std::optional<std::string> condition = FindFirst(parameters, "condition");
    if (!condition)
    {
        THROW_EXCEPTION(InvalidArgumentException("reset requires a 'condition' parameter"));
    }
    control->ResetCondition(*condition);
}
