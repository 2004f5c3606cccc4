#pragma once

// The JSON documents of the route "app": daemon status, process and system information,
// filespace size and limits, and the registration a discovery found. Built from the records the
// daemon returns; stateless and thread-safe (but FormatUtcOffset re-reads the process's time zone
// settings, which the C library keeps process-wide).

#include "FileSystem/Client/FileSystemClientRecords.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "Rendezvous/RendezvousService/RegistrationInfo.h"
#include "Zelto/Client/LinkStatus.h"
#include "Zelto/Client/SystemInfo.h"

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <string>

// "connected", "not connected", "deactivated"; AssertionFailedException for any other value.
std::string FileSystemStateName(FileSystemState state);
// "low", "medium", "high", "critical"; "unknown" from 4 on.
std::string LatencyLevelName(std::uint8_t level);
// The release a filespace format version belongs to ("3.6" for 10); empty for a version
// without one.
std::string FilespaceFormatName(std::uint16_t version);
// The local zone's distance from UTC at this moment, as "+0545" or "-0330", after the zone
// settings (TZ) were read again.
std::string FormatUtcOffset();
// The same at the given system time. Throws std::range_error "bad numeric conversion: positive
// overflow" for a time before the Unix epoch, which no whole-second count can hold.
std::string FormatUtcOffset(std::time_t now);

// "clientState" always; the filespace members only while the state is Linked. Throws
// AssertionFailedException for a connection state outside the enumeration.
Poco::JSON::Object::Ptr MakeStatusDocument(const DaemonStatus& status);
// "system" (with the UTC offset of this moment) and "process".
Poco::JSON::Object::Ptr MakeInfoDocument(const SystemInfo& info);
Poco::JSON::Object::Ptr MakeSizeDocument(const FsSize& size, const FsLimits& limits);
// "nodeInfo" and "filespaceInfo"; only the single-sign-on settings the document knows are kept.
Poco::JSON::Object::Ptr MakeRegistrationDocument(const RegistrationInfo& registration);

// Objects indented by four spaces a level with their members in ascending key order; arrays on
// one line as "[ a, b ]" ("[  ]" when empty), which is how local tools have always read the
// endpoint lists.
void WriteJsonDocument(const Poco::JSON::Object& document, std::ostream& out);
