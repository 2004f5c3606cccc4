#include "Platform/Unix/ProcessTermination.h"

#include "Common/Log/Logger.h"
#include "Platform/Unix/PlatformUnix.h"

#include <mutex>

void TerminateProcessOnce(const std::string& reason)
{
    // A flag under a mutex rather than std::call_once: a call_once whose function throws must
    // leave the flag unset for the next caller, which some runtimes get wrong (the thread
    // sanitizer's leaves every later caller waiting forever).
    static std::mutex mutex;
    static bool terminated = false;
    const std::lock_guard<std::mutex> lock(mutex);
    if (terminated)
    {
        return;
    }
    if (!reason.empty())
    {
        const auto& log = GetDefaultLogger();
        if (log.IsEnabled(LogLevel::Info))
        {
            log.Log(LogLevel::Info, "Terminating on ", reason);
        }
    }
    PlatformUnix::RequestProcessTermination(reason);
    terminated = true;
}
