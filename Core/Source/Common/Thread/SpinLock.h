#pragma once

#include <atomic>
#include <thread>

// A one-byte test-and-test-and-set lock for critical sections of a few pointer moves (mailbox
// bands, the dispatcher's ready queue, event tracers). A waiter spins on reads in rounds of idle
// iterations, starting at 2 and doubling up to 64, so that the cache line is not hammered by
// writes while the owner holds it. After those rounds (about 130 idle iterations, far longer than
// the owner needs unless it lost its core) the waiter yields its time slice between reads: with
// more runnable threads than cores the owner may be waiting for exactly that slice. Satisfies the
// standard Lockable requirements.
class SpinLock
{
public:
    SpinLock() = default;
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    void lock() noexcept
    {
        int round = 2;
        while (m_locked.exchange(true, std::memory_order_acquire))
        {
            do
            {
                if (round > MaxSpinRound)
                {
                    std::this_thread::yield();
                    continue;
                }
                for (int i = 0; i < round; ++i)
                {
                    Relax();
                }
                round *= 2;
            } while (m_locked.load(std::memory_order_relaxed));
        }
    }

    bool try_lock() noexcept
    {
        return !m_locked.load(std::memory_order_relaxed) &&
               !m_locked.exchange(true, std::memory_order_acquire);
    }

    void unlock() noexcept { m_locked.store(false, std::memory_order_release); }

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
    static constexpr int MaxSpinRound = 64;

    std::atomic<bool> m_locked{false};
};
