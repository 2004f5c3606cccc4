#pragma once

// Test support: captures the log records of a logger and its descendants, on the logging thread
// itself (no asynchronous queue), so a test can assert right after the call that a record was
// written. While a capture lives, the captured loggers write nowhere else. Captures must not
// overlap in time; the level of the captured loggers is set for the capture's lifetime, and may
// change while other threads log. The logging library swaps a logger's channel without a lock,
// so no other thread may write to the captured loggers at the capture's level while it begins or
// ends: make it before the threads that log and drop it after they stop, or capture only levels
// they do not write then.
//
//     LogCapture capture;                        // every logger, all levels
//     DoSomethingThatWarns();
//     EXPECT_TRUE(capture.Contains(LogLevel::Warning, "too long"));

#include "Common/Log/Logger.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class LogCapture
{
public:
    struct Record
    {
        std::string source;
        std::string text;
        LogLevel level;
    };

    // Captures the logger of that name and its descendants ("" for every logger) and sets their
    // level.
    explicit LogCapture(const std::string& loggerName = "", LogLevel level = LogLevel::Trace)
        : loggerName(loggerName)
        , channel(new RecordingChannel)
    {
        GetDefaultLogger();
        auto& logger = Poco::Logger::get(loggerName);
        savedChannel = logger.getChannel();
        savedLevel = logger.getLevel();
        Poco::Logger::setChannel(loggerName, channel);
        SetLogLevel(loggerName, static_cast<int>(level));
    }

    ~LogCapture()
    {
        SetLogLevel(loggerName, savedLevel);
        Poco::Logger::setChannel(loggerName, savedChannel);
        // A thread that read the captured loggers' channel just before the swap may still be
        // writing to it (a test that breaks the rule above): the channel outlives the capture,
        // emptied, so that such a write lands in it instead of in freed memory.
        channel->Clear();
        static std::mutex ended;
        static auto* kept = new std::vector<Poco::AutoPtr<RecordingChannel>>;
        std::lock_guard lock(ended);
        kept->push_back(channel);
    }

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Record> GetRecords() const { return channel->GetRecords(); }

    // True when a record of that level holds the fragment.
    bool Contains(LogLevel level, std::string_view fragment) const
    {
        const auto records = GetRecords();
        return std::any_of(records.begin(), records.end(), [&](const Record& record) {
            return record.level == level && record.text.find(fragment) != std::string::npos;
        });
    }

    // The number of records of that level whose text is exactly `text`.
    std::size_t Count(LogLevel level, std::string_view text) const
    {
        const auto records = GetRecords();
        return static_cast<std::size_t>(
            std::count_if(records.begin(), records.end(), [&](const Record& record) {
                return record.level == level && record.text == text;
            }));
    }

    void Clear() { channel->Clear(); }

private:
    class RecordingChannel : public Poco::Channel
    {
    public:
        void log(const Poco::Message& message) override
        {
            std::lock_guard lock(mutex);
            records.push_back({message.getSource(), message.getText(),
                               static_cast<LogLevel>(message.getPriority())});
        }

        std::vector<Record> GetRecords() const
        {
            std::lock_guard lock(mutex);
            return records;
        }

        void Clear()
        {
            std::lock_guard lock(mutex);
            records.clear();
        }

    private:
        mutable std::mutex mutex;
        std::vector<Record> records;
    };

    std::string loggerName;
    Poco::AutoPtr<RecordingChannel> channel;
    Poco::Channel::Ptr savedChannel;
    int savedLevel = 0;
};

// Test support: a fixture's first base, so that its capture of every logger is made before the
// fixture's other bases start threads that log (a base listed first is built first), and dropped
// after they stop.
//
//     class SilentPeerTest : protected LogCapturedFirst, public FacadeFixture {};
struct LogCapturedFirst
{
    LogCapture capture;
};

// Test support: sets the level of a logger and its descendants ("" for every logger) for the
// lifetime of the object.
class ScopedLogLevel
{
public:
    explicit ScopedLogLevel(LogLevel level, const std::string& loggerName = "")
        : loggerName(loggerName)
    {
        GetDefaultLogger();
        savedLevel = Poco::Logger::get(loggerName).getLevel();
        SetLogLevel(loggerName, static_cast<int>(level));
    }

    ~ScopedLogLevel() { SetLogLevel(loggerName, savedLevel); }

    ScopedLogLevel(const ScopedLogLevel&) = delete;
    ScopedLogLevel& operator=(const ScopedLogLevel&) = delete;

private:
    std::string loggerName;
    int savedLevel = 0;
};
