#pragma once

// Why a log file cannot be started: the audit directory is not there yet, or a user's own entry
// holds its name. The log writer drops the text and tries again at the next write.

#include <stdexcept>
#include <string>

class MissingAuditDirectory : public std::runtime_error
{
public:
    explicit MissingAuditDirectory(const std::string& message)
        : std::runtime_error(message)
    {}
};

// ".zelto_audit" exists at the root but is not the audit directory (its id is not the reserved
// one).
class InvalidAuditDirId : public std::runtime_error
{
public:
    InvalidAuditDirId()
        : std::runtime_error("Directory .zelto_audit has invalid id.")
    {}
};
