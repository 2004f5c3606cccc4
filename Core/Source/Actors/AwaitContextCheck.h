#pragma once

// The exception being handled and the count of exceptions in flight are kept per thread, not per
// fiber. A task that parks inside a catch block, or in a destructor run during unwinding, leaves
// that state on the thread it parked on and finds another thread's state where it resumes, which
// corrupts both. Clean-ups that must await belong in ExecuteWithAwaitingCleanup
// (Common/BasicTypes/ExecuteGuarded.h), which runs them outside any handler.
//
// Throws AssertionFailedException naming `function` when the calling task is inside a catch
// block or unwinding, in builds that check it (debug builds and builds with tests); does nothing
// in others.
// Also throws it while the calling thread is inside a region that must not suspend (below).
void CheckAwaitContext(const char* function);

// Stretches of a task that must not suspend, such as a database transaction that other tasks of
// the same actor would otherwise see half-made. Counted per thread: a task cannot leave its thread
// without suspending, so an await while the count is above zero is the fault. Each Enter needs
// one Leave; both do nothing in builds that do not check.
void EnterNoSuspendRegion(const char* name) noexcept;
void LeaveNoSuspendRegion() noexcept;

// Whether this build runs the checks above (debug builds and builds with tests), for callers that
// check their own misuse in the same builds.
bool AreAwaitChecksEnabled() noexcept;
