#include "Zelto/Python/zeltorane/ProcessEnd.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "Common/Utils/ProcessTermination.h"
#include "Platform/Unix/ProcessTermination.h"

#include <mutex>
#include <stdexcept>

namespace ProcessEndLocal {

std::mutex mutex;
std::optional<std::string> request;

// Used when a component asks without saying why, so that the error never comes up empty.
constexpr const char* kUnexplainedRequest = "The process was asked to terminate.";

void RememberRequest(const ProcessTerminationRequest& terminationRequest)
{
    const std::string reason =
        terminationRequest.reason.empty() ? kUnexplainedRequest : terminationRequest.reason;
    GetDefaultLogger().Log(LogLevel::Warning,
                           "Process termination requested; the Python interpreter keeps running, "
                           "the filespace link ends at the next Daemon call: ",
                           reason);
    std::lock_guard lock(mutex);
    // The first request names the cause; later ones are its consequences.
    if (!request)
    {
        request = reason;
    }
}

} // namespace ProcessEndLocal

void InstallPythonTerminationHandler()
{
    SetProcessTerminationHandler(&ProcessEndLocal::RememberRequest);
}

std::optional<std::string> GetTerminationRequest()
{
    std::lock_guard lock(ProcessEndLocal::mutex);
    return ProcessEndLocal::request;
}

std::string LinkEndedText(const std::string& reason)
{
    return "The filespace link ended: " + reason;
}

void ThrowIfTerminationRequested()
{
    if (auto reason = GetTerminationRequest())
    {
        // An ordinary error, not SystemExit: a program that does not expect it must not end.
        throw std::runtime_error(LinkEndedText(*reason));
    }
}

void ClearTerminationRequest()
{
    std::lock_guard lock(ProcessEndLocal::mutex);
    ProcessEndLocal::request.reset();
    // The request is answered and the process goes on: a later cause must reach the handler.
    AllowProcessTerminationAgain();
}
