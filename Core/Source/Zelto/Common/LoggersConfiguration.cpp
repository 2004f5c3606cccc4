#include "Zelto/Common/LoggersConfiguration.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ObjectStore/AzureStore/AzureLogLevel.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/UTF8String.h>

#include <algorithm>

namespace {

constexpr const char* logFormatKey = "logFormat";
constexpr const char* logLevelKey = "logLevel";
constexpr const char* absentFormat = "detailed";

// Names come from the REST API and the settings file: refuse anything that could be read as a
// path or a pattern of the logging library.
void ValidateLoggerName(const std::string& name)
{
    const bool valid = name.size() <= LoggersConfiguration::maxLoggerNameLength &&
                       std::all_of(name.begin(), name.end(), [](char c) {
                           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                  (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
                       });
    if (!valid)
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid logger name: " + name));
    }
}

std::string Replaced(std::string text, char from, char to)
{
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

} // namespace

LoggersConfiguration::LoggersConfiguration(Poco::Util::AbstractConfiguration* configuration,
                                           std::vector<std::string> keepAtInfo,
                                           const Logger* logger,
                                           std::function<void(std::string)> rootLevelChanged)
    : logger(logger)
    , keepAtInfo(std::move(keepAtInfo))
    , rootLevelChanged(std::move(rootLevelChanged))
    , configuration(configuration)
    , loggerView(configuration->createView("logger"))
{}

void LoggersConfiguration::Configure()
{
    SetLogFormat(configuration->getString(logFormatKey, absentFormat));
    SetLogLevel(configuration->getString(logLevelKey, "info"), "", false);
    Poco::Util::AbstractConfiguration::Keys keys;
    loggerView->keys(keys);
    for (const auto& key : keys)
    {
        LoadLoggerLevel(key);
    }
}

void LoggersConfiguration::LoadLoggerLevel(const std::string& key)
{
    try
    {
        const std::string value = loggerView->getString(key, "");
        ParseLogLevel(value);
        SetLogLevel(value, Replaced(key, '/', '.'), false);
        return;
    }
    catch (const Poco::Exception& error)
    {
        if (logger->IsEnabled(LogLevel::Error))
        {
            logger->Log(LogLevel::Error, "Failed to load configuration for key '", key,
                        "': ", error.displayText());
        }
    }
    catch (const std::exception& error)
    {
        if (logger->IsEnabled(LogLevel::Error))
        {
            logger->Log(LogLevel::Error, "Failed to load configuration for key '", key,
                        "': ", error.what());
        }
    }
    loggerView->remove(key);
    if (logger->IsEnabled(LogLevel::Notice))
    {
        logger->Log(LogLevel::Notice, "Successfully removed bad configuration for logger: ", key);
    }
}

void LoggersConfiguration::SetLogFormat(const std::string& format)
{
    // "default" is stored like any other choice: an absent key means "detailed", so removing it
    // would lose the choice at the next start.
    if (configuration->getString(logFormatKey, absentFormat) != format)
    {
        configuration->setString(logFormatKey, format);
    }
    if (logger->IsEnabled(LogLevel::Debug))
    {
        logger->Log(LogLevel::Debug, "Setting log format to: ", format);
    }
    GetDefaultLogger().SetPattern(format);
}

bool LoggersConfiguration::SetLogLevel(const std::string& levelText, const std::string& loggerName,
                                       bool clearDescendants)
{
    const LogLevel level = ParseLogLevel(levelText);
    if (loggerName == "Azure")
    {
        // Not a logger of the process: the Azure request layer keeps a level of its own.
        SetAzureLogLevel(level);
        return true;
    }
    ValidateLoggerName(loggerName);
    const bool existed = loggerName.empty() || Poco::Logger::has(loggerName) != nullptr;
    const Logger named(loggerName);
    StoreLogLevel(levelText, loggerName, clearDescendants);
    GetDefaultLogger();
    ::SetLogLevel(loggerName, static_cast<int>(level));
    if (logger->IsEnabled(LogLevel::Notice))
    {
        logger->Log(LogLevel::Notice, "'", loggerName.empty() ? "root" : loggerName,
                    "' log level set to: ", levelText, " (", static_cast<int>(level), ")");
    }
    if (loggerName.empty())
    {
        for (const auto& name : keepAtInfo)
        {
            // Created first: a logger made later would inherit the root's level instead.
            Poco::Logger::get(name);
            ::SetLogLevel(name, static_cast<int>(LogLevel::Info));
        }
    }
    return existed;
}

void LoggersConfiguration::StoreLogLevel(const std::string& levelText,
                                         const std::string& loggerName, bool clearDescendants)
{
    if (loggerName.empty())
    {
        if (configuration->getString(logLevelKey, "") != levelText)
        {
            configuration->setString(logLevelKey, levelText);
            rootLevelChanged(levelText);
        }
    }
    const std::string keyPath = Replaced(loggerName, '.', '/');
    if (!keyPath.empty() && loggerView->getString(keyPath, "") != levelText)
    {
        loggerView->setString(keyPath, levelText);
    }
    if (!clearDescendants)
    {
        return;
    }
    Poco::Util::AbstractConfiguration::Keys keys;
    loggerView->keys(keys);
    const std::string prefix = keyPath + "/";
    for (const auto& key : keys)
    {
        const bool below = keyPath.empty() ? !key.empty()
                                           : key.size() > prefix.size() &&
                                                 key.compare(0, prefix.size(), prefix) == 0;
        if (below)
        {
            loggerView->remove(key);
        }
    }
}

LogLevel LoggersConfiguration::ParseLogLevel(const std::string& levelText) const
{
    const int level = LevelFromName(Poco::UTF8::toLower(levelText));
    if (level < 0)
    {
        if (logger->IsEnabled(LogLevel::Error))
        {
            logger->Log(LogLevel::Error, "Invalid log level: ", levelText);
        }
        THROW_EXCEPTION(InvalidArgumentException(), levelText);
    }
    return static_cast<LogLevel>(level);
}
