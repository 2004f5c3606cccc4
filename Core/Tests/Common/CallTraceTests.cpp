/*
 * Checks the log records that a traced call leaves on entry and exit, including their level, call
 * number and arguments. The helper functions do the tracing, and a capture object collects what
 * passes its level.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/CallTrace.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

struct Traced
{
    static int Run(int value, const std::string& text)
    {
        TRACE_CALL(LogLevel::Debug, value, text);
        if (value < 0)
        {
            THROW_EXCEPTION(InvalidArgumentException(), value);
        }
        return value;
    }

    static void NoArguments() { TRACE_CALL(LogLevel::Trace); }

    // Admits its own level only after its entry.
    static void RaisesTheLevel()
    {
        // The capture admits only Debug here, so no entry is written. Although Trace is admitted
        // by the time the function returns, the exit must stay silent too, or the log would show
        // an exit without its entry.
        TRACE_CALL(LogLevel::Trace);
        SetLogLevel("", static_cast<int>(LogLevel::Trace));
    }
};

} // namespace

TEST(CallTraceTest, EntryAndExitRecordsNumberTheCalls)
{
    LogCapture capture("", LogLevel::Debug);
    Traced::Run(5, "x");
    Traced::Run(6, "y");
    // The third call leaves by exception: its exit record must still appear, at the same level,
    // and say so.
    EXPECT_THROW(Traced::Run(-1, "z"), InvalidArgumentException);
    const auto records = capture.GetRecords();
    ASSERT_EQ(records.size(), 6u);
    // The duration depends on the machine's load: only its form is fixed.
    const char* const patterns[] = {
        R"(Traced::Run\[1\]\(5, x\) entered)",
        R"(Traced::Run\[1\] exited \([0-9]+ ms\)\.)",
        R"(Traced::Run\[2\]\(6, y\) entered)",
        R"(Traced::Run\[2\] exited \([0-9]+ ms\)\.)",
        R"(Traced::Run\[3\]\(-1, z\) entered)",
        R"(Traced::Run\[3\] exited \([0-9]+ ms\) with an exception\.)",
    };
    for (size_t index = 0; index < records.size(); ++index)
    {
        EXPECT_TRUE(std::regex_match(records[index].text, std::regex(patterns[index])))
            << records[index].text;
        EXPECT_EQ(records[index].level, LogLevel::Debug);
    }
}

TEST(CallTraceTest, NothingBelowTheChosenLevel)
{
    {
        // The inner scope ends this capture before the one at Trace level begins.
        LogCapture capture("", LogLevel::Debug);
        Traced::NoArguments();
        EXPECT_TRUE(capture.GetRecords().empty());
    }
    LogCapture capture("", LogLevel::Trace);
    Traced::NoArguments();
    const auto records = capture.GetRecords();
    ASSERT_EQ(records.size(), 2u);
    // The number is 1 although the function already ran once above: a call filtered out by level
    // does not use up a number.
    EXPECT_EQ(records[0].text, "Traced::NoArguments[1]() entered");
    EXPECT_EQ(records[0].level, LogLevel::Trace);
}

TEST(CallTraceTest, NoExitRecordWithoutAnEntryRecord)
{
    LogCapture capture("", LogLevel::Debug);
    Traced::RaisesTheLevel();
    EXPECT_TRUE(capture.GetRecords().empty());
}
