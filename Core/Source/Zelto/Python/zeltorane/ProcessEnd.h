#pragma once

// A Python program must never lose its interpreter because a component of the daemon asked the
// process to end (a hub service telling the client to terminate, the snapshot of a snapshot link
// deleted, a forced stop). The module replaces the process's termination step: the request is
// logged and remembered, the next `Daemon` call ends the filespace link (the client stops) and
// raises an ordinary RuntimeError with the reason, and the program goes on: it can link again.

#include <optional>
#include <string>

// Installs the replacement termination handler; the module calls it at import. Calling it again
// keeps the request already remembered.
void InstallPythonTerminationHandler();

// The reason of the first termination request since the handler was installed, if any.
std::optional<std::string> GetTerminationRequest();

// "The filespace link ended: <reason>", the text of the error a call raises for a request.
std::string LinkEndedText(const std::string& reason);

// Throws std::runtime_error with LinkEndedText while a request is remembered. Call at the start
// of every FileSystem and Connect method.
void ThrowIfTerminationRequested();

// Forgets the remembered request once its link was ended (or the daemon stopped), and lets the
// process's components ask again (AllowProcessTerminationAgain).
void ClearTerminationRequest();
