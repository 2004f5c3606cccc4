#include "Common/Utils/ProcessTermination.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/LogExitFlush.h"
#include "Common/Log/Logger.h"

#include <Poco/AsyncChannel.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ProcessTerminationTestLocal {

namespace {
using namespace std::chrono_literals;

TEST(ProcessTerminationTest, InstalledHandlerReceivesEveryRequestInsteadOfTheDefault)
{
    std::vector<ProcessTerminationRequest> received;
    {
        const ScopedProcessTerminationHandler scoped(
            [&received](const ProcessTerminationRequest& request) { received.push_back(request); });
        TerminateProcess(ProcessTerminationRequest::Signal(SIGTERM, "user deleted"));
        TerminateProcess(ProcessTerminationRequest::Exit(129, "uncaught", 3000ms));
    }
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].kind, ProcessTerminationRequest::Kind::Signal);
    EXPECT_EQ(received[0].code, SIGTERM);
    EXPECT_EQ(received[0].reason, "user deleted");
    EXPECT_EQ(received[1].kind, ProcessTerminationRequest::Kind::Exit);
    EXPECT_EQ(received[1].code, 129);
    EXPECT_EQ(received[1].delay, 3000ms);

    // The scope restored the default: a handler installed now replaces an empty one.
    EXPECT_FALSE(SetProcessTerminationHandler([](const ProcessTerminationRequest&) {}));
    EXPECT_TRUE(SetProcessTerminationHandler({}));
}

TEST(ProcessTerminationTest, HandlerMayThrowToTheCaller)
{
    const ScopedProcessTerminationHandler scoped(
        [](const ProcessTerminationRequest&) { throw InvalidStateException("refused"); });
    EXPECT_THROW(TerminateProcess(ProcessTerminationRequest::Exit(1, "")), InvalidStateException);
}

using ProcessTerminationDeathTest = ::testing::Test;

TEST_F(ProcessTerminationDeathTest, DefaultExitsWithTheStatusAfterTheDelay)
{
    EXPECT_EXIT(TerminateProcess(ProcessTerminationRequest::Exit(129, "uncaught")),
                ::testing::ExitedWithCode(129), "");
    EXPECT_EXIT(
        {
            // Exits with 1 only when the delay was waited.
            static std::chrono::steady_clock::time_point started;
            started = std::chrono::steady_clock::now();
            std::atexit([] {
                if (std::chrono::steady_clock::now() - started < 100ms)
                {
                    std::_Exit(2);
                }
            });
            DefaultTerminateProcess(ProcessTerminationRequest::Exit(1, "timeout", 100ms));
        },
        ::testing::ExitedWithCode(1), "");
}

TEST_F(ProcessTerminationDeathTest, ForcedExitFlushesTheLogThenSkipsExitHandlers)
{
    // Other threads may still run when a forced termination ends the process: the exit handlers
    // and static destructors must not run under them, but the log must be complete.
    const std::filesystem::path logFile = std::filesystem::temp_directory_path() /
                                          ("forced-exit-" + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(logFile);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
            GetDefaultLogger().InitFileLog(logFile.string(), 0);
            std::atexit([] { std::_Exit(3); });
            GetDefaultLogger().Log(LogLevel::Fatal, "the last words");
            DefaultTerminateProcess(ProcessTerminationRequest::ForcedExit(1, "timeout", 100ms));
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
    std::ifstream written(logFile);
    const std::string text((std::istreambuf_iterator<char>(written)),
                           std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("the last words"), std::string::npos) << text;
    std::filesystem::remove(logFile);
}

// A sink that takes the records before the other thread's and stops at that thread's first: once
// one of those is queued the log's queue never drains, however the threads are scheduled (a sink
// that was merely slower than the thread drained the queue whenever a loaded machine left the
// thread without a core for a few of its records).
class StallingSink final : public Poco::Channel
{
public:
    void log(const Poco::Message& message) override
    {
        std::unique_lock lock(mutex);
        texts.push_back(message.getText());
        if (message.getText() == StallsAt)
        {
            // Never woken: the child process ends under it.
            stalled.wait(lock, [] { return false; });
        }
    }

    bool Received(const std::string& text)
    {
        std::lock_guard lock(mutex);
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    static constexpr const char* StallsAt = "still busy";

private:
    std::mutex mutex;
    std::condition_variable stalled;
    std::vector<std::string> texts;
};

TEST_F(ProcessTerminationDeathTest, LogFlushEndsAtItsLimitWhileAnotherThreadKeepsLogging)
{
    // Replaces the log's channel and leaves a thread logging: only in a child of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            GetDefaultLogger();
            Poco::AutoPtr<StallingSink> sink(new StallingSink);
            Poco::Logger::root().setChannel(new Poco::AsyncChannel(sink));
            GetDefaultLogger().Log(LogLevel::Fatal, "before the flush");
            static std::atomic<bool> logged{false};
            std::thread([] {
                for (;;)
                {
                    GetDefaultLogger().Log(LogLevel::Fatal, StallingSink::StallsAt);
                    logged = true;
                    std::this_thread::sleep_for(1ms);
                }
            }).detach();
            for (int waited = 0; !logged; ++waited)
            {
                if (waited == 5000)
                {
                    std::fputs("the other thread never logged\n", stderr);
                    std::_Exit(5);
                }
                std::this_thread::sleep_for(1ms);
            }
            const auto started = std::chrono::steady_clock::now();
            const bool flushed = FlushLogForExit(300ms);
            const auto took = std::chrono::steady_clock::now() - started;
            int status = 0;
            if (flushed)
            {
                std::fputs("reported flushed although the queue never drained\n", stderr);
                status = 2;
            }
            else if (took < 300ms || took > 5s)
            {
                std::fputs("did not return at its limit\n", stderr);
                status = 3;
            }
            else if (!sink->Received("before the flush"))
            {
                std::fputs("lost a record queued before the flush\n", stderr);
                status = 4;
            }
            std::_Exit(status);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ProcessTerminationDeathTest, DefaultSendsTheSignalToTheOwnProcess)
{
    EXPECT_EXIT(
        {
            TerminateProcess(ProcessTerminationRequest::Signal(SIGTERM, "requested"));
            // The signal is delivered before kill returns to a single-threaded process.
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

TEST(ProcessTerminationTest, FailedSignalIsASystemException)
{
    try
    {
        DefaultTerminateProcess(ProcessTerminationRequest::Signal(-1, "no such signal"));
        FAIL() << "an invalid signal was sent";
    }
    catch (const SystemException& error)
    {
        EXPECT_NE(std::string(error.what()).find("System error " + std::to_string(EINVAL)),
                  std::string::npos);
    }
}
} // namespace

} // namespace ProcessTerminationTestLocal
