/*
 * Turns the daemon's plain structures into JSON trees and prints them. The Make functions build
 * Poco objects for status, system information, sizes and registrations, using small helpers that
 * translate enum values and version numbers into text. WriteJsonDocument then walks a tree through
 * WriteObject, WriteArray and WriteValue, which call one another for nested values and fix the
 * layout. The functions keep no state between calls; the process time zone, read for the UTC
 * offset, is the one shared resource and is read under a lock.
 */
#include "Zelto/Client/DaemonDocuments.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Time/Utils/LocalTime.h"
#include "Common/Utils/StringUtils.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Stringifier.h>
#include <boost/uuid/uuid_io.hpp>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <stdexcept>
#include <utility>

namespace DaemonDocumentsLocal {

using Poco::JSON::Array;
using Poco::JSON::Object;

// Keeps the order of the input. An empty list becomes an empty array rather than a missing member,
// and WriteArray prints it as "[  ]" with two spaces.
Array::Ptr MakeTextArray(const std::vector<std::string>& texts)
{
    Array::Ptr array = new Array;
    for (const std::string& text : texts)
    {
        array->add(text);
    }
    return array;
}

Object::Ptr MakeFileSystemObject(const FilespaceClientInfo& info)
{
    // Taken once as a plain number, because it is reported twice: as "filespaceVersion" and,
    // translated, as "filespaceFormat". Version 7 gives 7 and "3.0"; a version absent from the
    // format table gives its number and an empty format.
    const std::uint16_t version = info.initInfo.filespaceVersion.GetValue();
    Object::Ptr fileSystem = new Object;
    fileSystem->set("name", info.filespaceName);
    fileSystem->set("id", info.filespaceId);
    fileSystem->set("bucketName", info.initInfo.bucketName);
    fileSystem->set("fileSizeLimit", info.fileSizeLimit);
    fileSystem->set("encryptionMode", "full encryption");
    // This switch is reported as the words "yes" and "no", the two addressing and location ones
    // below as "on" and "off"; none of them is a JSON boolean, so readers must compare text.
    fileSystem->set("compressionEnabled", info.compressionEnabled ? "yes" : "no");
    fileSystem->set("compressor", info.compressionScheme);
    fileSystem->set("protocol", info.initInfo.protocol);
    fileSystem->set("blockSize", info.initInfo.blockSize);
    fileSystem->set("objectStoreType", info.initInfo.objectStore);
    fileSystem->set("objectStoreProvider", info.initInfo.provider);
    fileSystem->set("objectStoreRegion", info.initInfo.region);
    fileSystem->set("objectStoreEndpoint", info.initInfo.endpoint);
    fileSystem->set("virtualAddressing", info.initInfo.virtualAddressing ? "on" : "off");
    fileSystem->set("locationConstraint", info.initInfo.locationConstraint ? "on" : "off");
    fileSystem->set("filespaceVersion", version);
    fileSystem->set("filespaceFormat", FilespaceFormatName(version));
    fileSystem->set("webServiceUrl", info.webService);
    fileSystem->set("workspaceId", info.workspaceId);
    return fileSystem;
}

// The snapshot id appears only in single-snapshot mode, so a reader must look at "mode" first. A
// value outside the three cases would leave the object empty, printed as "{}".
Object::Ptr MakeModeObject(const FileSystemModeParam& mode)
{
    Object::Ptr object = new Object;
    switch (mode.mode)
    {
    case FileSystemMode::Live:
        object->set("mode", "live");
        break;
    case FileSystemMode::SingleSnapshot:
        object->set("mode", "singleSnapshot");
        object->set("snapshotId", static_cast<std::uint32_t>(mode.snapshotId));
        break;
    case FileSystemMode::AllSnapshots:
        object->set("mode", "allSnapshots");
        break;
    }
    return object;
}

// Four spaces for each level: level 2 writes eight.
void WriteIndent(std::ostream& out, int level)
{
    for (int i = 0; i < level * 4; ++i)
    {
        out.put(' ');
    }
}

// Declared ahead because objects and arrays print their elements through WriteValue, which in turn
// calls both of them.
void WriteValue(const Poco::Dynamic::Var& value, std::ostream& out, int level);

// `level` is the depth of the line on which the opening brace stands. Members go one level deeper
// and the closing brace returns to `level`, with no line break after it, so the caller decides
// what follows. A single member "a" with value 1 at level 0 gives "{", then four spaces and "a":
// 1, then "}" on its own line.
void WriteObject(const Object& object, std::ostream& out, int level)
{
    if (object.size() == 0)
    {
        out << "{}";
        return;
    }
    out << "{\n";
    bool first = true;
    // Without JSON_PRESERVE_KEY_ORDER the members come out of a map: ascending by key.
    for (const auto& [key, value] : object)
    {
        // The separator is written before each member but the first, so no comma trails the last
        // one.
        if (!first)
        {
            out << ",\n";
        }
        first = false;
        WriteIndent(out, level + 1);
        // Quotes and escapes the key, so a key containing a quote or a control character still
        // gives valid JSON.
        Poco::JSON::Stringifier::formatString(key, out);
        out << ": ";
        WriteValue(value, out, level + 1);
    }
    out << '\n';
    WriteIndent(out, level);
    out << '}';
}

// Arrays stay on one line, as in [ "a", "b" ]. The level is passed on unchanged, so an object
// inside an array indents its members relative to the line the array started on.
void WriteArray(const Array& array, std::ostream& out, int level)
{
    out << "[ ";
    for (std::size_t i = 0; i < array.size(); ++i)
    {
        if (i > 0)
        {
            out << ", ";
        }
        WriteValue(array.get(static_cast<unsigned>(i)), out, level);
    }
    out << " ]";
}

void WriteValue(const Poco::Dynamic::Var& value, std::ostream& out, int level)
{
    // The type comparison is exact: nested nodes must be stored as Object::Ptr or Array::Ptr to
    // get this layout. Any other value goes to Poco's condensed form, which also quotes and
    // escapes strings.
    if (value.type() == typeid(Object::Ptr))
    {
        WriteObject(*value.extract<Object::Ptr>(), out, level);
    }
    else if (value.type() == typeid(Array::Ptr))
    {
        WriteArray(*value.extract<Array::Ptr>(), out, level);
    }
    else
    {
        Poco::JSON::Stringifier::condense(value, out);
    }
}

} // namespace DaemonDocumentsLocal

