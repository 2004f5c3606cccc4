#pragma once

#include <chrono>

// Marks that the turn running on this thread has sent a call whose answer comes back from
// outside the process (a request over a transport): a dispatcher thread that finds no more work
// may then wait for that answer spinning, where asleep it would have to be woken for it. On a
// fast network the answer comes within tens of microseconds, and a sleeping thread's wake-up
// (the waker's system call and the scheduler bringing the thread onto its core) costs about as
// much again. Thread-local; the mark is the time of the latest call.
class AwaitedAnswer
{
public:
    using Clock = std::chrono::steady_clock;

    static void Note() { t_sentAt = Clock::now(); }

    // When the latest call noted on this thread went out; the clock's epoch when none was.
    static Clock::time_point LastSent() { return t_sentAt; }

private:
    // constinit: read directly, without a thread-local initialisation call.
    static constinit inline thread_local Clock::time_point t_sentAt{};
};
