#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// A 32-bit sequence that threads sleep on until it moves (a futex), for a waiter that must be
// woken by the event itself and not find it only at its next look: a spinning waiter holds a
// core the thread it waits for may need, and on a busy machine the scheduler then gives that
// thread the core at its next tick only. Advancing costs a system call only while a thread
// sleeps. Thread-safe.
class WaitableWord
{
public:
    WaitableWord() = default;
    WaitableWord(const WaitableWord&) = delete;
    WaitableWord& operator=(const WaitableWord&) = delete;

    std::uint32_t Load() const { return m_word.load(std::memory_order_acquire); }

    // Moves the sequence on and wakes every thread sleeping in WaitWhile.
    void Advance();

    // Sleeps until the sequence differs from `seen` or `timeout` has passed; true when it
    // differs. Wake-ups without a change (signals, a futex shared by chance) sleep again.
    bool WaitWhile(std::uint32_t seen, std::chrono::nanoseconds timeout);

private:
    std::atomic<std::uint32_t> m_word{0};
    std::atomic<std::uint32_t> m_sleepers{0};
};
