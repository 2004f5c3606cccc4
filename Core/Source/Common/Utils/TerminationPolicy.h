#pragma once

#include "Common/Log/Logger.h"
#include "Common/Utils/ProcessTermination.h"

#include <exception>

// Decides whether an exception escaping a guarded operation ends the process, and with which exit
// status. The block cache implements it; its page file and the terminating key store ask it.
class TerminationPolicy
{
public:
    virtual ~TerminationPolicy() = default;

    // Whether an escaping exception ends the process now.
    virtual bool ShouldTerminate() const = 0;

    // The exit status to end the process with.
    virtual int GetExitCode() const = 0;
};

// The one termination guard of the cache's stores. When its scope ends while an exception is
// propagating out of it and the policy (read at construction; may be null) answers
// ShouldTerminate, it logs "Terminating due to uncaught exceptions." at fatal level on the default
// logger and ends the process through TerminateProcess as a forced exit with the policy's status,
// so the bookkeeping and the page file are never left half-changed behind a running process.
// Otherwise it does nothing and the exception goes on.
class TerminateOnError
{
public:
    static constexpr const char* terminationMessage = "Terminating due to uncaught exceptions.";

    explicit TerminateOnError(const TerminationPolicy* policy) noexcept
        : policy(policy)
        , exceptionsAtEntry(std::uncaught_exceptions())
    {}

    TerminateOnError(const TerminateOnError&) = delete;
    TerminateOnError& operator=(const TerminateOnError&) = delete;

    ~TerminateOnError()
    {
        if (std::uncaught_exceptions() > exceptionsAtEntry)
        {
            TerminateIfAsked(policy);
        }
    }

    // Ends the process when the policy asks for it; returns when it does not, or when a replaced
    // termination handler returned or failed.
    static void TerminateIfAsked(const TerminationPolicy* policy) noexcept
    {
        try
        {
            if (policy == nullptr || !policy->ShouldTerminate())
            {
                return;
            }
            try
            {
                Logger& log = GetDefaultLogger();
                if (log.IsEnabled(LogLevel::Fatal))
                {
                    log.Log(LogLevel::Fatal, terminationMessage);
                }
            }
            catch (...)
            {}
            // Forced: other threads keep running (and logging), and the exit handlers and static
            // destructors of a normal exit would tear down what they still use.
            TerminateProcess(
                ProcessTerminationRequest::ForcedExit(policy->GetExitCode(), terminationMessage));
        }
        catch (...)
        {
            // A replaced termination handler that fails leaves the original exception to go on.
        }
    }

private:
    const TerminationPolicy* policy;
    int exceptionsAtEntry;
};
