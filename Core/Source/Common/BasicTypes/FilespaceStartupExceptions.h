#pragma once

// The errors that end a filespace's start in a way the caller must tell apart (the daemon turns
// each into its own link error code). Thrown through THROW_EXCEPTION like every error.

#include "Common/BasicTypes/Exceptions.h"

#include <cstdint>
#include <stdexcept>
#include <string>

// A start-up error of the filespace client that the user can remedy.
ZT_DECLARE_EXCEPTION(FilespaceStartupException, std::runtime_error);
// The cache location is missing or not writable.
ZT_DECLARE_EXCEPTION(CacheLocationUnreachableException, FilespaceStartupException);
// The cache directory had to exist already and does not.
ZT_DECLARE_EXCEPTION(CacheDirMissingException, FilespaceStartupException);
// The node could not report its epoch; its stored identity is not usable. The coded form reads
// "<text> Error code: <code>" ("Error code: <code>" for an empty text) and keeps the code; the
// plain form carries its text alone and the code 0.
class ReportEpochException : public std::runtime_error
{
public:
    explicit ReportEpochException(const std::string& message)
        : std::runtime_error(message)
    {}
    ReportEpochException(std::uint64_t errorCode, const std::string& text)
        : std::runtime_error((text.empty() ? text : text + " ") +
                             "Error code: " + std::to_string(errorCode))
        , errorCode(errorCode)
    {}

    std::uint64_t GetErrorCode() const { return errorCode; }

private:
    std::uint64_t errorCode = 0;
};
// The user has no share of the filespace.
ZT_DECLARE_EXCEPTION(NoFilespacePermissionsException, std::runtime_error);
