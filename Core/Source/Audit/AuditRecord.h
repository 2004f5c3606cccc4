#pragma once

// One audited operation as it travels through the audit store pipeline and is written to the
// audit log: the event's time and operation, and who, where and in which filespace it was done.
// A fresh record carries only the event; the enrichment store fills the texts.

#include "Audit/AuditFsEvent.h"
#include "Audit/AuditOperation.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct AuditUser
{
    std::string id;
    std::string name;

    friend bool operator==(const AuditUser&, const AuditUser&) = default;
};

struct AuditDevice
{
    std::string hostName;
    std::string osName;
    std::string osVersion;

    friend bool operator==(const AuditDevice&, const AuditDevice&) = default;
};

struct AuditEventSource
{
    std::string filespace;
    std::string filespaceUuid;
    // The client node's id in decimal.
    std::string nodeId;

    friend bool operator==(const AuditEventSource&, const AuditEventSource&) = default;
};

struct AuditRecord
{
    // The event's timestamp and operation; every text empty.
    explicit AuditRecord(const AuditFsEvent& event);

    // Microseconds since the Unix epoch (UTC), from the hub clock.
    std::uint64_t timestamp;
    // "1.1" once enriched.
    std::string schemaVersion;
    AuditOperation operation;
    AuditUser user;
    AuditDevice device;
    AuditEventSource event;

    friend bool operator==(const AuditRecord&, const AuditRecord&) = default;
};

using AuditRecords = std::vector<AuditRecord>;

// True when the record is stamped before `timestamp`: the lower-bound comparison that finds, in
// records kept in time order, the first one at or after a time.
bool CompareRecordTime(const AuditRecord& record, std::uint64_t timestamp);

// The one-line text form for log lines: timestamp, schema version, the device's three texts, the
// source's three texts, the operation (type name, file id, quoted entry path, and " -> " with the
// quoted target path when there is one), the user's two texts, joined by ", ". Paths are quoted
// as path values print: in double quotes, with "&" before a double quote or "&".
std::ostream& operator<<(std::ostream& stream, const AuditRecord& record);

// The text operator<< writes.
std::string ToString(const AuditRecord& record);
