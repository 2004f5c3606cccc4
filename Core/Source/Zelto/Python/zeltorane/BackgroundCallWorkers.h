#pragma once

// The threads that run the rest of a call its Python caller stopped waiting for (a close or a sync
// ended by Ctrl-C; the call itself runs on its caller's thread until then): kept between calls,
// since starting and ending a thread for each cost more than the rest of the work on it, and its
// first scheduling delayed the call on a busy machine.
//
// A call never waits for a thread that is busy with another: one that finds none idle gets a new
// thread, because a flush that waits for an absent object store may hold its thread for a long
// time. Only the idle ones are limited: beyond KeptIdle, a thread ends once its call has.
//
// A forked child has none of its parent's threads: its first call starts a fresh set, and what the
// parent had queued at the fork is left to the parent (the child neither runs nor destroys it: its
// scopes belong to calls the parent runs).

#include <cstdint>
#include <functional>

namespace BackgroundCallWorkers {

// Idle threads kept: the cores this process may use, at least 2 (a program's close and sync in
// two threads at once) and at most 8.
std::uint32_t KeptIdle();

// Runs `work` on a kept or new thread, then counts that thread idle again, then runs `finish`
// there, which is to hand the outcome to whoever waits for it: a caller that starts its next call
// as soon as it has the outcome finds the thread idle instead of starting another. Neither may
// throw. Returns false, and leaves both as they were, when no thread is idle and none can be
// started. Thread-safe.
bool Run(std::function<void()>& work, std::function<void()>& finish);

// The threads of this process's workers at the moment: idle or running a call. Thread-safe.
std::uint32_t LiveThreads();

} // namespace BackgroundCallWorkers
