#pragma once

#include "Common/Utils/ProcessTermination.h"

#include <string>

// Ends the own process once per run: the first call that returns normally logs
// "Terminating on <reason>" at info level on the default logger (only for a non-empty reason)
// and requests termination with SIGTERM (PlatformUnix::RequestProcessTermination, through the
// process-termination hook). Later calls do nothing and log nothing. A call that throws
// (the signal could not be sent) does not count, so a later call tries again. Thread-safe:
// concurrent callers wait until the first has finished.
void TerminateProcessOnce(const std::string& reason);

// Lets the next TerminateProcessOnce request termination again. For a host whose termination
// handler does not end the process (the Python module ends the filespace link instead and goes
// on): once it has answered a request, a later cause, such as a second deleted snapshot after a
// new link, must reach the handler rather than be taken for a consequence of the first.
// Thread-safe.
void AllowProcessTerminationAgain();
