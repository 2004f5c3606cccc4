/*
 * Writes the guards' exception reports to the default logger, on behalf of the header's templates.
 */
#include "Common/BasicTypes/ExecuteGuarded.h"

namespace ExecuteGuardedInternal {

void LogInternalError(const InternalErrorException& error)
{
    auto& log = GetDefaultLogger();
    if (log.IsEnabled(LogLevel::Error))
    {
        log.Log(LogLevel::Error, "InternalErrorException: ", error.what());
    }
}

void LogDetailed(const std::exception_ptr& error, LogLevel level)
{
    auto& log = GetDefaultLogger();
    // Tested first because the detailed text is built before Log is entered, even for a disabled
    // level.
    if (log.IsEnabled(level))
    {
        log.Log(level, ExceptionToString(error, reportPrefix, ExceptionDetails::Detailed));
    }
}

} // namespace ExecuteGuardedInternal
