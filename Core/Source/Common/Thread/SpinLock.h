#pragma once

#include <atomic>
#include <cstdint>

// A test-and-test-and-set lock for critical sections of a few pointer moves (mailbox bands, the
// dispatcher's ready queue, event tracers). A waiter spins on reads in rounds of idle
// iterations, starting at 2 and doubling up to 64, so that the cache line is not hammered by
// writes while the owner holds it. After those rounds (about 130 idle iterations, far longer than
// the owner needs unless it lost its core) the waiter sleeps in the kernel until the owner's
// unlock wakes it (a futex): with more runnable threads than cores the owner may need the
// waiter's core to finish, and a waiter that yielded in a loop instead would hold its place in
// the run queue and take turns with the owner for nothing. An unlock costs a system call only
// while a waiter sleeps. Satisfies the standard Lockable requirements.
class SpinLock
{
public:
    SpinLock() = default;
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    void lock() noexcept
    {
        std::uint32_t expected = Free;
        if (!m_state.compare_exchange_strong(expected, Held, std::memory_order_acquire,
                                             std::memory_order_relaxed))
        {
            LockContended();
        }
    }

    bool try_lock() noexcept
    {
        std::uint32_t expected = Free;
        return m_state.load(std::memory_order_relaxed) == Free &&
               m_state.compare_exchange_strong(expected, Held, std::memory_order_acquire,
                                               std::memory_order_relaxed);
    }

    void unlock() noexcept
    {
        if (m_state.exchange(Free, std::memory_order_release) == Sleeping)
        {
            WakeOne();
        }
    }

    // One idle iteration of a spin loop: tells the core that this thread only waits.
    static void Relax() noexcept
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

private:
    static constexpr std::uint32_t Free = 0;
    static constexpr std::uint32_t Held = 1;
    // Held, and a waiter may sleep on the word: the unlock must wake one.
    static constexpr std::uint32_t Sleeping = 2;
    static constexpr int MaxSpinRound = 64;

    void LockContended() noexcept;
    void WakeOne() noexcept;

    std::atomic<std::uint32_t> m_state{Free};
};
