#pragma once

// Gives the calling thread an alternate signal stack, so that a crash handler installed with
// SA_ONSTACK still runs when the thread has exhausted its own stack. Every thread the project
// creates calls it once at its start; the stack is released when the thread ends. A thread that
// already has one (set by whoever created it) keeps it. Cheap after the first call (one
// thread-local test). Never throws: without memory the thread simply has no alternate stack.
void EnsureAlternateSignalStack();
