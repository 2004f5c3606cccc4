#include "Platform/Unix/ProcessTermination.h"

#include "Common/Log/Logger.h"
#include "Platform/Unix/PlatformUnix.h"

#include <mutex>

namespace ProcessTerminationLocal {

// A flag under a mutex rather than std::call_once: a call_once whose function throws must leave
// the flag unset for the next caller, which some runtimes get wrong (the thread sanitizer's
// leaves every later caller waiting forever).
std::mutex mutex;
bool terminated = false;

} // namespace ProcessTerminationLocal

void TerminateProcessOnce(const std::string& reason)
{
    using namespace ProcessTerminationLocal;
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

void AllowProcessTerminationAgain()
{
    const std::lock_guard<std::mutex> lock(ProcessTerminationLocal::mutex);
    ProcessTerminationLocal::terminated = false;
}
