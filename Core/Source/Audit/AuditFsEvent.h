#pragma once

// An audited operation with the time it happened, as the file-system facade submits it to the
// auditor.

#include "Audit/AuditOperation.h"

#include <cstdint>

struct AuditFsEvent
{
    // `timestamp`: hub time, microseconds since the Unix epoch (UTC).
    AuditFsEvent(const AuditOperation& operation, std::uint64_t timestamp)
        : operation(operation)
        , timestamp(timestamp)
    {}

    AuditOperation operation;
    std::uint64_t timestamp;

    friend bool operator==(const AuditFsEvent&, const AuditFsEvent&) = default;
};
