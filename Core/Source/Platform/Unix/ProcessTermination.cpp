#include "Platform/Unix/ProcessTermination.h"

#include "Common/Log/Logger.h"
#include "Platform/Unix/PlatformUnix.h"

#include <mutex>

void TerminateProcessOnce(const std::string& reason)
{
    static std::once_flag terminated;
    std::call_once(terminated, [&reason] {
        if (!reason.empty())
        {
            const auto& log = GetDefaultLogger();
            if (log.IsEnabled(LogLevel::Info))
            {
                log.Log(LogLevel::Info, "Terminating on ", reason);
            }
        }
        PlatformUnix::RequestProcessTermination(reason);
    });
}
