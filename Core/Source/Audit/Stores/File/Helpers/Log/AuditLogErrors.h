#pragma once

// Why a log file cannot be started: the audit directory is not there yet, or a user's own entry
// holds its name. The log writer drops the text and tries again at the next write.

#include "Audit/Utils/InvalidAuditDirId.h"

#include <stdexcept>
#include <string>

class MissingAuditDirectory : public std::runtime_error
{
public:
    explicit MissingAuditDirectory(const std::string& message)
        : std::runtime_error(message)
    {}
};
