#pragma once

// Decides whether an exception escaping a guarded operation ends the process, and with which exit
// status. The block cache implements it; the terminating key store asks it.
class TerminationPolicy
{
public:
    virtual ~TerminationPolicy() = default;

    // Whether an escaping exception ends the process now.
    virtual bool ShouldTerminate() const = 0;

    // The exit status to end the process with.
    virtual int GetExitCode() const = 0;
};
