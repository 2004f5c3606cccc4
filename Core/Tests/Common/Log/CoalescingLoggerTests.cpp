/*
 * Checks that repeated messages are written once at their first occurrence and then summed up,
 * with arguments and a count, when a period ends. A period ends by an explicit Flush, by
 * destruction or by the logger's own flush thread. Most tests use a very long period so that the
 * first two alone decide when summaries appear; the last one uses a short period and waits for the
 * thread. Output goes through a real Logger into a LogCapture of the same name, which the tests
 * read back.
 */
#include "../LogCapture.h"
#include "Common/Log/CoalescingLogger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Shared by the capture and the logger of the fixture; with different names the records would
// bypass the capture.
const std::string loggerName = "CoalescingLoggerTest";
// Long enough that the flush thread never flushes on its own during a test.
constexpr std::uint64_t hour = 3600000;

std::vector<std::string> Texts(const LogCapture& capture)
{
    std::vector<std::string> texts;
    for (const auto& record : capture.GetRecords())
    {
        texts.push_back(record.text);
    }
    return texts;
}

// The capture is built before the logger and destroyed after it. A CoalescingLogger is a local of
// the test body, so it ends before both, and the summaries its destructor writes still reach them.
class CoalescingLoggerTest : public testing::Test
{
protected:
    LogCapture capture{loggerName};
    Logger logger{loggerName};
};

TEST_F(CoalescingLoggerTest, RepeatedWarningIsWrittenOnceThenSummarised)
{
    struct Case
    {
        std::vector<std::string> arguments;
        std::vector<std::string> expectedAtFlush;
    };
    // The summary lists at most five arguments, then "...", while the count stays complete: seven
    // occurrences show 1 to 5 and "7 times". A single occurrence gets no summary, as its one
    // record has already told everything.
    const std::vector<Case> cases = {
        {{"a", "b", "c"}, {"Upload failed (arguments: a,b,c) [occurred 3 times]"}},
        {{"1", "2", "3", "4", "5", "6", "7"},
         {"Upload failed (arguments: 1,2,3,4,5,...) [occurred 7 times]"}},
        {{"only"}, {}},
    };
    for (const auto& test : cases)
    {
        // The round before left its "Upload failed 42" record behind.
        capture.Clear();
        CoalescingLogger coalescing(&logger, hour);
        for (const auto& argument : test.arguments)
        {
            coalescing.Log(LogLevel::Warning, "Upload failed", argument);
        }
        // The first occurrence appears at once with its own argument; the later ones are held back
        // until the flush.
        EXPECT_EQ(Texts(capture), std::vector<std::string>{"Upload failed " + test.arguments[0]});

        capture.Clear();
        coalescing.Flush();
        EXPECT_EQ(Texts(capture), test.expectedAtFlush);
        for (const auto& record : capture.GetRecords())
        {
            EXPECT_EQ(record.level, LogLevel::Warning);
        }

        // A new period starts: the next occurrence is written at once again.
        capture.Clear();
        coalescing.Log(LogLevel::Warning, "Upload failed", 42);
        EXPECT_EQ(Texts(capture), std::vector<std::string>{"Upload failed 42"});
    }
}

TEST_F(CoalescingLoggerTest, LevelsAreSeparateKeysAndNoticeIsNeverCoalesced)
{
    // The same text is used at three levels, so a key made of the text alone would merge them and
    // the counts below would be wrong.
    CoalescingLogger coalescing(&logger, hour);
    for (int i = 0; i < 2; ++i)
    {
        coalescing.Log(LogLevel::Warning, "Disk slow", i);
        coalescing.Log(LogLevel::Error, "Disk slow", i);
        coalescing.Log(LogLevel::Info, "Disk slow", i);
    }
    EXPECT_EQ(capture.GetRecords().size(), 4U); // warning 0, error 0, info 0, info 1
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Disk slow 1"));

    capture.Clear();
    coalescing.Flush();
    // The argument 0 was already written at once but is listed and counted again, so the summary
    // covers the whole period.
    EXPECT_TRUE(
        capture.Contains(LogLevel::Warning, "Disk slow (arguments: 0,1) [occurred 2 times]"));
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Disk slow (arguments: 0,1) [occurred 2 times]"));
    // Info was passed straight through both times, so it leaves nothing to sum up.
    EXPECT_EQ(capture.GetRecords().size(), 2U);
}

TEST_F(CoalescingLoggerTest, DroppedLevelsAreNeitherWrittenNorCounted)
{
    // Built after the fixture's capture, which had set the level to Trace, and before the
    // coalescing logger, so that the level still holds when that one is destroyed.
    ScopedLogLevel errorsOnly(LogLevel::Error, loggerName);
    CoalescingLogger coalescing(&logger, hour);
    coalescing.Log(LogLevel::Warning, "Retrying", 1);
    coalescing.Log(LogLevel::Warning, "Retrying", 2);
    coalescing.Flush();
    EXPECT_TRUE(capture.GetRecords().empty());
}

TEST_F(CoalescingLoggerTest, DestructionWritesPendingSummaries)
{
    {
        // No Flush is called and the period is an hour, so the summary can come only from the
        // destructor at the end of this block.
        CoalescingLogger coalescing(&logger, hour);
        coalescing.Log(LogLevel::Error, "Connection lost", "hub");
        coalescing.Log(LogLevel::Error, "Connection lost", "proxy");
    }
    EXPECT_EQ(Texts(capture), (std::vector<std::string>{
                                  "Connection lost hub",
                                  "Connection lost (arguments: hub,proxy) [occurred 2 times]"}));
}

TEST_F(CoalescingLoggerTest, ConcurrentOccurrencesAreAllCounted)
{
    CoalescingLogger coalescing(&logger, hour);
    std::vector<std::thread> threads;
    // Four threads with 1000 calls each share one key, so the total must be 4000. A lost update
    // would show as a smaller number.
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([&coalescing, t] {
            for (int i = 0; i < 1000; ++i)
            {
                coalescing.Log(LogLevel::Warning, "Timeout", t);
            }
        });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    // One record in all: whichever thread came first wrote it, and the other threads must not have
    // written a first occurrence of their own.
    EXPECT_EQ(capture.GetRecords().size(), 1U);
    capture.Clear();
    coalescing.Flush();
    const auto texts = Texts(capture);
    ASSERT_EQ(texts.size(), 1U);
    // Just the count is compared, because the order of the arguments depends on how the threads
    // were scheduled.
    EXPECT_NE(texts[0].find("[occurred 4000 times]"), std::string::npos) << texts[0];
}

TEST_F(CoalescingLoggerTest, FlushThreadSummarisesEveryPeriod)
{
    CoalescingLogger coalescing(&logger, 5);
    // Waits for the thread's own flush, not for a particular moment; pairs are logged until one
    // pair falls into a single period.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A flush may fall between the two calls and split the pair, hence the repetition. The
    // fragment leaves out the closing parenthesis, so a period that gathered x,y,x,y matches as
    // well. The deadline keeps a logger that never flushes from hanging the test.
    while (!capture.Contains(LogLevel::Warning, "Slow request (arguments: x,y") &&
           std::chrono::steady_clock::now() < deadline)
    {
        coalescing.Log(LogLevel::Warning, "Slow request", "x");
        coalescing.Log(LogLevel::Warning, "Slow request", "y");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The loop also ends at the deadline, so success has to be established here.
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Slow request (arguments: x,y"));
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, " times]"));
}

} // namespace
