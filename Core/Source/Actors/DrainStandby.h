#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

// A thread of idle scheduling priority for a dispatcher on one core, whose draining thread takes
// the hosts its own sends queue instead of waking another thread for them. Should that thread
// block (on a lock, a future, the disk) while hosts wait, they would wait for it; an idle thread
// gets the core only when no other thread wants it, which is when the dispatcher's threads
// wait, and then it looks. Sleeping until Notify costs the standby nothing while the dispatcher
// has nothing queued.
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

    // Starts the thread, which calls `look` each time it gets the core; when it cannot take the
    // idle priority it ends at once (IsRunning).
    explicit DrainStandby(std::function<Look()> look);
    // Stops and joins the thread.
    ~DrainStandby();
    DrainStandby(const DrainStandby&) = delete;
    DrainStandby& operator=(const DrainStandby&) = delete;

    // True when the thread runs at the idle priority; when false, the standby does nothing.
    bool IsRunning() const { return m_running; }

    // Ends a sleep after a look that found nothing queued. Thread-safe.
    void Notify();

private:
    void Run();

    std::function<Look()> m_look;
    std::atomic<std::uint32_t> m_signal{0};
    std::atomic<bool> m_stopping{false};
    bool m_running = false;
    std::thread m_thread;
};
