/*
 * Builds a bare record from an event and renders it as one line of text, with ToString going
 * through the stream operator so that both forms agree.
 */
#include "Audit/AuditRecord.h"

#include <boost/filesystem/path.hpp>

#include <sstream>

AuditRecord::AuditRecord(const AuditFsEvent& event)
    : timestamp(event.timestamp)
    , operation(event.operation)
{}

bool CompareRecordTime(const AuditRecord& record, std::uint64_t timestamp)
{
    // Strictly less, so a lower bound stops at a record stamped exactly at the time: for stamps
    // 10, 20, 30 and time 20 it finds the second.
    return record.timestamp < timestamp;
}

std::ostream& operator<<(std::ostream& stream, const AuditRecord& record)
{
    const char* const separator = ", ";
    const AuditOperation& operation = record.operation;
    // The paths are wrapped in boost paths because streaming those adds the quotes and escapes;
    // plain strings would print bare.
    stream << record.timestamp << separator << record.schemaVersion << separator
           << record.device.hostName << separator << record.device.osName << separator
           << record.device.osVersion << separator << record.event.filespace << separator
           << record.event.filespaceUuid << separator << record.event.nodeId << separator
           << operation.type << separator << operation.fileId << separator
           << boost::filesystem::path(operation.entryPath);
    if (operation.targetPath.has_value())
    {
        stream << " -> " << boost::filesystem::path(*operation.targetPath);
    }
    return stream << separator << record.user.id << separator << record.user.name;
}

std::string ToString(const AuditRecord& record)
{
    std::ostringstream text;
    text << record;
    return text.str();
}
