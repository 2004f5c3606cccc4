#pragma once

#include <atomic>
#include <cstdint>

// A one-byte spin lock: a waiting thread busy-waits with bounded exponential backoff and never
// yields or sleeps. Not recursive. For critical sections of one map operation.
class SpinLock
{
public:
    void lock() noexcept
    {
        if (flag.exchange(1, std::memory_order_acquire) == 0)
        {
            return;
        }
        unsigned burst = 2;
        while (true)
        {
            while (flag.load(std::memory_order_relaxed) != 0)
            {
                for (unsigned spin = 0; spin < burst; ++spin)
                {
                    // An empty burst the compiler may not remove.
                    asm volatile("" ::: "memory");
                }
            }
            if (burst < 64)
            {
                burst *= 2;
            }
            if (flag.exchange(1, std::memory_order_acquire) == 0)
            {
                return;
            }
        }
    }

    void unlock() noexcept { flag.store(0, std::memory_order_release); }

private:
    std::atomic<std::uint8_t> flag{0};
};
