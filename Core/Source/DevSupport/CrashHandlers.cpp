#include "DevSupport/CrashHandlers.h"

#include "Common/Log/CrashLogFile.h"
#include "Common/Thread/AlternateSignalStack.h"
#include "DevSupport/CrashReportText.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

constexpr int maxFrames = 16;
// The report's own frames: DumpCrashReport, the handler and the signal return or the library's
// terminate.
constexpr int skippedFrames = 3;
constexpr int crashSignals[] = {SIGILL, SIGABRT, SIGFPE, SIGSEGV};

char reportBuffer[crashReportCapacity + 1];
std::terminate_handler previousTerminateHandler = nullptr;
std::atomic<bool> expectedExit{false};
std::atomic<bool> installed{false};
// The thread that writes reports; 0 until the first report. Other threads that fail meanwhile
// wait for the process to end instead of overwriting the shared buffer.
std::atomic<long> reportingThread{0};

void WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t written = ::write(fd, data, size);
        if (written <= 0)
        {
            return;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void AppendFrames(CrashReportText& text)
{
    void* frames[maxFrames + skippedFrames];
    const int count = ::backtrace(frames, maxFrames + skippedFrames);
    for (int i = skippedFrames; i < count; ++i)
    {
        text.AppendDecimal(static_cast<uint64_t>(i - skippedFrames), 2);
        text.Append("# ");
        Dl_info info{};
        const bool known = ::dladdr(frames[i], &info) != 0;
        if (known && info.dli_sname != nullptr)
        {
            text.Append(info.dli_sname);
        }
        else
        {
            text.Append("0x");
            text.AppendHex(reinterpret_cast<uintptr_t>(frames[i]));
        }
        if (known && info.dli_fname != nullptr && info.dli_fname[0] != '\0')
        {
            text.Append(" in ");
            text.Append(info.dli_fname);
        }
        text.Append("\n");
    }
}

bool MayReport()
{
    const long self = ::syscall(SYS_gettid);
    long expected = 0;
    return reportingThread.compare_exchange_strong(expected, self) || expected == self;
}

} // namespace

void DumpCrashReport(const char* causeName, std::terminate_handler chained)
{
    if (!MayReport())
    {
        // Another thread reports and then ends the process.
        for (;;)
        {
            ::pause();
        }
    }
    CrashReportText text(reportBuffer, crashReportCapacity);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    text.AppendUtcTime(now.tv_sec, now.tv_nsec / 1000);
    text.Append("Z | ");
    text.Append(causeName);
    text.Append(" at ");
    AppendFrames(text);

    WriteAll(STDERR_FILENO, text.Data(), text.Size());
    WriteAll(STDERR_FILENO, "\n", 1);
    const int logFile = OpenCrashLogFile();
    if (logFile >= 0)
    {
        WriteAll(logFile, text.Data(), text.Size());
        WriteAll(logFile, "\n", 1);
        ::close(logFile);
    }
    if (chained != nullptr)
    {
        chained();
    }
}

void OnTerminate()
{
    DumpCrashReport("Terminate",
                    previousTerminateHandler != nullptr ? previousTerminateHandler : std::abort);
}

void OnUnexpectedExit()
{
    if (!expectedExit.load())
    {
        DumpCrashReport("UnexpectedExit", nullptr);
    }
}

void OnCrashSignal(int signal)
{
    const char* name = "Unrecognized signal";
    switch (signal)
    {
    case SIGILL:
        name = "SIGILL";
        break;
    case SIGABRT:
        name = "SIGABRT";
        break;
    case SIGFPE:
        name = "SIGFPE";
        break;
    case SIGSEGV:
        name = "SIGSEGV";
        break;
    default:
        break;
    }
    DumpCrashReport(name, nullptr);
    struct sigaction defaultAction
    {};
    defaultAction.sa_handler = SIG_DFL;
    ::sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signal, &defaultAction, nullptr);
    // Delivered once the handler returns: the process ends with the signal it would have died of.
    ::raise(signal);
}

void MarkExpectedExit()
{
    expectedExit.store(true);
}

void InstallCrashHandlers()
{
    if (installed.exchange(true))
    {
        return;
    }
    EnsureAlternateSignalStack();
    // The first backtrace loads the unwinder, which allocates: do it now, not in a handler.
    void* warmUp[1];
    ::backtrace(warmUp, 1);

    previousTerminateHandler = std::set_terminate(OnTerminate);
    std::atexit(OnUnexpectedExit);
    struct sigaction action
    {};
    action.sa_handler = OnCrashSignal;
    action.sa_flags = SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    for (const int signal : crashSignals)
    {
        ::sigaction(signal, &action, nullptr);
    }
}
