/*
 * Ties a log file's active name to an object's lifetime: created on construction, closed and
 * renamed on destruction. Writers hold leases on one lock, and the destructor closes that lock
 * before it touches the handle. The constructor and destructor catch and log file-system failures,
 * while AcquireWrite throws once the lock is closed.
 */
#include "Audit/Stores/File/Helpers/Log/ActiveLogFile.h"

#include "Audit/Stores/File/Helpers/Log/AuditLogPath.h"
#include "Audit/Utils/AuditFsHelpers.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Platform/Unix/ProcessTermination.h"

ActiveLogFile::ActiveLogFile(const std::string& loggerName, ActorRef fileSystem,
                             const boost::filesystem::path& dir, std::uint64_t firstTimestamp)
    : Logger(loggerName)
    , fileSystem(std::move(fileSystem))
    , path(dir / MakeActiveLogFileName(firstTimestamp))
    , firstTimestamp(firstTimestamp)
{
    try
    {
        // Uses the member, since the parameter of the same name has been moved from.
        handle = AwaitCreateFile(this->fileSystem, path);
        Log(LogLevel::Debug, "Created new log file: ", path);
    }
    catch (const std::exception& error)
    {
        Log(LogLevel::Fatal, "Failed to open file: ", error.what());
        TerminateProcessOnce("Cannot create audit log file!");
    }
}

ActiveLogFile::~ActiveLogFile()
{
    // An exception leaving a destructor would end the process, hence a handler around each step.
    try
    {
        writes.Close();
        AwaitClose(fileSystem, handle);
    }
    catch (const std::exception& error)
    {
        // The lines written are in the file all the same: it is still renamed, so that the next
        // start does not take it for the file a crash left open.
        Log(LogLevel::Error, "Failed to close active audit log file: ", error.what());
    }
    try
    {
        RenameActiveLogFile(fileSystem, path);
        Log(LogLevel::Debug, "Renamed active log file in destructor: ", path);
    }
    catch (const std::exception& error)
    {
        Log(LogLevel::Error, "Failed to rename active audit log file: ", error.what());
    }
}

bool ActiveLogFile::Exists() const
{
    return AwaitFileExists(fileSystem, path);
}

ActiveLogFile::WriteLease ActiveLogFile::AcquireWrite()
{
    if (!writes.Acquire())
    {
        THROW_EXCEPTION(InvalidStateException("The audit log file is being closed."));
    }
    // The lease adopts the hold taken above; it acquires nothing itself and only releases.
    return WriteLease(&writes);
}

void RenameActiveLogFile(const ActorRef& fileSystem, const boost::filesystem::path& path)
{
    // Only the last extension goes: 2024-03-05T14.07.09Z.log.active becomes
    // 2024-03-05T14.07.09Z.log. The copy is there because replace_extension changes the path it is
    // called on.
    AwaitMove(fileSystem, path, boost::filesystem::path(path).replace_extension(), false);
}
