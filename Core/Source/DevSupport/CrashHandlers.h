#pragma once

// The last words of a failing process: one report with the time, the cause and a stack trace of
// the failing thread, on the standard error stream and in the process log file, after which the
// process ends as it would have without the handlers. Caught: the terminate handler ("Terminate"),
// SIGILL, SIGABRT, SIGFPE and SIGSEGV, and a process exit before MarkExpectedExit
// ("UnexpectedExit").
//
// The report is built in a static buffer with async-signal-safe calls only, on the thread's
// alternate signal stack (see EnsureAlternateSignalStack), so a crash inside the allocator or a
// stack overflow still reports. When several threads crash at once only the first reports; the
// others wait for the process to end.
//
// Report: "<UTC time with microseconds>Z | <cause> at " followed by at most 16 frames, one per
// line: the frame number right-aligned in two columns, "# ", the symbol (raw, as the dynamic
// linker knows it) or "0x" and the address in 16 upper-case hex digits, then " in " and the
// module that holds the frame when known.

#include <exception>

// Installs the handlers; calls after the first have no effect. Gives the calling thread an
// alternate signal stack.
void InstallCrashHandlers();

// From now on a process exit writes no report; never cleared.
void MarkExpectedExit();

void OnTerminate();
void OnUnexpectedExit();
void OnCrashSignal(int signal);

// Writes one report named `causeName`, then calls `chained` when given. Async-signal-safe.
void DumpCrashReport(const char* causeName, std::terminate_handler chained);

// The report's capacity: longer reports are cut at this length.
constexpr unsigned crashReportCapacity = 32768;
