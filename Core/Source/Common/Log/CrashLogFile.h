#pragma once

// Where a crash report reaches the process log: the path of the log file, kept in static storage
// so that a signal handler can open and append to it without locks or allocation. The default
// logger records the path whenever it (re)opens its file log.

#include <string>

// Records the path of the process log file; an empty path forgets it. Thread-safe.
void SetCrashLogFilePath(const std::string& path);

// Opens the recorded file for appending and returns its descriptor, or -1 when no path is
// recorded or the file cannot be opened. Async-signal-safe.
int OpenCrashLogFile();
