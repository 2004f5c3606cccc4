#pragma once

// Makes the month directory in which a new log file of a client node goes, after checking that
// the audit directory is there and is the real one. Runs inside an actor: every file-system call
// suspends its fiber.

#include "Actors/ActorRef.h"
#include "Common/Log/Logger.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>

class LogDirCreator : public Logger
{
public:
    LogDirCreator(const std::string& loggerName, ActorRef fileSystem,
                  boost::filesystem::path nodeDir);

    // Returns when the audit directory is present with its reserved id. Throws InvalidAuditDirId
    // (logged at error level "Audit directory is with invalid FileId") when another entry holds
    // its name, MissingAuditDirectory "Audit directory is not present, retry after a while." when
    // there is none; the file system's own errors pass unchanged.
    void CheckAuditDirExistence() const;

    // <node directory>/<UTC year>/<two-digit UTC month> of the timestamp.
    boost::filesystem::path GetLogDirPath(std::uint64_t timestamp) const;

    // CheckAuditDirExistence, then creates the missing directories down to GetLogDirPath of the
    // timestamp and returns that path. Nothing is created when the check throws.
    boost::filesystem::path CreateLogDir(std::uint64_t timestamp) const;

private:
    std::string loggerName;
    ActorRef fileSystem;
    boost::filesystem::path nodeDir;
};
