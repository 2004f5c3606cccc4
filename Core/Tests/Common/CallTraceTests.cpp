#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/CallTrace.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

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
};

} // namespace

TEST(CallTraceTest, EntryAndExitRecordsNumberTheCalls)
{
    LogCapture capture("", LogLevel::Debug);
    Traced::Run(5, "x");
    Traced::Run(6, "y");
    EXPECT_THROW(Traced::Run(-1, "z"), InvalidArgumentException);
    const auto records = capture.GetRecords();
    ASSERT_EQ(records.size(), 6u);
    const char* const texts[] = {
        "Traced::Run[1](5, x) entered",  "Traced::Run[1] exited (0 ms).",
        "Traced::Run[2](6, y) entered",  "Traced::Run[2] exited (0 ms).",
        "Traced::Run[3](-1, z) entered", "Traced::Run[3] exited (0 ms) with an exception.",
    };
    for (size_t index = 0; index < records.size(); ++index)
    {
        EXPECT_EQ(records[index].text, texts[index]);
        EXPECT_EQ(records[index].level, LogLevel::Debug);
    }
}

TEST(CallTraceTest, NothingBelowTheChosenLevel)
{
    {
        LogCapture capture("", LogLevel::Debug);
        Traced::NoArguments();
        EXPECT_TRUE(capture.GetRecords().empty());
    }
    LogCapture capture("", LogLevel::Trace);
    Traced::NoArguments();
    const auto records = capture.GetRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, "Traced::NoArguments[1]() entered");
    EXPECT_EQ(records[0].level, LogLevel::Trace);
}
