#include "Common/Log/Logger.h"

#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <array>
#include <map>

namespace {

constexpr std::array<const char*, 9> levelNames = {
    "disabled", "fatal", "critical", "error", "warning", "notice", "info", "debug", "trace"};

// The chain must exist before the named logger, which takes its channel from its ancestors.
Poco::Logger& BindAfterChainExists(const std::string& name)
{
    GetDefaultLogger();
    return Poco::Logger::get(name);
}

// The levels that the Loggers test, one per logger name, each equal to the library's level of
// that logger. The mutex serialises every change of a level, the library's included.
struct SharedLevels
{
    std::mutex mutex;
    // Nodes of a map stay in place: the Loggers hold pointers into it.
    std::map<std::string, std::atomic<int>, std::less<>> levels;
};

// Never destroyed: a Logger of a static object may test its level until the process ends.
SharedLevels& GetSharedLevels()
{
    static SharedLevels* const shared = new SharedLevels;
    return *shared;
}

const std::atomic<int>* BindSharedLevel(const Poco::Logger& logger)
{
    SharedLevels& shared = GetSharedLevels();
    std::lock_guard lock(shared.mutex);
    // Taken again from the library's logger when the name is known already, which brings a
    // level set on the library directly back into line.
    auto [bound, added] = shared.levels.try_emplace(logger.name(), logger.getLevel());
    if (!added)
    {
        bound->second.store(logger.getLevel(), std::memory_order_relaxed);
    }
    return &bound->second;
}

} // namespace

LogRecordStream::LogRecordStream(Poco::Logger& logger, LogLevel level, std::size_t bufferCapacity)
    : std::ostream(nullptr)
    , buffer(std::make_unique<Poco::LogStreamBuf>(
          logger, static_cast<Poco::Message::Priority>(level), bufferCapacity))
{
    rdbuf(buffer.get());
}

LogRecordStream::~LogRecordStream() = default;

Logger::Logger(Poco::Logger& logger)
    : pocoLogger(&logger)
    , sharedLevel(BindSharedLevel(logger))
{}

Logger::Logger(const std::string& name)
    : pocoLogger(&BindAfterChainExists(name))
    , sharedLevel(BindSharedLevel(*pocoLogger))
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

void SetLogLevel(const std::string& name, int level)
{
    SharedLevels& shared = GetSharedLevels();
    std::lock_guard lock(shared.mutex);
    Poco::Logger::setLevel(name, level);
    // Each shared level from its library logger, so that the descendants that the library's
    // rule reaches, and only those, follow.
    for (auto& [loggerName, sharedLevel] : shared.levels)
    {
        if (const Poco::Logger::Ptr logger = Poco::Logger::has(loggerName))
        {
            sharedLevel.store(logger->getLevel(), std::memory_order_relaxed);
        }
    }
}

std::vector<std::pair<std::string, int>> GetLoggerLevels()
{
    // The library's levels are read under the lock that their changes take.
    std::lock_guard lock(GetSharedLevels().mutex);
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