using namespace DaemonDocumentsLocal;

std::string FileSystemStateName(FileSystemState state)
{
    switch (state)
    {
    case FileSystemState::Connected:
        return "connected";
    case FileSystemState::NotConnected:
        return "not connected";
    case FileSystemState::Deactivated:
        return "deactivated";
    }
    // Reached only by a value outside the enumeration. With no default label above, a compiler can
    // still warn when a new state is left out of the switch.
    THROW_EXCEPTION(AssertionFailedException());
}

std::string LatencyLevelName(std::uint8_t level)
{
    static const char* const names[] = {"low", "medium", "high", "critical"};
    // The bound keeps the index inside the table: 0 is "low", 3 is "critical", and 4 or more is
    // "unknown".
    return level < std::size(names) ? names[level] : "unknown";
}

// A linear search through a short table. A number that is not listed, such as 5, yields an empty
// string instead of an error, so the caller can still report the number itself.
std::string FilespaceFormatName(std::uint16_t version)
{
    static const std::pair<std::uint16_t, const char*> formats[] = {
        {3, "1.0"}, {4, "2.0"}, {6, "2.2"},  {7, "3.0"},
        {8, "3.3"}, {9, "3.5"}, {10, "3.6"}, {11, "3.7"}};
    for (const auto& [number, name] : formats)
    {
        if (number == version)
        {
            return name;
        }
    }
    return "";
}

// Uses the offset in force at this moment, so the result can change with daylight saving time
// while the process runs.
std::string FormatUtcOffset()
{
    return FormatUtcOffset(std::time(nullptr));
}

