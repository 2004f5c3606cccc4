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
void CheckAwaitContext(const char* function);
