#include "Common/Utils/ProcessTermination.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/LogExitFlush.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {
// Long enough for a queue that drains to be written out; bounded because other threads may keep
// logging, and then the queue never drains.
constexpr std::chrono::seconds logFlushLimit{2};

std::mutex handlerMutex;
ProcessTerminationHandler installedHandler;
} // namespace

ProcessTerminationRequest ProcessTerminationRequest::Signal(int signal, std::string reason)
{
    return ProcessTerminationRequest{Kind::Signal, signal, {}, std::move(reason)};
}

ProcessTerminationRequest ProcessTerminationRequest::Exit(int status, std::string reason,
                                                          std::chrono::milliseconds delay)
{
    return ProcessTerminationRequest{Kind::Exit, status, delay, std::move(reason)};
}

ProcessTerminationRequest ProcessTerminationRequest::ForcedExit(int status, std::string reason,
                                                                std::chrono::milliseconds delay)
{
    return ProcessTerminationRequest{Kind::ForcedExit, status, delay, std::move(reason)};
}

void TerminateProcess(const ProcessTerminationRequest& request)
{
    ProcessTerminationHandler handler;
    {
        std::lock_guard lock(handlerMutex);
        handler = installedHandler;
    }
    if (handler)
    {
        handler(request);
    }
    else
    {
        DefaultTerminateProcess(request);
    }
}

ProcessTerminationHandler SetProcessTerminationHandler(ProcessTerminationHandler handler)
{
    std::lock_guard lock(handlerMutex);
    std::swap(installedHandler, handler);
    return handler;
}

void DefaultTerminateProcess(const ProcessTerminationRequest& request)
{
    if (request.delay.count() > 0)
    {
        std::this_thread::sleep_for(request.delay);
    }
    if (request.kind == ProcessTerminationRequest::Kind::Exit)
    {
        std::exit(request.code);
    }
    if (request.kind == ProcessTerminationRequest::Kind::ForcedExit)
    {
        try
        {
            FlushLogForExit(logFlushLimit);
            std::cout.flush();
            std::cerr.flush();
            std::fflush(nullptr);
        }
        catch (...)
        {
            // The process ends all the same.
        }
        ::_exit(request.code);
    }
    if (kill(getpid(), request.code) != 0)
    {
        THROW_EXCEPTION(SystemException("System error " + std::to_string(errno)));
    }
}

ScopedProcessTerminationHandler::ScopedProcessTerminationHandler(ProcessTerminationHandler handler)
    : previous(SetProcessTerminationHandler(std::move(handler)))
{}

ScopedProcessTerminationHandler::~ScopedProcessTerminationHandler()
{
    SetProcessTerminationHandler(std::move(previous));
}