// Returns the local offset at `now` as a sign, two hour digits and two minute digits. An offset of
// 3600 seconds gives "+0100" and one of -19800 gives "-0530".
std::string FormatUtcOffset(std::time_t now)
{
    // Also catches the -1 that std::time returns on failure, which would otherwise be formatted as
    // a moment just before 1970.
    if (now < 0)
    {
        throw std::range_error("bad numeric conversion: positive overflow");
    }
    std::tm local{};
    {
        // tzset and localtime_r use time zone data shared by the whole process, so both calls stay
        // under one lock. The inner block releases it before the formatting, which needs only the
        // local copy.
        const std::unique_lock timeZone = LockTimeZone();
        ::tzset();
        ::localtime_r(&now, &local);
    }
    const long offset = local.tm_gmtoff;
    // The digits come from the absolute value and the sign is written separately; dividing a
    // negative offset would put a minus into each nonzero field.
    const long magnitude = std::labs(offset);
    // As a duration "[-]HH:MM:SS", then without its punctuation and seconds.
    char duration[32];
    std::snprintf(duration, sizeof(duration), "%s%02ld:%02ld:%02ld", offset < 0 ? "-" : "",
                  magnitude / 3600, magnitude / 60 % 60, magnitude % 60);
    std::string text(duration);
    // The first character is copied without the punctuation test, because a leading "-" would be
    // dropped by it. For a positive offset it is simply the first hour digit.
    std::string compact = text.substr(0, 1);
    for (std::size_t i = 1; i < text.size(); ++i)
    {
        if (!std::ispunct(static_cast<unsigned char>(text[i])))
        {
            compact += text[i];
        }
    }
    // Cuts the two digits of the seconds: "-05:30:00" has become "-053000" and ends as "-0530",
    // while "01:00:00" has become "010000" and ends as "0100", which then gets its plus sign.
    compact.resize(compact.size() - 2);
    return compact.front() == '-' ? compact : "+" + compact;
}

// The client state is always present. The rest depends on being linked, so a reader must check
// "clientState" before expecting any other member.
Poco::JSON::Object::Ptr MakeStatusDocument(const DaemonStatus& status)
{
    Object::Ptr document = new Object;
    Object::Ptr clientState = new Object;
    clientState->set("state", LinkStateName(status.link.state));
    clientState->set("details", LinkStatusDetails(status.link));
    document->set("clientState", clientState);
    // In any other state the remaining fields are left out entirely instead of being sent as
    // blanks or zeros.
    if (status.link.state != LinkState::Linked)
    {
        return document;
    }
    document->set("fileSystem", MakeFileSystemObject(status.fileSystem));
    document->set("objectStoreState", FileSystemStateName(status.objectStoreState));
    document->set("serviceState", FileSystemStateName(status.serviceState));
    document->set("getLatency", LatencyLevelName(status.getLatency));
    document->set("putLatency", LatencyLevelName(status.putLatency));
    document->set("fileSystemMode", MakeModeObject(status.mode));
    document->set("rootPath", status.rootPath);
    document->set("clientPath", status.clientPath);
    document->set("mountPoint", status.mountPoint);
    document->set("mountPointAlias", status.mountPointAlias);
    document->set("rootPoint", status.rootPoint);
    Object::Ptr knownVersion = new Object;
    knownVersion->set("major", status.knownVersion.major);
    knownVersion->set("minor", status.knownVersion.minor);
    // The patch number is published under the name "build", here and as "versionBuild" in the
    // information document.
    knownVersion->set("build", status.knownVersion.patch);
    Object::Ptr server = new Object;
    server->set("knownVersion", knownVersion);
    document->set("server", server);
    document->set("user", status.user);
    document->set("identityProvider", status.identityProvider);
    document->set("isAdmin", status.isAdmin);
    document->set("daemonMode", status.daemonMode);
    document->set("syncStatus", status.syncStatus);
    document->set("passwordChangeRequired", status.passwordChangeRequired);
    return document;
}

