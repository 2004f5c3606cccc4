#include "Actors/StackContext.h"
#include "Common/Log/Logger.h"
#include "Common/Thread/AlternateSignalStack.h"
#include "DevSupport/CrashHandlers.h"
#include "DevSupport/CrashReportText.h"

#include <boost/context/fiber.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

volatile bool stopRecursion = false;

[[gnu::noinline]] int Recurse(int depth)
{
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    if (stopRecursion)
    {
        return frame[0];
    }
    return Recurse(depth + 1) + frame[0];
}

// Left to fault in sanitizer builds too: the crash handlers must see the SIGSEGV.
[[gnu::noinline]] __attribute__((no_sanitize("null"))) void DereferenceNull()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

// Hands boost's fiber the project's own fiber stack, which ends in a guard page.
struct GuardedStackAllocator
{
    StackContext* stack;

    boost::context::stack_context allocate()
    {
        stack->Allocate();
        boost::context::stack_context context;
        context.size = stack->size;
        context.sp = stack->top;
        return context;
    }

    void deallocate(boost::context::stack_context&) noexcept { stack->Free(); }
};

class CrashHandlersDeathTest : public ::testing::Test
{
protected:
    CrashHandlersDeathTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// One report starts with the time and the cause; frames follow on their own lines.
const std::string reportOf = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\\.[0-9]{6}Z \\| ";

} // namespace

TEST_F(CrashHandlersDeathTest, NullDereferenceReportsSigsegvWithFrames)
{
    EXPECT_EXIT(
        {
            InstallCrashHandlers();
            DereferenceNull();
        },
        ::testing::KilledBySignal(SIGSEGV), reportOf + "SIGSEGV at  0# [^\n]+\n 1# ");
}

TEST_F(CrashHandlersDeathTest, ExceptionLeavingAThreadReportsTerminateThenSigabrt)
{
    // Installing twice must not chain the handler to itself: one "Terminate", then "SIGABRT".
    EXPECT_EXIT(
        {
            InstallCrashHandlers();
            InstallCrashHandlers();
            std::thread([] { throw std::runtime_error("escaped"); }).join();
        },
        ::testing::KilledBySignal(SIGABRT), "\\| Terminate at[^|]*\\| SIGABRT at[^|]*$");
}

TEST_F(CrashHandlersDeathTest, ExitReportsUnlessMarkedExpected)
{
    EXPECT_EXIT(
        {
            InstallCrashHandlers();
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), reportOf + "UnexpectedExit at");
    EXPECT_EXIT(
        {
            InstallCrashHandlers();
            MarkExpectedExit();
            std::exit(4);
        },
        ::testing::ExitedWithCode(4), "^$");
}

TEST_F(CrashHandlersDeathTest, StackOverflowOnAWorkerThreadAndOnAFiberStillReports)
{
    EXPECT_EXIT(
        {
            InstallCrashHandlers();
            std::thread([] {
                EnsureAlternateSignalStack();
                Recurse(0);
            }).join();
        },
        ::testing::KilledBySignal(SIGSEGV), reportOf + "SIGSEGV at");
    EXPECT_EXIT(
        {
            InstallCrashHandlers();
            StackContext stack;
            boost::context::fiber fiber(std::allocator_arg, GuardedStackAllocator{&stack},
                                        [](boost::context::fiber&& caller) {
                                            Recurse(0);
                                            return std::move(caller);
                                        });
            std::move(fiber).resume();
        },
        ::testing::KilledBySignal(SIGSEGV), reportOf + "SIGSEGV at");
}

TEST_F(CrashHandlersDeathTest, ThreadsCrashingTogetherGiveOneReport)
{
    EXPECT_EXIT(
        {
            InstallCrashHandlers();
            std::atomic<bool> go{false};
            std::vector<std::thread> threads;
            for (int i = 0; i < 4; ++i)
            {
                threads.emplace_back([&] {
                    while (!go)
                    {}
                    DereferenceNull();
                });
            }
            go = true;
            for (auto& thread : threads)
            {
                thread.join();
            }
        },
        ::testing::KilledBySignal(SIGSEGV), "^[^|]*\\| SIGSEGV at[^|]*$");
}

TEST_F(CrashHandlersDeathTest, ReportReachesTheProcessLogFile)
{
    // The same in the death-test child, which runs this body again in a process of its own.
    const auto path = std::filesystem::path(::testing::TempDir()) / "zt-crash-report-test.log";
    std::filesystem::remove(path);
    EXPECT_EXIT(
        {
            GetDefaultLogger().InitFileLog(path.string(), 0);
            InstallCrashHandlers();
            DereferenceNull();
        },
        ::testing::KilledBySignal(SIGSEGV), "SIGSEGV at");
    std::ifstream file(path);
    const std::string content((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
    EXPECT_THAT(content, ::testing::ContainsRegex(reportOf + "SIGSEGV at  0# "));
    std::filesystem::remove(path);
}

TEST(CrashReportTextTest, CutsAtItsCapacityAndFormatsWithoutTheLibrary)
{
    std::vector<char> buffer(crashReportCapacity + 1, 'x');
    CrashReportText text(buffer.data(), crashReportCapacity);
    text.Append(std::string(30000, 'a').c_str());
    text.Append(std::string(5000, 'b').c_str());
    EXPECT_EQ(text.Size(), crashReportCapacity);
    EXPECT_EQ(buffer[crashReportCapacity], '\0');
    EXPECT_EQ(buffer[crashReportCapacity - 1], 'b');

    // A later, shorter report holds only its own text.
    char small[128];
    CrashReportText times(small, sizeof(small) - 1);
    times.AppendUtcTime(951827696, 42); // 2000-02-29 12:34:56 UTC
    times.Append(" ");
    times.AppendUtcTime(-1, 999999);
    times.Append(" ");
    times.AppendDecimal(7, 2);
    times.AppendHex(0xABCDEF);
    EXPECT_STREQ(times.Data(),
                 "2000-02-29T12:34:56.000042 1969-12-31T23:59:59.999999  70000000000ABCDEF");
}
