#include "Platform/Unix/PlatformUnix.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/ProcessTermination.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

void PlatformUnix::RequestProcessTermination(const std::string& reason)
{
    TerminateProcess(ProcessTerminationRequest::Signal(SIGTERM, reason));
}

void SetEnvironmentValue(const std::string& name, const std::string& value)
{
    if (name.empty() || name.find('=') != std::string::npos)
    {
        THROW_EXCEPTION(InvalidArgumentException(), "Invalid environment variable name:", name);
    }
    if (setenv(name.c_str(), value.c_str(), 1) != 0)
    {
        THROW_EXCEPTION(SystemException("System error " + std::to_string(errno)), name);
    }
}

int GetNoSpaceErrorCode()
{
    return -28;
}

void OnDatabaseDirectoryCreated(const std::string& /*path*/)
{}
