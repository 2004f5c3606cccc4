#pragma once

// Turns the logging settings of the process configuration into the state of the loggers, and
// changes them at run time, writing every change back into the configuration so that the
// caller's configuration transaction saves it. Keys: "logFormat" ("default", "detailed" when
// absent, or a pattern), "logLevel" (the root level, "info" when absent) and one key per logger
// under "logger", its name with '.' written as '/' ("logger.Store/Cache").
//
// Not thread-safe: the owner (the daemon) serialises the calls.

#include "Common/Log/Logger.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <functional>
#include <string>
#include <vector>

class LoggersConfiguration
{
public:
    // The longest logger name accepted from outside.
    static constexpr size_t maxLoggerNameLength = 128;

    // `keepAtInfo` names loggers set back to info whenever the root level is set;
    // `rootLevelChanged` is called with the new text after "logLevel" was rewritten. Applies
    // nothing yet.
    LoggersConfiguration(Poco::Util::AbstractConfiguration* configuration,
                         std::vector<std::string> keepAtInfo, const Logger* logger,
                         std::function<void(std::string)> rootLevelChanged);

    // Applies the format, the root level and every per-logger key; a bad per-logger key is
    // logged and removed. Throws InvalidArgumentException for an invalid root level.
    void Configure();

    // Stores (when changed) and installs a format; any text is accepted.
    void SetLogFormat(const std::string& format);

    // Sets and stores the level of a logger and of every existing logger below it (the root and
    // all loggers for an empty name); with `clearDescendants` the stored keys of the loggers
    // below are removed. Returns whether the logger existed before. Throws
    // InvalidArgumentException for a level not in the table or a name that is not 1 to 128
    // characters of [A-Za-z0-9_.-]; nothing changes then.
    bool SetLogLevel(const std::string& levelText, const std::string& loggerName,
                     bool clearDescendants);

    // The level named by the text, ignoring case. Logs "Invalid log level: " and the text and
    // throws InvalidArgumentException for anything else.
    LogLevel ParseLogLevel(const std::string& levelText) const;

private:
    void LoadLoggerLevel(const std::string& key);
    void StoreLogLevel(const std::string& levelText, const std::string& loggerName,
                       bool clearDescendants);

    const Logger* logger;
    std::vector<std::string> keepAtInfo;
    std::function<void(std::string)> rootLevelChanged;
    Poco::Util::AbstractConfiguration* configuration;
    Poco::AutoPtr<Poco::Util::AbstractConfiguration> loggerView;
};
