#include "DevSupport/DebugActions.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "DevSupport/DebugPointManager.h"

#include <signal.h>
#include <unistd.h>

#include <thread>

namespace {

std::mutex waitSleepMutex;
DebugWaitSleep waitSleep = [](std::chrono::seconds duration) {
    std::this_thread::sleep_for(duration);
};

void LogFatal(const std::string& text)
{
    auto& log = GetDefaultLogger();
    if (log.IsEnabled(LogLevel::Fatal))
    {
        log.Log(LogLevel::Fatal, text);
    }
}

// Kept from being folded into a loop: each level's frame is used after the deeper call returns.
volatile bool stopRecursion = false;

[[gnu::noinline]] int RecurseWithoutBound(int depth)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (stopRecursion)
    {
        return frame[0];
    }
    return RecurseWithoutBound(depth + 1) + frame[0];
}

} // namespace

void DebugAction::Fire(const DebugPoint& point)
{
    LogFatal("Fire(" + name + ") at " + point.GetFile() + ":" + std::to_string(point.GetLine()) +
             " in " + point.GetFunction());
    DoFire();
}

void DebugPoint::Fire(DebugAction& current) const
{
    current.Fire(*this);
}

DebugWaitSleep SetDebugWaitSleep(DebugWaitSleep sleep)
{
    std::lock_guard lock(waitSleepMutex);
    std::swap(waitSleep, sleep);
    return sleep;
}

void RunDebugWaitSleep(std::chrono::seconds duration)
{
    DebugWaitSleep sleep;
    {
        std::lock_guard lock(waitSleepMutex);
        sleep = waitSleep;
    }
    sleep(duration);
}

void SuspendAction::DoFire()
{
    std::unique_lock lock(mutex);
    never.wait(lock, [] { return false; });
}

void CrashAction::DoFire()
{
    ::kill(::getpid(), SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// The null check of the undefined-behaviour sanitizer would end the process before the fault
// reaches the crash handlers, which this action is there to exercise.
__attribute__((no_sanitize("null"))) void SegfaultAction::DoFire()
{
    LogFatal("Generating a segfault...");
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

void StackOverflowAction::DoFire()
{
    LogFatal("Generating a stack overflow...");
    RecurseWithoutBound(0);
}

std::vector<std::shared_ptr<DebugAction>> MakeDebugActions()
{
    return {
        std::make_shared<CrashAction>(),
        std::make_shared<SuspendAction>(),
        std::make_shared<RaiseAction<DataCorruptedException>>(
            "DataCorruptedException",
            [] { return DataCorruptedException("Detected data corruption."); }),
        std::make_shared<WaitAction<3>>(),
        std::make_shared<WaitAction<15>>(),
        std::make_shared<RaiseAction<AssertionFailedException>>(
            "AssertionFailedException", [] { return AssertionFailedException(); }),
        std::make_shared<RaiseAction<InvalidArgumentException>>(
            "InvalidArgumentException", [] { return InvalidArgumentException(); }),
        std::make_shared<RaiseAction<InitException>>("InitException",
                                                     [] { return InitException(); }),
        std::make_shared<RaiseAction<IoException>>("IoException", [] { return IoException(); }),
        std::make_shared<SegfaultAction>(),
        std::make_shared<StackOverflowAction>(),
    };
}
