#pragma once

// The audit log's line form of a record: one compact JSON object and a newline. Its members are
// in ascending byte order of their keys, at every level:
//
//   {"device":{"hostName":..,"osName":..,"osVersion":..},
//    "event":{"filespace":..,"filespaceUuid":..,"nodeId":..},
//    "operation":{"action":..,"entryPath":..,"fileId":..[,"targetPath":..]},
//    "schemaVersion":..,"timestamp":<decimal>,"user":{"id":..,"name":..}}
//
// (written on one line). Every value but "timestamp" is a string; a solidus is written "\/", and
// control characters are escaped, so a line never holds a raw newline before its end. A byte that
// is not part of well-formed UTF-8 (a path of another encoding) is written "\u0000" and its two
// upper-case hex digits, and read back as that byte. Stored
// files and every reader of them rely on this form byte for byte.
//
// Stateless; any thread.

#include "Audit/AuditRecord.h"

#include <string>

// The record's line, ending in "\n". Cannot fail but for memory. A type above 12 is written
// "Unknown", which no reader accepts.
std::string AuditRecordToJsonLine(const AuditRecord& record);

// The record of one line, given without its newline. Extra keys are ignored; a null or absent
// "targetPath" gives no target path. Throws, and nothing is half-read: Poco's syntax or bad-cast
// exception for text that is not a JSON object, Poco::InvalidAccessException "Can not convert
// empty value." for a missing or null text or timestamp, Poco::NullPointerException for a missing
// nested object, Poco::RangeException for a negative timestamp, AssertionFailedException
// "Received unsupported AuditOperation::Type string: ..." for an unknown action, and what
// FileId::FromString throws for a bad "fileId".
AuditRecord AuditRecordFromJsonLine(const std::string& line);
