#include "Actors/ActorLiveness.h"
#include "Actors/ExternalQuery.h"
#include "Common/Time/Utils/LocalTime.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Tuple/TupleElement.h"
#include "FileSystem/Auth/Principal.h"
#include "FileSystem/Auth/SessionInfoProvider.h"
#include "FileSystem/Client/ClientHostCalls.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "Node/Node.h"
#include "Telemetry/TelemetryClientBase.h"

#include <Poco/JSON/Array.h>

#include <sstream>
#include <string>

namespace {

constexpr const char* MachineIdMismatchText = "MachineID Mismatch";

bool IsText(TupleElementType type)
{
    return type == TupleElementType::Text || type == TupleElementType::Text8 ||
           type == TupleElementType::Text32;
}

// The text of a record element: a text as itself, a version as "node:counter", any other kind in
// the tuple text form.
std::string ElementText(const TupleElement& element)
{
    if (IsText(element.GetType()))
    {
        return element.TextAsString();
    }
    if (element.GetType() == TupleElementType::Version)
    {
        return element.AsVersion().ToString();
    }
    return element.ToString();
}

std::string Stringify(const Poco::JSON::Object& object)
{
    std::ostringstream out;
    object.stringify(out);
    return out.str();
}

} // namespace

Poco::JSON::Object::Ptr FileSystemClient::MakeEnvironmentRecord() const
{
    // The base properties were read from the same process configuration and machine at
    // construction; the record shows them under its own names.
    const TelemetryProperties& base = baseTelemetryProperties;
    Poco::JSON::Object::Ptr record = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    record->set("architecture", base.at("Architecture"));
    record->set("machineName", base.at("MachineName"));
    record->set("hypervisorName", base.at("HypervisorName"));
    record->set("hashedMachineId", base.at("HashedMachineId"));
    record->set("daemonInstance",
                static_cast<Poco::UInt64>(std::stoull(base.at("DaemonInstance"))));
    record->set("applicationMode", base.at("ApplicationMode"));
    record->set("rootLogLevel", base.at("RootLogLevel"));
    return record;
}

Poco::JSON::Object::Ptr FileSystemClient::MakeConnectedEvent(std::uint64_t startDurationMs) const
{
    Poco::JSON::Object::Ptr event = MakeEnvironmentRecord();
    std::string resetReason;
    if (startupGuard->WasRecycled(&resetReason))
    {
        event->set("resetLocalIndex", resetReason);
    }
    if (node && node->HasMachineIdMismatch())
    {
        event->set("machineIdMismatch", MachineIdMismatchText);
    }
    event->set("clientStartTime", static_cast<Poco::UInt64>(startDurationMs));
    for (const auto& [name, value] : extraTelemetryProperties)
    {
        event->set(name, value);
    }
    return event;
}

std::map<std::string, Tuple>
FileSystemClient::MakeConnectedProperties(std::uint64_t startDurationMs)
{
    TelemetryProperties texts = baseTelemetryProperties;
    SetTelemetryProperty(texts, "ZeltoUser", GetLoggedInPrincipal().key.name);
    SetTelemetryProperty(texts, "LocalTime", FormatCurrentTime(TimeZoneMode::Local));
    SetTelemetryProperty(texts, "UTCTime", FormatCurrentTime(TimeZoneMode::Utc));
    std::string resetReason;
    if (startupGuard->WasRecycled(&resetReason))
    {
        SetTelemetryProperty(texts, "ResetLocalIndex", resetReason);
    }
    if (node && node->HasMachineIdMismatch())
    {
        SetTelemetryProperty(texts, "MachineIdMismatch", MachineIdMismatchText);
    }
    SetTelemetryProperty(texts, "ClientStartTime", std::to_string(startDurationMs) + "ms");
    for (const auto& [name, value] : extraTelemetryProperties)
    {
        SetTelemetryProperty(texts, name, value);
    }
    std::map<std::string, Tuple> records;
    for (const auto& [name, value] : texts)
    {
        records.emplace(name, MakeTuple(value));
    }
    return records;
}

std::map<std::string, Tuple>
FileSystemClient::MakeLogInProperties(const std::map<std::string, Tuple>& records)
{
    Poco::JSON::Object login;
    for (const auto& [name, value] : records)
    {
        const std::uint64_t count = value.Count();
        if (count == 1)
        {
            const TupleElement element = value.Get(0);
            if (IsText(element.GetType()) || element.GetType() == TupleElementType::Version)
            {
                login.set(name, ElementText(element));
            }
            continue;
        }
        if (count > 1)
        {
            Poco::JSON::Array elements;
            for (std::uint64_t index = 0; index < count; ++index)
            {
                elements.add(ElementText(value.Get(index)));
            }
            std::ostringstream out;
            elements.stringify(out, 4);
            login.set(name, out.str());
        }
    }
    return {{"LogIn", MakeTuple(Stringify(login))}};
}

Poco::JSON::Object::Ptr FileSystemClient::MakeDisconnectEvent() const
{
    Poco::JSON::Object::Ptr event = new Poco::JSON::Object;
    event->set("hashedMachineId", baseTelemetryProperties.at("HashedMachineId"));
    return event;
}

std::map<std::string, Tuple> FileSystemClient::MakeLogOutProperties() const
{
    Poco::JSON::Object logout;
    logout.set("LocalTime", FormatCurrentTime(TimeZoneMode::Local));
    logout.set("UTCTime", FormatCurrentTime(TimeZoneMode::Utc));
    logout.set("HashedMachineId", baseTelemetryProperties.at("HashedMachineId"));
    return {{"LogOut", MakeTuple(Stringify(logout))}};
}

Auth::Principal FileSystemClient::GetLoggedInPrincipal()
{
    return AskUnlessLoggedOut(userSession, [this] {
        return ExternalQuery<>::AwaitCall(0, userSession, &Auth::SessionInfoProvider::GetPrincipal);
    });
}

void FileSystemClient::SendDisconnectTelemetry()
{
    if (IsStartingOrRunning(telemetryActor))
    {
        SendTelemetryEvent("FilespaceDisconnected", MakeDisconnectEvent());
    }
    if (IsStartingOrRunning(telemetryClient))
    {
        ExternalQuery<>::AwaitCall(0, telemetryClient, &V6::TelemetryClientBase::UpdateRecords,
                                   MakeLogOutProperties());
    }
}
