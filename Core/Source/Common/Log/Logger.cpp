#include "Common/Log/Logger.h"

#include <array>

namespace {

constexpr std::array<const char*, 9> levelNames = {
    "disabled", "fatal", "critical", "error", "warning", "notice", "info", "debug", "trace"};

// The chain must exist before the named logger, which takes its channel from its ancestors.
Poco::Logger& BindAfterChainExists(const std::string& name)
{
    GetDefaultLogger();
    return Poco::Logger::get(name);
}

} // namespace

Logger::Logger(const std::string& name)
    : pocoLogger(&BindAfterChainExists(name))
{
    if (name.find('/') != std::string::npos && IsEnabled(LogLevel::Warning))
    {
        Log(LogLevel::Warning, "Logger with name '", name, "' contains forbidden character: '", "/",
            "'");
    }
}

int LevelFromName(std::string_view name)
{
    for (size_t level = 0; level < levelNames.size(); ++level)
    {
        if (name == levelNames[level])
        {
            return static_cast<int>(level);
        }
    }
    return -1;
}

const char* LevelName(int level)
{
    if (level < 0 || level >= static_cast<int>(levelNames.size()))
    {
        return levelNames[0];
    }
    return levelNames[level];
}

std::vector<std::pair<std::string, int>> GetLoggerLevels()
{
    std::vector<std::string> names;
    Poco::Logger::names(names);
    std::vector<std::pair<std::string, int>> levels;
    levels.reserve(names.size());
    for (const auto& name : names)
    {
        // A logger may have gone between the two queries when logging is shut down meanwhile.
        if (auto logger = Poco::Logger::has(name))
        {
            levels.emplace_back(name, logger->getLevel());
        }
    }
    return levels;
}
