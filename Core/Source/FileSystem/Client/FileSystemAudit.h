#pragma once

// The audit side of a filespace's facade: callers that read or wrote an open file, and the
// facade's own operations once they took effect, record audit-trail events through it. Events go
// to the auditor without waiting for it, and only while the auditor has file-system events
// switched on. Every implementation keeps this order.

#include "Audit/AuditOperation.h"
#include "Common/FileId/FileId.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"

#include <optional>
#include <string>

class FileSystemAudit
{
public:
    virtual ~FileSystemAudit() = default;

    // A FileRead event when the handle's read flag is set, then a FileWritten event when its
    // written flag is set, each with the handle's FileId and path.
    virtual void ReportFileAccess(const FileHandle& handle) = 0;
    // One event of `type` for the entry: `path` and `secondPath` (the other end of a move, the
    // target of a link) are prepared paths, made absolute in the event.
    virtual void ReportAuditEvent(AuditOperation::Type type, const FileId& fileId, std::string path,
                                  std::optional<std::string> secondPath = std::nullopt) = 0;
};