Poco::JSON::Object::Ptr MakeInfoDocument(const SystemInfo& info)
{
    Object::Ptr system = new Object;
    system->set("osName", info.osName);
    system->set("osVersion", info.osVersion);
    system->set("architecture", info.architecture);
    system->set("nodeName", info.nodeName);
    // Computed at the time of the call, unlike its neighbours, which are copied from `info`; an
    // exception from the offset calculation therefore leaves this function too.
    system->set("UTCOffset", FormatUtcOffset());
    Object::Ptr version = new Object;
    version->set("versionMajor", info.version.major);
    version->set("versionMinor", info.version.minor);
    version->set("versionBuild", info.version.patch);
    version->set("versionFull", info.versionFull);
    version->set("company", info.company);
    version->set("copyright", info.copyright);
    version->set("product", info.product);
    Object::Ptr process = new Object;
    process->set("processId", info.processId);
    process->set("currentDir", info.currentDir);
    process->set("configDir", info.configDir);
    process->set("logLevel", info.logLevel);
    process->set("version", version);
    Object::Ptr document = new Object;
    document->set("system", system);
    document->set("process", process);
    return document;
}

// Merges the measured sizes and the configured limits into one flat object, each value stored as a
// signed 64-bit integer.
Poco::JSON::Object::Ptr MakeSizeDocument(const FsSize& size, const FsLimits& limits)
{
    Object::Ptr document = new Object;
    document->set("data", static_cast<std::int64_t>(size.data));
    document->set("entries", static_cast<std::int64_t>(size.entries));
    document->set("storage", static_cast<std::int64_t>(size.storage));
    // The braced list needs pairs of one type, so the limits must share a type for this to
    // compile.
    for (const auto& [name, value] :
         {std::pair{"MaxFsSize", limits.maxFsSize}, std::pair{"MaxFsEntries", limits.maxFsEntries},
          std::pair{"MaxStorageSize", limits.maxStorageSize},
          std::pair{"MaxExternalFilesSize", limits.maxExternalFilesSize},
          std::pair{"MaxExternalFilesCount", limits.maxExternalFilesCount}})
    {
        // Turns the setting's name into the member's name: "MaxFsSize" becomes "maxFsSize".
        document->set(LowercaseFirstChar(name), static_cast<std::int64_t>(value));
    }
    return document;
}

// Splits a registration into the node that serves the filespace and its sign-on settings. Endpoint
// lists stay arrays even with a single entry.
Poco::JSON::Object::Ptr MakeRegistrationDocument(const RegistrationInfo& registration)
{
    const NodeInfo& node = registration.nodeInfo;
    Object::Ptr nodeInfo = new Object;
    nodeInfo->set("nodeUuid", boost::uuids::to_string(node.nodeUuid));
    nodeInfo->set("nodeIndex", static_cast<std::uint32_t>(node.nodeIndex));
    nodeInfo->set("hostName", node.hostName);
    nodeInfo->set("dataEndpoints", MakeTextArray(node.dataEndpoints));
    nodeInfo->set("restEndpoints", MakeTextArray(node.restEndpoints));

    Object::Ptr filespaceInfo = new Object;
    filespaceInfo->set("ssoProvider", registration.filespaceInfo.ssoProvider);
    // Pairs each sign-on parameter's name with the member it is published under. Parameters not
    // listed here do not reach the document, so a new one needs an entry.
    static const std::pair<const char*, const char*> ssoKeys[] = {
        {"OpenIdConnectUrl", "ssoOpenIdUrl"},          {"OpenIdClientId", "ssoClientId"},
        {"ClientSecret", "ssoClientSecret"},           {"AppId", "ssoAppId"},
        {"OktaUseAppProfile", "ssoOktaUseAppProfile"}, {"Workflow", "ssoWorkflow"}};
    for (const auto& [setting, key] : ssoKeys)
    {
        const auto found = registration.filespaceInfo.ssoParams.find(setting);
        // A parameter that is not set leaves no member behind, so a reader can tell it from one
        // set to an empty value.
        if (found != registration.filespaceInfo.ssoParams.end())
        {
            filespaceInfo->set(key, found->second);
        }
    }

    Object::Ptr document = new Object;
    document->set("nodeInfo", nodeInfo);
    document->set("filespaceInfo", filespaceInfo);
    return document;
}

// Starts at level 0, so the outer braces stand at the left margin. No line break follows the last
// brace.
void WriteJsonDocument(const Poco::JSON::Object& document, std::ostream& out)
{
    WriteObject(document, out, 0);
}
