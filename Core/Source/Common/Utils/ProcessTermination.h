#pragma once

#include <chrono>
#include <functional>
#include <string>

// The one way the process ends itself. Every component that terminates the process (the
// requested termination, the actor system's forced termination, the terminating key store, ...)
// logs its own message and then hands its final step to TerminateProcess. By default that step
// is carried out as asked; an embedding that must not lose its process (the Python binding) or a
// test replaces the handler with SetProcessTerminationHandler.
//
//     // after writing "Forcefully terminating the process!" to standard error and the log:
//     TerminateProcess(ProcessTerminationRequest::ForcedExit(1, text, std::chrono::seconds(3)));

struct ProcessTerminationRequest
{
    enum class Kind
    {
        Signal,    // send the signal `code` to the own process
        Exit,      // end the process through the normal exit path with the status `code`
        ForcedExit // write out the log, then end the process at once with the status `code`,
                   // running no exit handler and no static destructor: other threads may still
                   // be running (actors that did not stop), and those would race with them
    };

    Kind kind = Kind::Exit;
    int code = 0;
    // Waited before the final step (the actor system lets its message reach the log first).
    std::chrono::milliseconds delay{0};
    // What the caller logged about the termination; for a replacement handler to report.
    std::string reason;

    static ProcessTerminationRequest Signal(int signal, std::string reason);
    static ProcessTerminationRequest Exit(int status, std::string reason,
                                          std::chrono::milliseconds delay = {});
    static ProcessTerminationRequest ForcedExit(int status, std::string reason,
                                                std::chrono::milliseconds delay = {});
};

using ProcessTerminationHandler = std::function<void(const ProcessTerminationRequest&)>;

// Hands the request to the installed handler, or to DefaultTerminateProcess when none is
// installed. Returns only when the request could not end the process (a replacement handler
// returned, or the signal was delivered but not yet acted upon); callers then go on as after a
// failed termination. Throws what the handler throws. Thread-safe; the handler runs outside any
// lock of this module, so it may install another handler.
void TerminateProcess(const ProcessTerminationRequest& request);

// Installs handler (an empty handler restores the default) and returns the one it replaces.
// Thread-safe.
ProcessTerminationHandler SetProcessTerminationHandler(ProcessTerminationHandler handler);

// Carries the request out: waits the delay, then either sends the signal to the own process
// (throws SystemException "System error <errno>" when kill fails), calls std::exit with the
// status, or, for a forced exit, flushes the log (waiting at most two seconds for it, as other
// threads may keep logging) and the standard streams and calls _exit (neither returns).
void DefaultTerminateProcess(const ProcessTerminationRequest& request);

// Installs a handler for the lifetime of the object and restores the previous one afterwards.
class ScopedProcessTerminationHandler
{
public:
    explicit ScopedProcessTerminationHandler(ProcessTerminationHandler handler);
    ~ScopedProcessTerminationHandler();
    ScopedProcessTerminationHandler(const ScopedProcessTerminationHandler&) = delete;
    ScopedProcessTerminationHandler& operator=(const ScopedProcessTerminationHandler&) = delete;

private:
    ProcessTerminationHandler previous;
};
