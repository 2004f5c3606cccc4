#pragma once

// Named loggers and the process-wide log chain. Every component that logs derives from Logger
// (or holds one) under its own name; all loggers write into one chain owned by the DefaultLogger:
// an asynchronous channel (its own thread), a formatting channel with the line pattern, and a
// splitter that feeds the process log file once InitFileLog has attached it.
//
// Call sites test the level before building the parts, so that nothing is formatted for a record
// that would be dropped:
//
//     if (log.IsEnabled(LogLevel::Warning))
//         log.Log(LogLevel::Warning, "Retrying after ", delay, " ms");

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The logging library stays out of this header, which nearly every unit includes: a unit that
// only logs through a Logger does not parse it.
namespace Poco {
class Logger;
} // namespace Poco

// The level of a logger and the priority of a record; the numbers are the logging library's
// priorities. A record is written when its priority is at most the logger's level.
enum class LogLevel : int
{
    Disabled = 0,
    Fatal,
    Critical,
    Error,
    Warning,
    Notice,
    Info,
    Debug,
    Trace,
};

// The stream that Logger::Log writes one record's parts into: every line written to it becomes a
// record of that level on the library's logger, as Poco::LogStream makes it (an empty line makes
// none). The library's stream buffer behind it is built and released out of line.
class LogRecordStream : public std::ostream
{
public:
    LogRecordStream(Poco::Logger& logger, LogLevel level, std::size_t bufferCapacity);
    ~LogRecordStream() override;

    LogRecordStream(const LogRecordStream&) = delete;
    LogRecordStream& operator=(const LogRecordStream&) = delete;

private:
    std::unique_ptr<std::streambuf> buffer;
};

// The plain base of every component's named logger. Cheap to hold: a pointer to the library's
// logger of that name, which lives until the process shuts logging down, and one to the level
// that every Logger of the name shares. Thread-safe; the level may change (SetLogLevel) while
// other threads log.
class Logger
{
public:
    // Binds the logger of that name, creating it (with the channel and level of its nearest
    // existing ancestor) when needed; builds the log chain first if it does not exist yet. A name
    // containing '/' is used all the same but draws a warning through the new logger.
    explicit Logger(const std::string& name);

    // True when a record of that level would be written.
    bool IsEnabled(LogLevel level) const
    {
        return level != LogLevel::Disabled && GetLevel() >= static_cast<int>(level);
    }

    // The logger's level, a LogLevel value as the library's number.
    int GetLevel() const { return sharedLevel->load(std::memory_order_relaxed); }

    // Writes one record whose text is the concatenation of the parts, each written by its stream
    // output operator. Every line of the text becomes a record of its own; empty lines are dropped.
    // Nothing is formatted for a level the logger does not write: hot paths log at debug level.
    template <typename... Parts>
    void Log(LogLevel level, const Parts&... parts) const
    {
        if (!IsEnabled(level))
        {
            return;
        }
        LogRecordStream stream(*pocoLogger, level, streamBufferCapacity);
        (stream << ... << parts);
        stream << '\n';
        stream.flush();
    }

    Poco::Logger& GetPocoLogger() const { return *pocoLogger; }

protected:
    // Binds the given library logger as it is; for the DefaultLogger, which must not wait for
    // itself.
    explicit Logger(Poco::Logger& logger);

private:
    static constexpr size_t streamBufferCapacity = 255;

    Poco::Logger* pocoLogger;
    // The library's logger keeps its level in a plain int that its setter writes while other
    // threads read it; loggers test this copy instead, which SetLogLevel keeps equal to it.
    const std::atomic<int>* sharedLevel;
};

// Sets the level of the logger of that name and of its descendants ("" for every logger), as the
// library's Poco::Logger::setLevel(name, level) does, and the level that their Loggers test.
// Every change of a level goes through here: one made on the library's loggers directly reaches
// a Logger only when a Logger of its name is next made or a level is next set here. Thread-safe,
// also while other threads log.
void SetLogLevel(const std::string& name, int level);

// The owner of the log chain and the logger of code without a component logger of its own; bound
// to the root logger. One instance per process (GetDefaultLogger), destroyed at process exit,
// which writes a stop banner and closes the log file.
class DefaultLogger : public Logger
{
public:
    DefaultLogger();
    ~DefaultLogger();

    DefaultLogger(const DefaultLogger&) = delete;
    DefaultLogger& operator=(const DefaultLogger&) = delete;

    // Sends every record to the file at `path` from now on (replacing a file log started before),
    // rotating at 50 MiB into compressed archives stamped with the UTC time, keeping `purgeCount`
    // of them (the library's default when 0), flushing after every record. Writes the start banner,
    // the process id with the version, and the path, each when the root level admits info.
    // Throws the library's file exception when the file cannot be opened; the earlier file log,
    // if any, then stays in place.
    void InitFileLog(const std::string& path, unsigned purgeCount);

    // Chooses the line pattern: "default", "detailed" (microseconds in place of milliseconds) or
    // any pattern of the library's syntax. Applies to all loggers at once.
    void SetPattern(const std::string& pattern);

    // Writes the text as it is, bypassing the queue and the pattern, on the caller's thread; the
    // text has reached the sinks when the call returns (the crash handler's stack trace).
    void WriteUnformatted(const std::string& text);

    // Ends the queue's thread after it has written what it holds, as a fork needs (a child forked
    // while another thread runs inherits whatever locks that thread held). Every logger writes to
    // a new queue from then on, whose thread starts with its first record.
    void EndQueueThread();

    static constexpr const char* defaultPattern = "%Y-%m-%dT%H:%M:%S.%iZ | %q | %P | %s |  %t";
    static constexpr const char* detailedPattern = "%Y-%m-%dT%H:%M:%S.%FZ | %q | %P | %s |  %t";

private:
    void WriteBanner(const char* middleLine) const;

    // The channels of the log chain: the file log's (once attached), the splitter in front of
    // the sinks, and the queue in front of the formatting channel.
    struct Chain;
    const std::unique_ptr<Chain> chain;
    // Serialises changes of the chain (file log, pattern).
    std::mutex chainMutex;
};

// The DefaultLogger, built on the first call (thread-safe).
DefaultLogger& GetDefaultLogger();

// The level whose name ("disabled", "fatal", "critical", "error", "warning", "notice", "info",
// "debug", "trace") equals the text exactly, or -1 when none does.
int LevelFromName(std::string_view name);

// The name of a level from 0 to 8; "disabled" for any other value.
const char* LevelName(int level);

// The name and current level of every logger that exists, in ascending order of name.
std::vector<std::pair<std::string, int>> GetLoggerLevels();
