/*
 * Filters the HTTP layer's messages twice, by the layer's level derived from the logger "AWS" and
 * by the program level each message maps to, then writes them with the thread's id.
 */
#include "ObjectStore/Common/AwsLogger.h"

#include <sstream>
#include <thread>

namespace {

LogLevel ProgramLevelOf(AwsLogLevel level)
{
    switch (level)
    {
    case AwsLogLevel::Off:
        return LogLevel::Disabled;
    case AwsLogLevel::Fatal:
        return LogLevel::Fatal;
    case AwsLogLevel::Error:
    case AwsLogLevel::Warn:
        return LogLevel::Debug;
    case AwsLogLevel::Info:
    case AwsLogLevel::Debug:
    case AwsLogLevel::Trace:
        return LogLevel::Trace;
    }
    // Reached only by a value outside the enumeration.
    return LogLevel::Fatal;
}

} // namespace

AwsLogger::AwsLogger()
    : logger("AWS")
{}

AwsLogLevel AwsLogger::GetLogLevel() const
{
    switch (logger.GetLevel())
    {
    case static_cast<int>(LogLevel::Disabled):
        return AwsLogLevel::Off;
    case static_cast<int>(LogLevel::Debug):
        return AwsLogLevel::Warn;
    case static_cast<int>(LogLevel::Trace):
        return AwsLogLevel::Trace;
    default:
        return AwsLogLevel::Fatal;
    }
}

void AwsLogger::LogStream(AwsLogLevel level, const char*, const std::string& message) const
{
    // A higher number means more detail: with the logger at debug the limit is Warn (3), so Error
    // (2) passes and Info (4) is dropped.
    if (static_cast<int>(GetLogLevel()) < static_cast<int>(level))
    {
        return;
    }
    const LogLevel programLevel = ProgramLevelOf(level);
    if (!logger.IsEnabled(programLevel))
    {
        return;
    }
    // Formatted only after both checks, so dropped messages cost no text building.
    std::ostringstream line;
    line << std::this_thread::get_id() << " | " << message;
    logger.Log(programLevel, line.str());
}
