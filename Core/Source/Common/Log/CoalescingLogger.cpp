/*
 * Callers of Log and one flush thread share the entries map under entriesMutex. DoLog writes a
 * key's first record and counts the repeats; Run wakes once per period, or on destruction, and has
 * Flush turn the counts into summaries. The separate waitMutex serves only the wait and the
 * stopping flag, so logging never contends with the sleeping thread.
 */
#include "Common/Log/CoalescingLogger.h"

#include "Common/Thread/AlternateSignalStack.h"

#include <chrono>
#include <functional>

size_t CoalescingLogger::KeyHash::operator()(const Key& key) const
{
    // Mixes the level into the text's hash so that one message at two levels lands apart.
    const size_t textHash = std::hash<std::string>()(key.message);
    return textHash ^ (static_cast<size_t>(key.level) * 0x9E3779B97F4A7C15ULL);
}

CoalescingLogger::CoalescingLogger(const Logger* logger, std::uint64_t periodMilliseconds)
    : logger(logger)
    , period(periodMilliseconds)
{
    entries.max_load_factor(1.0F);
    // Started in the body, not the initialiser list: flushThread is declared before the mutexes
    // and the flag that Run uses, which must exist first.
    flushThread = std::thread([this] {
        EnsureAlternateSignalStack();
        Run();
    });
}

CoalescingLogger::~CoalescingLogger()
{
    {
        // Setting the flag under the mutex keeps the flush thread from missing the notification
        // between testing the flag and falling asleep.
        std::lock_guard lock(waitMutex);
        stopping.store(true, std::memory_order_release);
    }
    wakeUp.notify_all();
    flushThread.join();
}

void CoalescingLogger::DoLog(LogLevel level, const std::string& message,
                             const std::string& argument)
{
    if (level >= LogLevel::Notice)
    {
        logger->Log(level, message, " ", argument);
        return;
    }
    std::lock_guard lock(entriesMutex);
    auto [position, inserted] = entries.try_emplace(Key{message, static_cast<std::uint8_t>(level)});
    if (inserted)
    {
        // Written under the lock so that no summary of this key can precede its first record.
        logger->Log(level, message, " ", argument);
    }
    Entry& entry = position->second;
    if (entry.arguments.size() < MaxArguments)
    {
        entry.arguments.push_back(argument);
    }
    else
    {
        entry.truncated = true;
    }
    ++entry.count;
}

void CoalescingLogger::Flush()
{
    std::unordered_map<Key, Entry, KeyHash> collected;
    {
        std::lock_guard lock(entriesMutex);
        // Swapping the map out lets the summaries be written without blocking DoLog. The next
        // occurrence of a message finds no entry and is written at once again.
        collected.swap(entries);
        entries.max_load_factor(1.0F);
    }
    for (const auto& [key, entry] : collected)
    {
        // A single occurrence was already written in full by DoLog.
        if (entry.count < 2)
        {
            continue;
        }
        std::string arguments;
        for (const auto& argument : entry.arguments)
        {
            if (!arguments.empty())
            {
                arguments += ',';
            }
            arguments += argument;
        }
        // Seven occurrences with arguments 1 to 7 end as "(arguments: 1,2,3,4,5,...) [occurred 7
        // times]"; the count includes the first, already written one.
        if (entry.truncated)
        {
            arguments += ",...";
        }
        logger->Log(static_cast<LogLevel>(key.level), key.message, " (arguments: ", arguments,
                    ") [occurred ", entry.count, " times]");
    }
}

void CoalescingLogger::Run()
{
    bool ending = false;
    while (!ending)
    {
        {
            std::unique_lock lock(waitMutex);
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(period);
            wakeUp.wait_until(lock, deadline,
                              [this] { return stopping.load(std::memory_order_acquire); });
            // Read before the flush, so the loop ends only after one more Flush has run following
            // the stop.
            ending = stopping.load(std::memory_order_acquire);
        }
        Flush();
    }
}

CoalescingLogger& GetRefusalLog()
{
    // Made after the default logger, so gone before it at exit.
    static CoalescingLogger log(&GetDefaultLogger(), 600000);
    return log;
}
