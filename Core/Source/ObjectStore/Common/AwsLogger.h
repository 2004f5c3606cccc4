#pragma once

#include "Common/Log/Logger.h"

#include <string>

// The levels of the HTTP layer's log output, as the cloud stores' client code grades it.
enum class AwsLogLevel : int
{
    Off = 0,
    Fatal = 1,
    Error = 2,
    Warn = 3,
    Info = 4,
    Debug = 5,
    Trace = 6,
};

// Carries the HTTP layer's log output into the program's log through the logger "AWS". The
// layer's errors and warnings appear only while that logger is at debug or trace level, and then
// at debug level. Thread-safe.
class AwsLogger
{
public:
    AwsLogger();

    // The layer's level from the logger's: disabled gives Off, debug Warn, trace Trace, any
    // other level Fatal.
    AwsLogLevel GetLogLevel() const;

    // Writes "<thread id> | <message>" at the program level of `level`, when both the layer's
    // and the logger's level admit it; the tag is not used.
    void LogStream(AwsLogLevel level, const char* tag, const std::string& message) const;

private:
    Logger logger;
};
