#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

// A watcher for a dispatcher on one core, whose draining thread takes the hosts its own sends
// queue instead of waking another thread for them: should that thread block (on a lock, a
// future, the disk), they would wait for it. While hosts are queued the standby looks every
// LookInterval; a thread is woken when no batch started between two looks and the thread that
// drained last sleeps rather than waits for the core. The standby has the ordinary priority: one
// of idle priority got a core kept busy by other processes seconds apart, and hosts waited that
// long. Sleeping until Notify costs nothing while the dispatcher has nothing queued.
class DrainStandby
{
public:
    // How a look went: nothing queued (the standby sleeps until Notify), or hosts were queued
    // (the standby looks again later).
    enum class Look
    {
        Empty,
        Queued,
    };

    // Between two looks while hosts are queued: a blocked drainer is noticed this late at most
    // after a look that saw it make no progress.
    static constexpr std::chrono::microseconds LookInterval{1000};

    // Starts the thread, which calls `look` at once and then as `look` asks.
    explicit DrainStandby(std::function<Look()> look);
    // Stops and joins the thread.
    ~DrainStandby();
    DrainStandby(const DrainStandby&) = delete;
    DrainStandby& operator=(const DrainStandby&) = delete;

    // Ends a sleep after a look that found nothing queued. Thread-safe.
    void Notify();

    // The calling thread's id, as ThreadIsRunnable takes it.
    static pid_t CurrentThreadId();
    // False when the thread of this process is asleep (blocked) or gone; true while it runs or
    // waits for a core.
    static bool ThreadIsRunnable(pid_t thread);

private:
    void Run();

    std::function<Look()> m_look;
    std::atomic<std::uint32_t> m_signal{0};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};
