#pragma once

// Keeps a repeating warning or error from flooding the log. The first occurrence of a message at
// a level is written at once; further occurrences within the period are only counted, and once
// per period a background thread writes one summary line per message that occurred more than
// once, with the first few arguments and the number of occurrences:
//
//     CoalescingLogger coalescing(&logger, 1800000);
//     coalescing.Log(LogLevel::Warning, "Request failed for", objectKey);
//
// Levels notice and below (info, debug, trace) are written every time and never coalesced.

#include "Common/Log/Logger.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

class CoalescingLogger
{
public:
    // How many argument texts a summary lists at most.
    static constexpr size_t MaxArguments = 5;

    // Starts the flush thread at once; the first flush happens one period after construction.
    // REQUIRES: logger outlives this object; periodMilliseconds > 0.
    CoalescingLogger(const Logger* logger, std::uint64_t periodMilliseconds);

    // Stops the flush thread, which writes the pending summaries once more before it ends.
    // Log calls made while the object is being destroyed write nothing.
    virtual ~CoalescingLogger();

    CoalescingLogger(const CoalescingLogger&) = delete;
    CoalescingLogger& operator=(const CoalescingLogger&) = delete;

    // Writes or counts one occurrence of message with an argument written by its stream output
    // operator. Does nothing when the logger would drop a record of that level. Thread-safe.
    template <typename Argument>
    void Log(LogLevel level, const std::string& message, const Argument& argument)
    {
        if (stopping.load(std::memory_order_acquire) || !logger->IsEnabled(level))
        {
            return;
        }
        std::ostringstream text;
        text << argument;
        DoLog(level, message, text.str());
    }

    // Writes one summary line per message counted at least twice since the previous flush and
    // forgets every collected message. Called by the flush thread only.
    virtual void Flush();

private:
    struct Key
    {
        std::string message;
        std::uint8_t level;

        bool operator==(const Key& other) const = default;
    };

    struct KeyHash
    {
        size_t operator()(const Key& key) const;
    };

    struct Entry
    {
        std::vector<std::string> arguments;
        bool truncated = false;
        std::uint32_t count = 0;
    };

    void DoLog(LogLevel level, const std::string& message, const std::string& argument);
    void Run();

    std::unordered_map<Key, Entry, KeyHash> entries;
    const Logger* logger;
    std::uint64_t period;
    std::thread flushThread;
    std::mutex waitMutex;
    std::atomic<bool> stopping{false};
    std::condition_variable wakeUp;
    std::mutex entriesMutex;
};

// The process-wide coalescing log of what peers send and this process refuses (frames that fail
// their checks, messages that cannot be read, connections beyond a limit), on the default logger
// with a period of 10 minutes, so that a peer sending garbage cannot flood the log. Thread-safe.
CoalescingLogger& GetRefusalLog();
