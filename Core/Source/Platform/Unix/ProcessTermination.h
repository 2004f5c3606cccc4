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
