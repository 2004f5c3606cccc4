#pragma once

// A Python program must never lose its interpreter because a component of the daemon asked the
// process to end (a hub service telling the client to terminate, a forced stop). The module
// replaces the process's termination step: the request is logged and remembered, and every later
// `Daemon` or `FileSystem` call but `stop` raises SystemExit with its reason instead.

#include <optional>
#include <string>

// Installs the replacement termination handler; the module calls it at import. Calling it again
// keeps the request already remembered.
void InstallPythonTerminationHandler();

// The reason of the first termination request since the handler was installed, if any.
std::optional<std::string> GetTerminationRequest();

// Throws TerminateClientException with the remembered reason when the process was asked to end;
// the error translation turns it into SystemExit. Call at the start of every method but `stop`.
void ThrowIfTerminationRequested();
