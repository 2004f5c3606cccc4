#pragma once

#include "Actors/Spinning.h"
#include "Common/Thread/UsableCores.h"

#include <chrono>
#include <mutex>

// A recursive mutex whose waiter first spins for a moment. The transport's host and connection
// locks are held for microseconds at a time, by an actor thread handing a frame over and by the
// I/O thread reporting a write or an answer; a waiter that went to sleep at once would wake a
// futex wake-up later, on a virtual machine's idle core tens of microseconds after the lock came
// free, and the I/O thread, which serves every connection, would make all of them wait for
// that. Past SpinTime the waiter sleeps as on a plain mutex; on one core it never spins, and on
// fewer than four it yields its core while it spins, to let a holder that lost its core finish.
// Thread-safe; BasicLockable and Lockable, so std::lock_guard and std::unique_lock take it.
class AdaptiveRecursiveMutex
{
public:
    static constexpr std::chrono::microseconds SpinTime{20};

    void lock()
    {
        if (m_mutex.try_lock())
        {
            return;
        }
        static const std::uint32_t cores = UsableCores();
        if (cores > 1 && SpinFor(SpinTime, cores < 4, [this] { return m_mutex.try_lock(); }))
        {
            return;
        }
        m_mutex.lock();
    }

    bool try_lock() { return m_mutex.try_lock(); }
    void unlock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};
